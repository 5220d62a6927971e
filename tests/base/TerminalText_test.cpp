#include "base/TerminalText.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/Terminal.h"

namespace dorvane {
namespace {

TEST(TerminalText, MasksControlAndInvisibleCharactersAndBrokenUtf8) {
  struct Case {
    std::string Text;
    std::string Shown;
  };
  const Case cases[] = {
      {"250 ok", "250 ok"},
      {"250 \x1b[2J\x1b]0;owned\x07", "250 ?[2J?]0;owned?"},
      {std::string("a\0b", 3), "a?b"},
      {"tab\tstays", "tab\tstays"},
      {"del\x7f", "del?"},
      {"\xd0\x9f\xd1\x80\xd0\xb8", "\xd0\x9f\xd1\x80\xd0\xb8"},  // UTF-8 text passes
      // C1 as stray bytes (CSI, OSC, ST) and UTF-8 encoded; continuation bytes of real
      // letters in the same range (the 9F of U+041F) stay.
      {"a\x9b"
       "2Jb\x9d"
       "0;x\x9c",
       "a?2Jb?0;x?"},
      {"\xc2\x9b"
       "31m\xc2\x80\xc2\x9f",
       "?31m??"},
      {"\xc2\xa0\xc2\xa9", "\xc2\xa0\xc2\xa9"},  // U+00A0 and U+00A9 are printable
      // Bidirectional controls: U+202A to U+202E and U+2066 to U+2069, neighbours kept.
      {"txt.\xe2\x80\xae"
       "fdp",
       "txt.?fdp"},
      {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad", "????"},
      {"\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "????"},
      // Invisible and direction marks: U+200B to U+200F, U+061C, U+2028, U+2029, U+2060,
      // U+FEFF; their neighbours U+200A, U+2027, U+202F, U+2061, U+FEFE stay.
      {"a\xe2\x80\x8b\xe2\x80\x8c\xe2\x80\x8d\xe2\x80\x8e\xe2\x80\x8f"
       "b",
       "a?????b"},
      {"\xd8\x9c\xe2\x80\xa8\xe2\x80\xa9\xe2\x81\xa0\xef\xbb\xbf", "?????"},
      {"\xe2\x80\x8a\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa1\xef\xbb\xbe",
       "\xe2\x80\x8a\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa1\xef\xbb\xbe"},
      // Bytes of no well-formed UTF-8 sequence, one "?" each: stray bytes, a cut
      // sequence, overlong forms, an encoded surrogate, 8-bit text of another charset.
      {"\xff"
       "a\xfe",
       "?a?"},
      {"\xc0\x9b\xe2\x80", "????"},
      {"\xc0\xaf\xe0\x80\xaf\xf0\x80\x80\xaf", "?????????"},
      {"\xed\xa0\x80", "???"},
      {"\xf4\x90\x80\x80", "????"},  // above U+10FFFF
      {"\xcf\xf0", "??"},
      {"\xf0\x9f\x93\x8e", "\xf0\x9f\x93\x8e"},  // four bytes, well formed
  };
  for (const Case& test : cases) {
    EXPECT_EQ(Printable(test.Text), test.Shown) << test.Shown;
  }
}

// The tables and the system's rule (wcwidth on POSIX, the tables on Windows) agree on
// what a terminal does: a combining mark joins the letter before it, wide characters and
// emoji take two columns.
TEST(TerminalText, MeasuresColumnsAsATerminalShowsThem) {
  struct Case {
    std::string Text;
    std::size_t Columns;
  };
  const Case cases[] = {
      {"e\xcc\x81", 1},  // "e" and U+0301 COMBINING ACUTE ACCENT
      {"re\xcc\x81sume\xcc\x81.pdf", 10},
      {"\xf0\x9f\x9a\x80", 2},          // U+1F680 ROCKET
      {"\xe2\x9c\x85 done", 7},         // U+2705 CHECK MARK BUTTON
      {"\xe5\xa0\xb1\xe5\x91\x8a", 4},  // two CJK ideographs
      {"\xef\xbc\xa1", 2},              // U+FF21 FULLWIDTH LATIN CAPITAL A
      {"\xd0\x9f\xd1\x80\xd0\xb8", 3},  // Cyrillic
      {"a\xff", 2},                     // a stray byte is shown as "?"
  };
  for (const CharacterWidth width : {&TableWidth, &platform::CharacterColumns}) {
    for (const Case& test : cases) {
      EXPECT_EQ(Columns(test.Text, width), test.Columns) << test.Text;
    }
    // A cut keeps a mark with its letter, and never halves a wide character.
    EXPECT_EQ(FirstColumns("e\xcc\x81x", 1, width), "e\xcc\x81");
    EXPECT_EQ(FirstColumns("a\xf0\x9f\x9a\x80"
                           "b",
                           2, width),
              "a");
    EXPECT_EQ(FirstColumns("a\xf0\x9f\x9a\x80"
                           "b",
                           3, width),
              "a\xf0\x9f\x9a\x80");
  }
}

TEST(TerminalText, CutsAtACharacterBoundaryAndSaysHowMuchWasCut) {
  struct Case {
    std::string Text;
    std::size_t Limit;
    std::string Cut;
  };
  const Case cases[] = {
      {"short", 5, "short"},
      {"longer", 4, "long [2 more bytes cut]"},
      {"ab\xd0\x9f", 3, "ab [2 more bytes cut]"},  // never half a character
      {"", 0, ""},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(CutToLength(test.Text, test.Limit), test.Cut) << test.Cut;
  }
}

}  // namespace
}  // namespace dorvane
