/*
 * Checks how TQVArrayEnum walks an array and which of its events fire. The fixture links OnItem to
 * a probe and OnEnd and OnBreak to recorders; a test sets Array, fires Enum through Run and then
 * looks at what arrived. The probe calls back into the enumerator while an item is being
 * delivered, which is how the index, stopping and growth during a walk are tested.
 */
#include "elements/qvArrayEnum.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "elements/qvMT_Array.h"
#include "runtime/Links.h"
#include "support/ProbeElements.h"
#include "support/TestValues.h"

namespace dorvane {
namespace {

using namespace dorvane::testing;

// Receives items; pulls the enumerator's Index during each delivery and may act on it.
struct TItemProbe {
  TLink IndexPoint;
  TLink AfterItem;  // fired after recording, e.g. to stop the walk or grow the array
  std::vector<std::string> Seen;

  // The index is pulled before AfterItem fires, so an entry such as "b@1" shows the index as the
  // receiver of that item sees it. A null item is written as "NULL" because its text alone would
  // look like an empty string.
  void Take(TData& value, std::uint16_t) {
    TData reply;
    DispatchPull(IndexPoint, reply);
    Seen.push_back((IsNull(value) ? std::string("NULL") : ToText(value)) + "@" + ToText(reply));
    FireNull(AfterItem);
  }
};

class QVArrayEnumTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallDispatchers();
    walker.OnItem = MakeLink<&TItemProbe::Take>(0, items);
    walker.OnEnd = ends.Link();
    walker.OnBreak = breaks.Link();
    items.IndexPoint = MakeLink<&TQVArrayEnum::Index>(0, walker);
  }

  // The walk runs to its end inside Fire, so the events can be checked as soon as this returns.
  void Run() {
    TData start;
    Fire(MakeLink<&TQVArrayEnum::Enum>(0, walker), start);
  }

  // Read after a walk, this shows where it came to rest: one step past the last item delivered, or
  // on that item if the walk was stopped.
  std::int32_t IndexNow() {
    TData reply;
    DispatchPull(MakeLink<&TQVArrayEnum::Index>(0, walker), reply);
    EXPECT_EQ(reply.Kind, kInteger);
    return ToInt(reply);
  }

  TQVArrayEnum walker;
  TTextArray list;
  TItemProbe items;
  TRecorder ends;
  TRecorder breaks;
};

TEST_F(QVArrayEnumTest, WalksForwardAndBackwardWithIndex) {
  struct Case {
    bool reverse;
    std::vector<std::string> seen;
    std::int32_t indexAfter;
    int countCalls;
  };
  // With three items the forward walk rests at 3, the first index without an item. The reverse
  // walk needs the count once to start at 3 - 1 = 2 and rests at -1.
  const Case cases[] = {
      {false, {"a@0", "b@1", "c@2"}, 3, 0},  // the forward walk never asks the count
      {true, {"c@2", "b@1", "a@0"}, -1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reverse ? "reverse" : "forward");
    walker.Reverse = c.reverse;
    list.SetItems({"a", "b", "c"});
    items.Seen.clear();
    ends.Received.clear();
    walker.Array = list.Link();
    Run();
    EXPECT_EQ(items.Seen, c.seen);
    EXPECT_EQ(IndexNow(), c.indexAfter);
    EXPECT_EQ(list.CountCalls, c.countCalls);
    ASSERT_EQ(ends.Received.size(), 1u);
    EXPECT_EQ(ends.Received[0].Value.Kind, kNull);
    EXPECT_TRUE(breaks.Received.empty());
  }
}

TEST_F(QVArrayEnumTest, EmptyArrayFiresOnlyOnEnd) {
  for (const bool reverse : {false, true}) {
    walker.Reverse = reverse;
    walker.Array = list.Link();
    ends.Received.clear();
    Run();
    EXPECT_TRUE(items.Seen.empty());
    EXPECT_EQ(ends.Received.size(), 1u);
  }
}

