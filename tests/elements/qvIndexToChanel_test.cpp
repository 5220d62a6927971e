/*
 * Checks how a router picks one of its channels by an index and passes a value to it. Index and
 * value come from linked points or, where these are unconnected, from the incoming chain, index
 * first. Route itself delivers nothing: it marks the value and stores the link to follow, and the
 * dispatcher makes the delivery once Route has returned. Most tests therefore go through
 * RouteThroughLink, while those that inspect the mark call Route directly.
 */
#include "elements/qvIndexToChanel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ProbeElements.h"
#include "support/TestValues.h"

namespace dorvane {
namespace {

using namespace dorvane::testing;

class QVIndexToChanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallDispatchers();
    // SetCount sizes Channel, so it has to run before the links are written into it.
    router.SetCount(10);
    for (std::size_t i = 0; i < channels.size(); ++i) {
      router.Channel[i] = channels[i].Link();
    }
  }

  // The channel that received something, or -1; fails on more than one delivery.
  int FiredChannel() const {
    // A second delivery records a failure but does not stop the loop, so the result is then the
    // last channel that fired.
    int fired = -1;
    for (std::size_t i = 0; i < channels.size(); ++i) {
      if (channels[i].Received.empty()) continue;
      EXPECT_EQ(fired, -1) << "more than one channel fired";
      EXPECT_EQ(channels[i].Received.size(), 1u);
      fired = static_cast<int>(i);
    }
    return fired;
  }

  void RouteThroughLink(TData& value) {
    // The 7 is the index carried by the calling link. It has no influence on the choice: the rows
    // expect channels such as 3, 0 or none.
    Fire(MakeLink<&TQVIndexToChanel::Route>(7, router), value);
  }

  TQVIndexToChanel router;
  std::vector<TRecorder> channels = std::vector<TRecorder>(10);
  TSource indexSource;
  TSource dataSource;
};

struct TIndexRow {
  TData Index;
  int Expected;
  std::string What;
};

TEST_F(QVIndexToChanelTest, IndexSelectsTheChannel) {
  const std::vector<TIndexRow> rows = {
      {Int(3), 3, "3 in range"},
      {Int(0), 0, "first channel"},
      {Int(9), 9, "last channel"},
      {Int(10), -1, "Count itself is out of range"},
      {Int(-1), -1, "negative"},
      {Str("2"), 2, "text holding a digit"},
      {Str("abc"), 0, "text that is no number counts as 0"},
      {Real(2.5), 2, "real rounds half to even"},
  };
  router.Index = indexSource.Link();
  for (const TIndexRow& row : rows) {
    SCOPED_TRACE(row.What);
    for (TRecorder& channel : channels) channel.Received.clear();
    indexSource.Answer = row.Index;
    TData value = Str("field");
    RouteThroughLink(value);
    const int fired = FiredChannel();
    EXPECT_EQ(fired, row.Expected);
    if (fired >= 0) {
      EXPECT_EQ(ToText(channels[static_cast<std::size_t>(fired)].Received[0].Value), "field");
    }
  }
}

TEST_F(QVIndexToChanelTest, ValueIsPassedOnAfterRouteReturns) {
  router.Index = indexSource.Link();
  indexSource.Answer = Int(3);
  TData value = Str("field");
  router.Route(value, 0);  // called directly, without the dispatcher
  EXPECT_EQ(FiredChannel(), -1);
  EXPECT_EQ(value.Kind, kString | kForwardMark);
  // The value holds a pointer to the link inside router.Channel, not a copy of it, so the router
  // must outlive the pending delivery.
  EXPECT_EQ(value.ForwardLink, &router.Channel[3]);
}

TEST_F(QVIndexToChanelTest, UnconnectedPointsTakeIndexThenValueFromTheChain) {
  // With neither point connected, 2 is taken as the index and "x" as the value. "y" is not sent
  // along.
  TData value = Chain({Int(2), Str("x"), Str("y")});
  RouteThroughLink(value);
  ASSERT_EQ(FiredChannel(), 2);
  // Only the value itself is sent on, cut from the rest of the chain.
  EXPECT_EQ(ChainTexts(channels[2].Received[0].Value), (std::vector<std::string>{"x"}));
}

TEST_F(QVIndexToChanelTest, OutOfRangeStillConsumesTheValue) {
  // Index 12 is beyond the 10 channels, yet both the index and the value are still taken from the
  // chain. What remains in the variable is "x" alone, without "y".
  TData value = Chain({Int(12), Str("x"), Str("y")});
  router.Route(value, 0);
  EXPECT_EQ(FiredChannel(), -1);
  EXPECT_EQ(value.Kind, kString);  // no forward mark
  EXPECT_EQ(ChainTexts(value), (std::vector<std::string>{"x"}));
}

TEST_F(QVIndexToChanelTest, DataSources) {
  struct TRow {
    bool PointConnected;
    TData PointAnswer;
    // NULL here means that no property is set, so the incoming value is the last resort. As an
    // answer from the data point, NULL is instead a real result and is sent on.
    TData Property;
    std::string Expected;
    std::string What;
  };
  const std::vector<TRow> rows = {
      {true, Str("pulled"), Str("property"), "pulled", "the data point wins"},
      {true, Null(), Str("property"), "", "a NULL answer is still an answer"},
      {true, Break(), Str("property"), "property", "Break falls back to the property"},
      {true, Break(), Null(), "incoming", "Break and no property: the incoming value"},
      {false, Null(), Str("property"), "property", "unconnected: the property"},
      {false, Null(), Null(), "incoming", "unconnected, no property: the incoming value"},
  };
  router.Index = indexSource.Link();
  indexSource.Answer = Int(1);
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.What);
    channels[1].Received.clear();
    // The router is shared by all rows, so an empty link has to remove the connection left by the
    // row before.
    router.DataPoint = row.PointConnected ? dataSource.Link() : TLink{};
    dataSource.Answer = row.PointAnswer;
    router.Data = row.Property;
    TData value = Str("incoming");
    RouteThroughLink(value);
    ASSERT_EQ(FiredChannel(), 1);
    EXPECT_EQ(ToText(channels[1].Received[0].Value), row.Expected);
  }
}

TEST_F(QVIndexToChanelTest, SetCountKeepsLinksAndRefusesNegativeSizes) {
  // Growing from 10 to 12 keeps the existing links and adds unconnected ones.
  router.SetCount(12);
  EXPECT_TRUE(IsConnected(router.Channel[3]));
  EXPECT_FALSE(IsConnected(router.Channel[11]));

  router.SetCount(-3);
  EXPECT_EQ(router.Count, 0);
  EXPECT_TRUE(router.Channel.empty());
  // Index 0 is the lowest valid index, but with a Count of 0 it is out of range too, so the empty
  // Channel must not be accessed.
  TData value = Chain({Int(0), Str("x")});
  RouteThroughLink(value);
  EXPECT_EQ(FiredChannel(), -1);
}

}  // namespace
}  // namespace dorvane
