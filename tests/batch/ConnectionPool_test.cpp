// The queue between the reader and the connections of a pooled batch: which record a
// connection takes, what it sends ahead, and when its connection ends.

#include "batch/ConnectionPool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "mail/ExitCodes.h"

namespace dorvane {
namespace {

// A record for the server given; a refused one has none.
BatchItem Item(std::uint64_t number, std::string_view server) {
  BatchItem item;
  item.Number = number;
  if (server.empty()) {
    item.Refused = Failed(kExitUsage, {}, "refused");
  } else {
    item.Mail->Mail.Server = server;
  }
  return item;
}

// The records pushed in order, the reader then waiting for input (or at the end).
void Fill(MailQueue& queue, const std::vector<std::string_view>& servers, bool ended) {
  std::uint64_t number = 0;
  for (const std::string_view server : servers) queue.Push(Item(++number, server));
  if (ended) {
    queue.End();
  } else {
    queue.Reading();
  }
}

std::uint64_t NumberOf(const std::optional<BatchItem>& item) { return item ? item->Number : 0; }

TEST(MailQueue, SendsAheadTheNextRecordForTheSameConnection) {
  struct Case {
    const char* Name;
    std::vector<std::string_view> Queued;  // "" a refused record
    bool Ended;
    std::uint64_t Next;  // the record sent ahead; 0 none
    bool Last;
  };
  const std::vector<Case> cases = {
      {"the oldest is its own", {"a", "b"}, false, 1, false},
      {"passes another server's records", {"b", "", "a"}, false, 3, false},
      // Nothing of its own has come: it keeps its connection for what may come ...
      {"nothing yet", {}, false, 0, false},
      // ... unless nothing can come, or it must take another server's record next.
      {"input ended", {"b"}, true, 0, true},
      {"another server's record waits", {"b"}, false, 0, true},
  };
  for (const Case& c : cases) {
    MailQueue queue(8, 3);
    Fill(queue, c.Queued, c.Ended);
    const BatchItem current = Item(99, "a");
    Following following = queue.After(current);
    EXPECT_EQ(NumberOf(following.Item), c.Next) << c.Name;
    EXPECT_EQ(following.Last, c.Last) << c.Name;
  }
}

TEST(MailQueue, ARecordPassedOverOftenEnoughIsTakenNext) {
  MailQueue queue(8, 2);
  Fill(queue, {"b", "a", "a", "a"}, false);
  const BatchItem current = Item(99, "a");
  EXPECT_EQ(NumberOf(queue.After(current).Item), 2u);
  EXPECT_EQ(NumberOf(queue.After(current).Item), 3u);
  // "b" was passed over twice: the connection of "a" ends and takes it.
  const Following following = queue.After(current);
  EXPECT_FALSE(following.Item.has_value());
  EXPECT_TRUE(following.Last);
  EXPECT_EQ(NumberOf(queue.Take(&current)), 1u);
  EXPECT_EQ(NumberOf(queue.Take(&current)), 4u);
}

TEST(MailQueue, TakesTheRecordForItsConnectionElseTheOldest) {
  MailQueue queue(8, 3);
  Fill(queue, {"", "b", "a"}, true);
  const BatchItem previous = Item(99, "a");
  EXPECT_EQ(NumberOf(queue.Take(&previous)), 3u);
  EXPECT_EQ(NumberOf(queue.Take(&previous)), 1u);
  EXPECT_EQ(NumberOf(queue.Take(nullptr)), 2u);
  EXPECT_FALSE(queue.Take(nullptr).has_value());  // the input ended
}

// The reader waits for room: the queue never holds more than it was made for.
TEST(MailQueue, HandsOverEveryRecordWhileTheReaderWaitsForRoom) {
  MailQueue queue(2, 3);
  std::vector<std::uint64_t> taken;
  std::thread reader([&queue] { Fill(queue, {"a", "a", "a", "a", "a"}, true); });
  while (std::optional<BatchItem> item = queue.Take(nullptr)) taken.push_back(item->Number);
  reader.join();
  EXPECT_EQ(taken, (std::vector<std::uint64_t>{1, 2, 3, 4, 5}));
  EXPECT_FALSE(queue.Left().has_value());
}

}  // namespace
}  // namespace dorvane
