/*
 * Checks how an incoming value is steered to one of two recorders after a comparison with
 * element.Value. SetUp links matched to OnTrue and missed to OnNext, so each test calls Test
 * directly and then reads what the two recorders received. A match sends MatchData, while a miss
 * passes on the incoming value with its chain.
 */
#include "elements/qvCase.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ProbeElements.h"
#include "support/TestValues.h"

namespace dorvane {
namespace {

using namespace dorvane::testing;

class QVCaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallDispatchers();
    element.OnTrue = matched.Link();
    element.OnNext = missed.Link();
  }

  TQVCase element;
  TRecorder matched;
  TRecorder missed;
};

struct TCaseRow {
  TData Value;
  TData Incoming;
  bool Matches;
  std::string What;
};

TEST_F(QVCaseTest, MatchTable) {
  TData array;
  MakeArray(array, nullptr);
  const std::vector<TCaseRow> rows = {
      {Null(), Null(), true, "NULL against NULL"},
      {Null(), Str("Break from CONNECT"), false, "failure text against NULL"},
      {Null(), Str(""), true, "empty text equals the text of NULL"},
      {Null(), Int(0), true, "0 equals ToInt of NULL"},
      {Null(), Real(0), true, "0.0 equals ToReal of NULL"},
      {Int(5), Str("5"), true, "text 5 against 5"},
      {Int(5), Str("05"), false, "text 05 against 5"},
      {Int(5), Int(5), true, "5 against 5"},
      {Int(5), Real(5.0), true, "5.0 against 5"},
      {Null(), array, false, "an Array never matches"},
  };
  for (const TCaseRow& row : rows) {
    SCOPED_TRACE(row.What);
    // Both recorders serve the whole table, so they are emptied for each row. Otherwise deliveries
    // from earlier rows would add up and break the counts below.
    matched.Received.clear();
    missed.Received.clear();
    element.Value = row.Value;
    // Test takes a non-const reference and may alter its argument, so it gets a copy. The row
    // keeps the original, whose Kind is compared after a miss.
    TData value = row.Incoming;
    element.Test(value, 0);
    EXPECT_EQ(matched.Received.size(), row.Matches ? 1u : 0u);
    ASSERT_EQ(missed.Received.size(), row.Matches ? 0u : 1u);
    if (!row.Matches) {
      EXPECT_EQ(missed.Received[0].Value.Kind, row.Incoming.Kind);
    }
  }
}

TEST_F(QVCaseTest, MatchFiresMatchData) {
  MakeStr(element.MatchData, "sent");
  TData value;
  // Value and the input are both left at their defaults, which match, so the text "sent" can only
  // have come from MatchData.
  element.Test(value, 0);
  ASSERT_EQ(matched.Received.size(), 1u);
  EXPECT_EQ(ToText(matched.Received[0].Value), "sent");
}

TEST_F(QVCaseTest, OnlyTheHeadIsComparedAndAMissPassesTheWholeChain) {
  MakeStr(element.Value, "b");
  TData value = Chain({Str("a"), Str("b")});  // the second value would match
  element.Test(value, 0);
  EXPECT_TRUE(matched.Received.empty());
  ASSERT_EQ(missed.Received.size(), 1u);
  EXPECT_EQ(ChainTexts(missed.Received[0].Value), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace dorvane
