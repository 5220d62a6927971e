#include "elements/qvTrim.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ProbeElements.h"
#include "support/TestValues.h"

namespace dorvane {
namespace {

using namespace dorvane::testing;

class QVTrimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallDispatchers();
    trim.OnResult = results.Link();
  }

  // Trims through the dispatcher and answers the text that OnResult received.
  Bytes TrimThroughLink(TData value) {
    results.Received.clear();
    Fire(MakeLink<&TQVTrim::Trim>(0, trim), value);
    EXPECT_EQ(results.Received.size(), 1u);
    if (results.Received.empty()) return "<nothing fired>";
    const TData& result = results.Received[0].Value;
    EXPECT_EQ(result.Kind, kString);
    EXPECT_EQ(result.Next, nullptr);
    return Bytes(result.StrValue);
  }

  TQVTrim trim;
  TRecorder results;
};

TEST_F(QVTrimTest, RemovesTheCharFromBothEnds) {
  struct TRow {
    Bytes Char;
    TData Text;
    Bytes Expected;
  };
  const std::vector<TRow> rows = {
      {" ", Str("  a b  "), "a b"},
      {" ", Str("   "), ""},
      {" ", Str(""), ""},
      {" ", Str("a"), "a"},
      {" ", Str("\ta \t"), "\ta \t"},  // only the blank goes
      {" ", Str(" report.txt * 0042* "), "report.txt * 0042*"},
      {"xy", Str("xxaxx"), "a"},  // only the first byte of Char counts
      {"xy", Str("yay"), "yay"},
      {"", Str(" a "), "a"},  // an empty Char means a blank
      {" ", Int(42), "42"},
      {" ", Null(), ""},
      {Bytes(1, '\0'), Str(Bytes("\0a\0", 3)), "a"},  // a zero byte can be the Char
  };
  for (const TRow& row : rows) {
    trim.Char = row.Char;
    EXPECT_EQ(TrimThroughLink(row.Text), row.Expected)
        << "Char '" << row.Char << "', text '" << ToText(row.Text) << "'";
    EXPECT_EQ(trim.Result, row.Expected);
  }
}

TEST_F(QVTrimTest, TextPointIsReadBeforeTheIncomingValue) {
  TSource source;
  source.Answer = Str(" pulled ");
  trim.Text = source.Link();
  EXPECT_EQ(TrimThroughLink(Str(" incoming ")), "pulled");
  source.Answer = Break();
  EXPECT_EQ(TrimThroughLink(Chain({Str(" incoming "), Str("rest")})), "incoming");
}

TEST_F(QVTrimTest, ResultIsForwardedAfterTrimReturns) {
  TData value = Chain({Str(" a "), Str("b")});
  trim.Trim(value, 0);
  EXPECT_TRUE(results.Received.empty());
  EXPECT_EQ(value.Kind, kString | kForwardMark);
  EXPECT_EQ(value.StrValue, "a");
  EXPECT_EQ(value.Next, nullptr);
  EXPECT_EQ(value.ForwardLink, &trim.OnResult);
}

}  // namespace
}  // namespace dorvane
