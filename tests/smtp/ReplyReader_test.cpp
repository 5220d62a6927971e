/*
 * Feeds the reply reader from scripted byte sources and checks that it returns one complete SMTP
 * reply or nothing. The cases vary where the bytes are split, how lines end and what breaks a
 * reply, including the size cap. Later tests share one reader between calls, because bytes read
 * past the end of a reply stay in its buffer and begin the next one.
 */
#include "smtp/ReplyReader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace dorvane {
namespace {

// A byte source that hands out the given chunks one per read, then reports a close.
struct Chunks {
  // No piece may be empty: it would make a read return 0, which means a close, while later pieces
  // still wait.
  std::vector<std::string> Pieces;
  std::size_t NextPiece = 0;
  std::size_t Offset = 0;
  std::size_t Delivered = 0;

  // The returned source captures this object by pointer and moves its position on, so the object
  // must outlive it and stay where it is. Sources taken from the same object share that position.
  ByteSource Source() {
    return [this](char* buffer, std::size_t size) -> std::size_t {
      if (NextPiece == Pieces.size()) {
        return 0;
      }
      const std::string& piece = Pieces[NextPiece];
      // A piece larger than the buffer is spread over several reads, with Offset marking where the
      // next one goes on.
      const std::size_t count = std::min(size, piece.size() - Offset);
      std::memcpy(buffer, piece.data() + Offset, count);
      Offset += count;
      if (Offset == piece.size()) {
        ++NextPiece;
        Offset = 0;
      }
      Delivered += count;
      return count;
    };
  }
};

struct ReplyCase {
  const char* Name;
  std::vector<std::string> Pieces;
  std::optional<std::string> Reply;  // nothing: no reply ("?")
};

TEST(ReplyReader, ReadsOneWholeReplyOrNone) {
  // These 70006 bytes must stay above kMaxReplySize; otherwise this is a valid reply and the case
  // fails.
  const std::string longLine = "250 " + std::string(70000, 'x') + "\r\n";
  // The 6 bytes taken off are "250 " and the CR LF, so the whole reply is exactly kMaxReplySize
  // long and must still be accepted.
  const std::string atCap = "250 " + std::string(ReplyReader::kMaxReplySize - 6, 'x') + "\r\n";
  std::string manyLines;
  // Each line is short and well formed, so only their sum can break the cap.
  while (manyLines.size() <= ReplyReader::kMaxReplySize) {
    manyLines += "250-" + std::string(100, 'y') + "\r\n";
  }
  const std::vector<ReplyCase> cases = {
      {"one piece", {"250 ok\r\n"}, "250 ok\r\n"},
      {"split inside the code", {"2", "50 o", "k\r", "\n"}, "250 ok\r\n"},
      {"multi-line in pieces",
       {"250-first\r\n25", "0-second\r\n", "250 last\r\n"},
       "250-first\r\n250-second\r\n250 last\r\n"},
      {"bare code as last line", {"250-a\r\n250\r\n"}, "250-a\r\n250\r\n"},
      {"bare LF line ends", {"221-a\n221 b\n"}, "221-a\n221 b\n"},
      {"empty text after the code", {"354 \r\n"}, "354 \r\n"},
      {"reply of exactly the cap", {atCap}, atCap},
      {"nothing before the close", {}, std::nullopt},
      {"close before the last line", {"250-a\r\n250-b\r\n"}, std::nullopt},
      {"close inside a line", {"250 o"}, std::nullopt},
      {"not a code", {"hello\r\n"}, std::nullopt},
      {"two digits", {"25 ok\r\n"}, std::nullopt},
      {"no separator after the code", {"250x\r\n"}, std::nullopt},
      {"codes differ between lines", {"250-a\r\n550 b\r\n"}, std::nullopt},
      {"garbage after a continuation", {"250-a\r\n\x01\x02\r\n"}, std::nullopt},
      {"one line over the cap", {longLine}, std::nullopt},
      {"many lines over the cap", {manyLines}, std::nullopt},
  };
  for (const ReplyCase& test : cases) {
    Chunks chunks{test.Pieces};
    ReplyReader reader;
    EXPECT_EQ(reader.Read(chunks.Source()), test.Reply) << test.Name;
  }
}

TEST(ReplyReader, KeepsBytesAfterAReplyForTheNextOne) {
  // The first piece ends in the middle of the second reply; the second piece completes it and
  // starts a third that never gets its line end.
  Chunks chunks{{"220 hi\r\n250-a\r\n", "250 b\r\n354 go"}};
  ReplyReader reader;
  const ByteSource source = chunks.Source();
  EXPECT_EQ(reader.Read(source), "220 hi\r\n");
  EXPECT_EQ(reader.Buffered(), "250-a\r\n");  // not a byte more is read than the reply needs
  EXPECT_EQ(reader.Read(source), "250-a\r\n250 b\r\n");
  EXPECT_EQ(reader.Buffered(), "354 go");
  EXPECT_EQ(reader.Read(source), std::nullopt);  // the close cuts the third reply
}

TEST(ReplyReader, StopsReadingAnEndlessLineAtTheCap) {
  std::size_t delivered = 0;
  // Never closes and never sends a line end, so only the cap can end the Read below.
  const ByteSource endless = [&delivered](char* buffer, std::size_t size) {
    std::memset(buffer, 'z', size);
    delivered += size;
    return size;
  };
  ReplyReader reader;
  EXPECT_EQ(reader.Read(endless), std::nullopt);
  // The allowance of 8192 covers a last read that starts below the cap and runs past it.
  EXPECT_LE(delivered, ReplyReader::kMaxReplySize + 8192);
  // A failed read leaves none of the overlong line behind for a later Read to take as a reply.
  EXPECT_TRUE(reader.Buffered().empty());
}

}  // namespace
}  // namespace dorvane
