/*
 * Checks helpers that cut, search, replace and compare byte strings. Positions are one-based, both
 * in what FindFrom returns, where 0 means no match, and in what ReplaceAll hands to its filter.
 * CutToken and ReplaceAll change the text they are given, so the tests work on a fresh Bytes and
 * compare it afterwards.
 */
#include "runtime/TextHelpers.h"

#include <gtest/gtest.h>

#include <vector>

namespace dorvane {
namespace {

TEST(CutToken, TakesTheTextBeforeTheFirstSeparator) {
  struct Case {
    const char* text;
    const char* token;
    const char* rest;
  };
  // Without a separator the token is the whole text and the text stays as it was: "a" gives "a"
  // and "a". An empty rest appears only when the separator ends the text or the text was empty.
  const Case cases[] = {
      {"a;b", "a", "b"}, {"a", "a", "a"},       {"a;", "a", ""},
      {";b", "", "b"},   {"a;b;c", "a", "b;c"}, {"", "", ""},
  };
  for (const Case& c : cases) {
    Bytes text = c.text;
    Bytes token = "leftover";
    CutToken(text, ';', token);
    EXPECT_EQ(token, c.token) << c.text;
    EXPECT_EQ(text, c.rest) << c.text;
  }
}

TEST(CutToken, CutsUntilEmptyAfterAppendingTheSeparator) {
  // The added separator is what lets the loop end, since a last token without one would leave the
  // text unchanged for ever. The zero byte is ordinary content, so the length is given.
  Bytes text = Bytes("x;;y\0z", 6) + ";";
  std::vector<Bytes> tokens;
  while (!text.empty()) {
    Bytes token;
    CutToken(text, ';', token);
    tokens.push_back(token);
  }
  EXPECT_EQ(tokens, (std::vector<Bytes>{"x", "", Bytes("y\0z", 3)}));
}

TEST(FindFrom, OneBasedPositionOrZero) {
  struct Case {
    const char* pattern;
    const char* text;
    std::size_t start;
    std::size_t position;
  };
  // A match may begin at the start position itself: searching "abab" from 2 or 3 finds 3, from 4
  // nothing. An empty pattern and a start past the end both give 0.
  const Case cases[] = {
      {"ab", "abab", 1, 1}, {"ab", "abab", 2, 3}, {"ab", "abab", 3, 3}, {"ab", "abab", 4, 0},
      {"ab", "abab", 9, 0}, {"", "abab", 1, 0},   {"x", "abab", 1, 0},  {"b", "abab", 4, 4},
      {"abc", "ab", 1, 0},  {"a", "", 1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindFrom(c.pattern, c.text, c.start), c.position)
        << c.pattern << " in " << c.text << " from " << c.start;
  }
}

TEST(ReplaceAll, LeftToRightWithoutRescanningInsertedText) {
  struct Case {
    const char* text;
    const char* pattern;
    const char* replacement;
    const char* result;
  };
  // Matches do not overlap, so "aaaa" with "aa" made "a" gives "aa", and that result is not
  // searched again. An empty pattern changes nothing.
  const Case cases[] = {
      {"a,b,,c", ",", ";", "a;b;;c"},
      {"aaaa", "aa", "a", "aa"},
      {"aaa", "a", "aa", "aaaaaa"},
      {"%1%2 ", "%1", "", "%2 "},
      {"abc", "", "x", "abc"},
      {"abc", "z", "x", "abc"},
      {"", "a", "x", ""},
      {"abab", "ab", "ab", "abab"},
  };
  for (const Case& c : cases) {
    Bytes text = c.text;
    ReplaceAll(text, c.pattern, c.replacement);
    EXPECT_EQ(text, c.result) << c.text << ": " << c.pattern << " -> " << c.replacement;
  }
}

TEST(ReplaceAll, FilterSeesEachMatchPositionInTheCurrentText) {
  std::vector<std::size_t> offered;
  Bytes text = "xaxax";
  ReplaceAll(text, "x", "yy", [&offered](std::size_t position) {
    offered.push_back(position);
    return position != 4;  // refuse the middle x, which sits at 4 after the first insertion
  });
  EXPECT_EQ(text, "yyaxayy");
  // Replacing the x at 1 makes the text "yyaxax", which moves the next ones to 4 and 6.
  EXPECT_EQ(offered, (std::vector<std::size_t>{1, 4, 6}));

  offered.clear();
  text = "aaa";
  ReplaceAll(text, "aa", "b", [&offered](std::size_t position) {
    offered.push_back(position);
    return false;
  });
  EXPECT_EQ(text, "aaa");
  // After a refusal the search moves on by one byte, so the overlapping match at 2 is offered too.
  EXPECT_EQ(offered, (std::vector<std::size_t>{1, 2}));
}

// CompareNoCase returns differences of varying size, so the table compares only their signs.
int Sign(int number) { return (number > 0) - (number < 0); }

TEST(CompareNoCase, AsciiLettersIgnoreCaseOtherBytesCompareExactly) {
  struct Case {
    Bytes a;
    Bytes b;
    int sign;
  };
  const Case cases[] = {
      {"abc", "ABC", 0},
      {"abc", "abd", -1},
      {"ab", "abc", -1},
      {"abc", "ab", 1},
      {"", "", 0},
      {"", "a", -1},
      {"a[", "A{", -1},     // [ is below { in byte order
      {"_", "a", 1},        // a counts as A (65), which is below _ (95)
      {"\xE0", "\xC0", 1},  // Cyrillic small and capital a: compared exactly
      {"\xFF", "a", 1},     // bytes above 127 are unsigned
      {Bytes("ab\0", 3), "ab", 1},
      {"ab", Bytes("ab\0", 3), -1},
      {Bytes("a\0b", 3), Bytes("A\0B", 3), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Sign(CompareNoCase(c.a, c.b)), c.sign) << '"' << c.a << "\" vs \"" << c.b << '"';
  }
  // The result is the difference of the first unequal bytes, with letters taken as capitals and
  // the end of a text as 0: 0 - 'C' here, 'B' - 'A' below. The table's "ab" with a trailing zero
  // byte still ranks above "ab", so length decides when the bytes do not.
  EXPECT_EQ(CompareNoCase("ab", "abc"), -'C');
  EXPECT_EQ(CompareNoCase("b", "A"), 1);
}

}  // namespace
}  // namespace dorvane
