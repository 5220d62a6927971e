#include "batch/ConnectionPool.h"

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mail/ConnectionReuse.h"
#include "mail/LoginMemory.h"
#include "platform/Interruption.h"

namespace dorvane {

namespace {

// Records read ahead per connection: enough that a connection finds the next record for
// it at once, few enough that memory stays that of a handful of mails.
constexpr std::size_t kQueuedPerConnection = 2;
// How often a wait looks for the user's stop, which no one notifies.
constexpr std::chrono::milliseconds kStopLook{50};

bool ForConnectionOf(const BatchItem& candidate, const BatchItem& item) {
  return !candidate.Refused && SameConnection(candidate.Mail->Mail, item.Mail->Mail);
}

// Reads the records into the queue as they come, until the input ends or the user stops.
void ReadInto(MailQueue& queue, BatchRecordReader& reader, const SecretText& password) {
  while (!platform::Interrupted()) {
    if (!reader.RecordWaiting()) queue.Reading();
    std::optional<BatchItem> item = ReadItem(reader, password);
    if (!item) break;
    queue.Push(std::move(*item));
  }
  queue.End();
}

}  // namespace

template <typename Done>
bool MailQueue::WaitUntil(std::unique_lock<std::mutex>& lock, Done done) {
  while (!done()) {
    if (platform::Interrupted()) return false;
    Changed_.wait_for(lock, kStopLook);
  }
  return true;
}

void MailQueue::Reading() {
  {
    const std::lock_guard lock(Lock_);
    Reader_ = ReaderState::kWaitingForInput;
  }
  Changed_.notify_all();
}

void MailQueue::Push(BatchItem item) {
  {
    std::unique_lock lock(Lock_);
    Reader_ = ReaderState::kWaitingForRoom;
    WaitUntil(lock, [this] { return Items_.size() < Capacity_; });
    Items_.push_back(Queued{std::move(item)});
    Reader_ = ReaderState::kPreparing;
  }
  Changed_.notify_all();
}

void MailQueue::End() {
  {
    const std::lock_guard lock(Lock_);
    Reader_ = ReaderState::kEnded;
  }
  Changed_.notify_all();
}

std::optional<BatchItem> MailQueue::Left() {
  const std::lock_guard lock(Lock_);
  if (Items_.empty()) return std::nullopt;
  return TakeAt(0);
}

std::optional<BatchItem> MailQueue::Take(const BatchItem* previous) {
  std::optional<BatchItem> taken;
  {
    std::unique_lock lock(Lock_);
    ++Idle_;
    const bool come =
        WaitUntil(lock, [this] { return !Items_.empty() || Reader_ == ReaderState::kEnded; });
    --Idle_;
    if (!come || Items_.empty()) return std::nullopt;
    if (previous != nullptr && !previous->Refused) taken = TakeFor(*previous);
    if (!taken) taken = TakeAt(0);
  }
  Changed_.notify_all();
  return taken;
}

Following MailQueue::After(const BatchItem& item) {
  Following following;
  if (item.Refused) return following;
  {
    std::unique_lock lock(Lock_);
    // A record that has come and is being read may be the next for this connection.
    while (!platform::Interrupted() && !(following.Item = TakeFor(item)) &&
           Reader_ == ReaderState::kPreparing) {
      Changed_.wait_for(lock, kStopLook);
    }
    // Nothing more for it: the connection ends with this mail when no more can come, or
    // when it must take another connection's record next, no other connection being free.
    following.Last = !following.Item && !platform::Interrupted() &&
                     (Reader_ == ReaderState::kEnded || (!Items_.empty() && Idle_ == 0));
  }
  if (following.Item) Changed_.notify_all();
  return following;
}

std::optional<BatchItem> MailQueue::TakeFor(const BatchItem& item) {
  for (std::size_t index = 0; index < Items_.size(); ++index) {
    if (ForConnectionOf(Items_[index].Item, item)) {
      for (std::size_t before = 0; before < index; ++before) ++Items_[before].Passed;
      return TakeAt(index);
    }
    if (Items_[index].Passed >= MaxPassed_) break;
  }
  return std::nullopt;
}

BatchItem MailQueue::TakeAt(std::size_t index) {
  const auto at = Items_.begin() + static_cast<std::ptrdiff_t>(index);
  BatchItem item = std::move(at->Item);
  Items_.erase(at);
  return item;
}

void SendOverPool(BatchRecordReader& reader, const SecretText& password,
                  const MailSettings& settings, SecretMasks& masks, BatchLines& lines) {
  const auto connections = static_cast<std::size_t>(settings.Connections);
  MailQueue queue(connections * kQueuedPerConnection, settings.Connections);
  LoginMemory logins;
  {
    std::vector<std::jthread> workers;
    workers.reserve(connections);
    for (std::size_t n = 0; n < connections; ++n) {
      workers.emplace_back([&settings, &masks, &lines, &logins, &queue, n] {
        MailSettings own = settings.Copy();
        own.TraceLabel = "[" + std::to_string(n + 1) + "] ";
        ConnectionReuse connection(own, lines, masks, &logins);
        SendOverConnection(queue, connection, lines);
      });
    }
    ReadInto(queue, reader, password);
  }  // every worker has ended
  while (std::optional<BatchItem> item = queue.Left()) lines.Ended(item->Number, NotSent(*item));
}

}  // namespace dorvane
