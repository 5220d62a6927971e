#include "smtp/ChunkWriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dorvane {
namespace {

// The writer's output with each chunk's start shown as "[n]" or "[n LAST]".
struct Recorded {
  StringSink Out;
  std::vector<bool> Answers;  // what each start answers, true when it runs out
  std::size_t Starts = 0;
  ChunkWriter Writer{Out, [this](std::uint64_t size, bool last) {
                       const bool go = Starts < Answers.size() ? Answers[Starts] : true;
                       ++Starts;
                       Out.Text += "[" + std::to_string(size) + (last ? " LAST]" : "]");
                       return go;
                     }};
};

TEST(ChunkWriter, CutsTheDeclaredSizeIntoChunksWhateverTheWrites) {
  struct Case {
    const char* Name;
    std::uint64_t Size;
    std::uint64_t ChunkSize;
    bool MarkLast;
    std::vector<std::string> Writes;
    std::string Expected;
    std::uint64_t Left;
  };
  const std::vector<Case> cases = {
      {"one chunk", 5, 100, true, {"ab", "cde"}, "[5 LAST]abcde", 0},
      {"fixed chunks, the last what is left", 7, 3, true, {"abcdefg"}, "[3]abc[3]def[1 LAST]g", 0},
      {"a write across chunk ends", 6, 2, true, {"a", "bcde", "f"}, "[2]ab[2]cd[2 LAST]ef", 0},
      {"left open for a LAST of its own", 4, 3, false, {"abcd"}, "[3]abc[1]d", 0},
      {"an empty message still ends", 0, 3, true, {}, "[0 LAST]", 0},
      {"more than declared is dropped", 3, 10, true, {"abcdef"}, "[3 LAST]abc", 0},
      {"less than declared leaves a count", 5, 10, true, {"ab"}, "[5 LAST]ab", 3},
  };
  for (const Case& c : cases) {
    Recorded r;
    r.Writer.Begin(c.Size, c.ChunkSize, c.MarkLast);
    for (const std::string& write : c.Writes) r.Writer.Write(write);
    EXPECT_EQ(r.Out.Text, c.Expected) << c.Name;
    EXPECT_EQ(r.Writer.Left(), c.Left) << c.Name;
    EXPECT_EQ(r.Writer.Overflowed(), std::string(c.Name) == "more than declared is dropped")
        << c.Name;
  }
}

// A chunk refused on the way stops the message: no byte of a later chunk goes.
TEST(ChunkWriter, AStoppedMessageTakesNothingMore) {
  Recorded r;
  r.Answers = {true, false};
  r.Writer.Begin(6, 2, true);
  r.Writer.Write("abcdef");
  EXPECT_EQ(r.Out.Text, "[2]ab[2]");
  EXPECT_TRUE(r.Writer.Broken());
  r.Writer.Write("more");
  EXPECT_EQ(r.Out.Text, "[2]ab[2]");
  r.Writer.Begin(1, 2, true);  // the next message starts afresh
  r.Writer.Write("x");
  EXPECT_EQ(r.Out.Text, "[2]ab[2][1 LAST]x");
}

}  // namespace
}  // namespace dorvane
