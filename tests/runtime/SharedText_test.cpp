#include "runtime/SharedText.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace dorvane {
namespace {

using namespace std::string_literals;

// Copies share one buffer; whichever of them appends, the others keep their text.
TEST(SharedText, AppendingToOneCopyLeavesTheOthersAsTheyWere) {
  struct Case {
    const char* name;
    std::vector<int> appenders;  // 0 appends to the original, 1 to the copy, in this order
    Bytes original;
    Bytes copy;
  };
  const Case cases[] = {
      {"copy only", {1}, "base", "base+1"},
      {"original only", {0}, "base+0", "base"},
      {"copy then original", {1, 0}, "base+0", "base+1"},
      {"original then copy", {0, 1}, "base+0", "base+1"},
      {"copy twice", {1, 1}, "base", "base+1+1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SharedText original(Bytes("base"));
    SharedText copy = original;
    for (const int who : c.appenders) {
      (who == 0 ? original : copy).Append(who == 0 ? "+0" : "+1");
    }
    EXPECT_EQ(original, c.original);
    EXPECT_EQ(copy, c.copy);
  }
}

// A view taken from one copy stays readable and unchanged while another copy grows far
// past the buffer's room (AddressSanitizer would see a view into a freed buffer).
TEST(SharedText, ViewsOfACopySurviveGrowthOfAnother) {
  SharedText first("0123456789");
  const SharedText kept = first;
  const std::string_view view = kept;
  for (int i = 0; i < 1000; ++i) first.Append("abcdefghij");
  EXPECT_EQ(view, "0123456789");
  EXPECT_EQ(kept, "0123456789");
  EXPECT_EQ(first.size(), 10u + 10000u);
  EXPECT_EQ(first.View().substr(0, 12), "0123456789ab");
}

// The latest text of a growing one is extended in place: a thousand appends move the
// bytes only a few times, however many copies of the earlier texts are kept.
TEST(SharedText, GrowingTextIsExtendedInPlace) {
  SharedText text;
  std::vector<SharedText> earlier;
  int moves = 0;
  const char* lastData = nullptr;
  for (int i = 0; i < 1000; ++i) {
    text.Append("word ");
    earlier.push_back(text);
    if (text.View().data() != lastData) ++moves;
    lastData = text.View().data();
  }
  EXPECT_LE(moves, 12);
  EXPECT_EQ(earlier[0], "word ");
  EXPECT_EQ(earlier[499].size(), 2500u);
  EXPECT_EQ(earlier[499].View().substr(2490), "word word ");
}

TEST(SharedText, AppendsItsOwnBytes) {
  SharedText text("ab");
  text.Append(text);
  EXPECT_EQ(text, "abab");
  // Bytes from inside the buffer, appended in place and across moves to a larger one.
  for (int i = 0; i < 40; ++i) text.Append(text.View().substr(1, 2));
  EXPECT_EQ(text.size(), 4u + 80u);
  EXPECT_EQ(text.View().substr(0, 10), "ababbababa");
  EXPECT_EQ(text.View().substr(74), "bababababa");
}

TEST(SharedText, SliceSharesAndStopsAtTheEnd) {
  const SharedText text("hello world");
  struct Case {
    std::size_t start;
    std::size_t length;
    const char* expected;
  };
  const Case cases[] = {
      {0, 5, "hello"}, {6, 5, "world"}, {6, 100, "world"}, {11, 1, ""}, {50, 1, ""}, {3, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    EXPECT_EQ(text.Slice(c.start, c.length), c.expected);
  }
  EXPECT_EQ(text.Slice(6, 5).View().data(), text.View().data() + 6);

  // Appending to a slice that ends inside the text starts a buffer of its own.
  SharedText hello = text.Slice(0, 5);
  hello.Append("!");
  EXPECT_EQ(hello, "hello!");
  EXPECT_EQ(text, "hello world");
}

TEST(SharedText, HoldsAnyByteAndCompares) {
  const SharedText zero("a\0b"s);
  EXPECT_EQ(zero.size(), 3u);
  EXPECT_EQ(zero[1], '\0');
  EXPECT_EQ(zero, "a\0b"s);
  EXPECT_FALSE(zero == "a");
  SharedText empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty, "");
  empty.Append("");
  EXPECT_TRUE(empty.empty());
  SharedText cleared("x");
  cleared.clear();
  EXPECT_EQ(cleared, "");
}

}  // namespace
}  // namespace dorvane
