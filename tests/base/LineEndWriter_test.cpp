#include "base/LineEndWriter.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace dorvane {
namespace {

struct TWrites final : public ByteSink {
  void Write(std::string_view bytes) override {
    Text.append(bytes);
    ++Count;
  }
  std::string Text;
  int Count = 0;
};

std::string Written(const std::vector<std::string>& pieces, LeadingDots dots) {
  TWrites sink;
  LineEndWriter writer(sink, dots);
  for (const std::string& piece : pieces) writer.Write(piece);
  writer.FinishLine();
  return sink.Text;
}

TEST(LineEndWriter, Cases) {
  using enum LeadingDots;
  struct TCase {
    std::vector<std::string> Pieces;
    std::string Doubled;    // with the leading dots doubled
    std::string AsTheyAre;  // when only line ends change
  };
  const std::vector<TCase> cases = {
      {{""}, "", ""},
      {{"."}, "..\r\n", ".\r\n"},
      {{".."}, "...\r\n", "..\r\n"},
      {{"a.b"}, "a.b\r\n", "a.b\r\n"},
      {{"a\n.b"}, "a\r\n..b\r\n", "a\r\n.b\r\n"},
      {{"x\r\n.\r\ny"}, "x\r\n..\r\ny\r\n", "x\r\n.\r\ny\r\n"},
      {{"\r"}, "\r\n", "\r\n"},
      {{"\n"}, "\r\n", "\r\n"},
      {{"\r\n"}, "\r\n", "\r\n"},
      {{"\n\r"}, "\r\n\r\n", "\r\n\r\n"},
      {{"a\rb"}, "a\r\nb\r\n", "a\r\nb\r\n"},
      {{"a\r\rb"}, "a\r\n\r\nb\r\n", "a\r\n\r\nb\r\n"},
      {{"a\n\nb\n"}, "a\r\n\r\nb\r\n", "a\r\n\r\nb\r\n"},
      {{"\r.\n."}, "\r\n..\r\n..\r\n", "\r\n.\r\n.\r\n"},
      {{"a\r\n.\nb\r\r\n."}, "a\r\n..\r\nb\r\n\r\n..\r\n", "a\r\n.\r\nb\r\n\r\n.\r\n"},
      // Pieces cut anywhere give the same text as one piece.
      {{"a\r", "\nb"}, "a\r\nb\r\n", "a\r\nb\r\n"},
      {{"a\r", "\r\nb"}, "a\r\n\r\nb\r\n", "a\r\n\r\nb\r\n"},
      {{"a\r", ".b"}, "a\r\n..b\r\n", "a\r\n.b\r\n"},
      {{"a\r", "", "\n.b"}, "a\r\n..b\r\n", "a\r\n.b\r\n"},
      {{"a\n", ".", "\n"}, "a\r\n..\r\n", "a\r\n.\r\n"},
      {{"a", ".b"}, "a.b\r\n", "a.b\r\n"},
      {{"a\r"}, "a\r\n", "a\r\n"},
  };
  for (const TCase& c : cases) {
    std::string shown;
    for (const std::string& piece : c.Pieces) shown += "[" + piece + "]";
    EXPECT_EQ(Written(c.Pieces, kDoubled), c.Doubled) << shown;
    EXPECT_EQ(Written(c.Pieces, kAsTheyAre), c.AsTheyAre) << shown;
  }
}

// Finish ends the text where it ends, FinishLine on a line end; either way the next text
// starts on a line of its own.
TEST(LineEndWriter, FinishAndFinishLineStartANewText) {
  TWrites sink;
  LineEndWriter writer(sink, LeadingDots::kDoubled);
  writer.Write("a\r");
  writer.Finish();
  writer.Write(".c");
  writer.FinishLine();
  writer.Write(".d\n");
  writer.FinishLine();
  EXPECT_EQ(sink.Text, "a\r\n..c\r\n..d\r\n");
}

// A text already in CR LF lines, with no dot to double, is handed on in one write: the
// long lines of an attachment cost no copy here.
TEST(LineEndWriter, PassesATextThatNeedsNoChangeInOneWrite) {
  std::string lines;
  for (int i = 0; i < 1000; ++i) lines += std::string(76, 'A' + i % 26) + "\r\n";
  TWrites sink;
  LineEndWriter writer(sink, LeadingDots::kDoubled);
  writer.Write(lines);
  EXPECT_EQ(sink.Count, 1);
  EXPECT_EQ(sink.Text, lines);
}

std::string Normalised(std::string_view text) {
  std::string lines;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      lines += "\r\n";
    } else {
      lines += text[i];
    }
  }
  if (!lines.empty() && !lines.ends_with("\r\n")) lines += "\r\n";
  return lines;
}

// What the receiving server does: lines cut at CR LF, one leading "." removed.
std::string Unstuffed(std::string_view wire, bool& wellFormed) {
  std::string text;
  std::size_t pos = 0;
  while (pos < wire.size()) {
    const std::size_t end = wire.find("\r\n", pos);
    if (end == std::string_view::npos) {
      wellFormed = false;
      return text;
    }
    std::string_view line = wire.substr(pos, end - pos);
    if (line.find_first_of("\r\n") != std::string_view::npos || line == ".") wellFormed = false;
    if (!line.empty() && line[0] == '.') line.remove_prefix(1);
    text.append(line);
    text += "\r\n";
    pos = end + 2;
  }
  return text;
}

// Texts of single bytes, and longer texts of mostly CR LF lines with a fault here and
// there (what passes the writer's check of whole blocks of sixteen bytes, or nearly).
TEST(LineEndWriter, UnstuffingGivesTheNormalisedTextWhereverThePiecesAreCut) {
  std::mt19937 random(7);
  const std::vector<std::string> bytes = {".", "\r", "\n", "a"};
  const std::vector<std::string> lines = {"\r\n", "\r\n", "abcdefghij", "abcdefghij",
                                          "x",    ".",    "\r",         "\n"};
  for (int round = 0; round < 6000; ++round) {
    const std::vector<std::string>& tokens = round % 2 == 0 ? bytes : lines;
    std::string text;
    for (std::size_t n = random() % (round % 2 == 0 ? 24 : 40); n > 0; --n) {
      text += tokens[random() % tokens.size()];
    }
    std::vector<std::string> pieces;
    for (std::size_t pos = 0; pos < text.size();) {
      const std::size_t length = std::min<std::size_t>(random() % 5, text.size() - pos);
      pieces.push_back(text.substr(pos, length));
      pos += length;
    }
    const std::string wire = Written(pieces, LeadingDots::kDoubled);
    ASSERT_EQ(wire, Written({text}, LeadingDots::kDoubled)) << "pieces change the output";
    bool wellFormed = true;
    ASSERT_EQ(Unstuffed(wire, wellFormed), Normalised(text));
    ASSERT_TRUE(wellFormed) << "bare line end or lone dot line in the output";
    ASSERT_EQ(Written(pieces, LeadingDots::kAsTheyAre), Normalised(text));
  }
}

}  // namespace
}  // namespace dorvane