// Neither an unlinked point nor one that answers text gives an array, so even OnEnd stays silent.
// An empty array differs: it is walked, and OnEnd fires.
TEST_F(QVArrayEnumTest, NoArrayFiresNothing) {
  TSource textSource;
  textSource.Answer = Str("abc");
  for (const TLink& source : {TLink{}, textSource.Link()}) {
    walker.Array = source;
    Run();
  }
  EXPECT_TRUE(items.Seen.empty());
  EXPECT_TRUE(ends.Received.empty());
  EXPECT_TRUE(breaks.Received.empty());
}

// A TQVMT_Array with nothing put in it still counts as holding one item, a null one at index 0,
// unlike the empty list above.
TEST_F(QVArrayEnumTest, EmptyChainArrayGivesOneNullItem) {
  TQVMT_Array empty;
  walker.Array = MakeLink<&TQVMT_Array::Array>(0, empty);
  Run();
  EXPECT_EQ(items.Seen, (std::vector<std::string>{"NULL@0"}));
  EXPECT_EQ(ends.Received.size(), 1u);
}

// Stop is called from within the delivery of "a", so "b" is never delivered and the index stays at
// 0. SignalBreak chooses the closing event: OnBreak in place of OnEnd, never both.
TEST_F(QVArrayEnumTest, StopEndsTheWalkAfterTheCurrentItem) {
  for (const bool signalBreak : {false, true}) {
    SCOPED_TRACE(signalBreak);
    walker.SignalBreak = signalBreak;
    list.SetItems({"a", "b", "c"});
    walker.Array = list.Link();
    items.Seen.clear();
    items.AfterItem = MakeLink<&TQVArrayEnum::Stop>(0, walker);
    ends.Received.clear();
    breaks.Received.clear();
    Run();
    EXPECT_EQ(items.Seen, (std::vector<std::string>{"a@0"}));
    EXPECT_EQ(IndexNow(), 0);
    EXPECT_EQ(ends.Received.size(), signalBreak ? 0u : 1u);
    EXPECT_EQ(breaks.Received.size(), signalBreak ? 1u : 0u);

    // The next walk starts unstopped.
    items.AfterItem = {};
    items.Seen.clear();
    Run();
    EXPECT_EQ(items.Seen.size(), 3u);
    // The flag left by Stop must not outlast its walk, or the enumerator could not be used again.
    EXPECT_FALSE(walker.Stopped);
  }
}

TEST_F(QVArrayEnumTest, ItemAppendedDuringForwardWalkIsDelivered) {
  list.SetItems({"a", "b"});
  walker.Array = list.Link();
  // Appends during the first delivery only. Without Done each delivered item would add another,
  // and the forward walk, which looks for the next item as it goes, would not end.
  struct TGrower {
    TTextArray* List;
    bool Done = false;
    void Take(TData&, std::uint16_t) {
      if (!Done) List->Items.push_back("late");
      Done = true;
    }
  } grower{&list};
  items.AfterItem = MakeLink<&TGrower::Take>(0, grower);
  Run();
  EXPECT_EQ(items.Seen, (std::vector<std::string>{"a@0", "b@1", "late@2"}));
}

TEST_F(QVArrayEnumTest, ReceiverChangingItsCopyLeavesTheCurrentItem) {
  list.SetItems({"a"});
  walker.Array = list.Link();
  struct TSpoiler {
    // Overwrites the value it was handed by reference; CurrentItem must still read "a" afterwards,
    // so a receiver works on a value separate from the enumerator's own.
    void Take(TData& value, std::uint16_t) { MakeStr(value, "spoiled"); }
  } spoiler;
  walker.OnItem = MakeLink<&TSpoiler::Take>(0, spoiler);
  Run();
  EXPECT_EQ(ToText(walker.CurrentItem), "a");
}

}  // namespace
}  // namespace dorvane
