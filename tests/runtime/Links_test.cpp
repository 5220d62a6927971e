/*
 * Checks how values travel over links: firing pushes a value into an input, forwarding passes it
 * on to an output, and pulling asks a data point for a reply. The Read functions combine these
 * sources: first the data point's answer, then the default, then the next value of the incoming
 * chain, which is used up by that. Values move only while the dispatchers are installed, which the
 * fixture sees to before each of its tests. Small structs play the elements and record what
 * reached them. The last two tests cover the startup list and the array interface and need no
 * links.
 */
#include "runtime/Links.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "runtime/ArrayInterface.h"
#include "runtime/StartupList.h"
#include "support/ProbeElements.h"
#include "support/TestValues.h"

namespace dorvane {
namespace {

using namespace dorvane::testing;
using Texts = std::vector<Bytes>;

// Which handlers ran, in order, and how many were active at once.
struct Trace {
  std::vector<std::string> calls;
  int active = 0;
  // The highest value active ever had; 1 means that no handler ran inside another.
  int deepest = 0;
};

// Marks a handler as active for the length of its body. The constructor records the name and
// raises the depth, the destructor lowers it again. If a handler called the next one from its own
// body, active would reach 2 and deepest would keep that. Copies are forbidden because each would
// lower the count once more.
class Entered {
 public:
  Entered(Trace& trace, std::string name) : trace_(trace) {
    trace_.calls.push_back(std::move(name));
    trace_.deepest = std::max(trace_.deepest, ++trace_.active);
  }
  ~Entered() { --trace_.active; }
  Entered(const Entered&) = delete;
  Entered& operator=(const Entered&) = delete;

 private:
  Trace& trace_;
};

// An input point that only passes the value on, with the forward mark.
struct TPassThrough {
  TLink Out;
  Trace* trace = nullptr;
  std::string name;

  void Pass(TData& value, std::uint16_t) {
    Entered entered(*trace, name);
    // This does not call the next handler: that one runs after this function has returned, so
    // Entered is already gone by then.
    ForwardValue(value, Out);
  }
};

// A value point that only passes a read on to a data point of its own.
struct TForwarder {
  TLink Data;
  // With Data unconnected the reply becomes Break, which a reader takes as no answer.
  void Value(TData& reply, std::uint16_t) { PullOrBreak(reply, Data); }
};

// The values a chain still holds, "<NULL>" alone when it is used up.
Texts Remaining(const TData& incoming) { return ChainTexts(incoming); }

// Turns a bare number into a handler, for links that must count as unconnected. Calling the result
// would jump to that address.
THandler HandlerAt(std::uintptr_t address) { return reinterpret_cast<THandler>(address); }

class LinksTest : public ::testing::Test {
 protected:
  // Runs before each test, so a test that uninstalls the dispatchers does not affect the next one.
  void SetUp() override { InstallDispatchers(); }
};

// The addresses go up to 0xFFFF, the last one below the bound. Each such link must act exactly
// like an empty one in firing, reading and pulling.
TEST_F(LinksTest, HandlerBelow65536IsUnconnectedAndNeverCalled) {
  int target = 0;
  const TLink unconnected[] = {
      TLink{},
      MakeLink(3, HandlerAt(1), &target),
      MakeLink(3, HandlerAt(0x1234), &target),
      MakeLink(3, HandlerAt(0xFFFF), &target),
  };
  for (const TLink& link : unconnected) {
    EXPECT_FALSE(IsConnected(link));
    FireStr(link, "x");
    FireNull(link);
    TData incoming = Str("in");
    // The default answers here and leaves the chain alone, so the next read, which has no default,
    // still finds "in". After that the chain is used up and ReadInt gives 0.
    EXPECT_EQ(ReadText(incoming, link, "d"), "d");
    EXPECT_EQ(ReadText(incoming, link, ""), "in");
    EXPECT_EQ(ReadInt(incoming, link, 0), 0);
    EXPECT_EQ(ReadArray(link), nullptr);
    EXPECT_EQ(PullInt(link), 0);
    TData reply = Str("kept");
    PullOrBreak(reply, link);
    // Only the kind turns into Break; the text the caller passed in stays.
    EXPECT_EQ(reply.Kind, kBreak);
    EXPECT_EQ(reply.StrValue, "kept");
  }
  TRecorder recorder;
  EXPECT_TRUE(IsConnected(recorder.Link()));
}

TEST_F(LinksTest, NothingMovesBeforeTheDispatchersAreInstalled) {
  UninstallDispatchers();
  TRecorder recorder;
  TSource answer;
  answer.Answer = Str("answer");
  const TLink input = recorder.Link();
  const TLink dataPoint = answer.Link();

  FireStr(input, "lost");
  FireCopy(input, Str("lost"));
  TData incoming = StrChain({"in1", "in2"});
  // The point counts as connected, so the default is not used, but no pull reaches it and the
  // reply stays empty. That gives "" and 0 instead of "default" and 5, and the incoming chain is
  // not touched either.
  EXPECT_EQ(ReadText(incoming, dataPoint, "default"), "");
  EXPECT_EQ(ReadInt(incoming, dataPoint, 5), 0);
  TData result = Str("leftover");
  // The old content of result must be cleared even though no answer comes.
  ReadData(incoming, dataPoint, nullptr, result);
  EXPECT_TRUE(IsNull(result));
  EXPECT_EQ(ReadArray(dataPoint), nullptr);
  EXPECT_EQ(PullInt(dataPoint), 0);
  EXPECT_TRUE(recorder.Received.empty());
  EXPECT_EQ(answer.Pulls, 0);
  EXPECT_EQ(Remaining(incoming), (Texts{"in1", "in2"}));

  InstallDispatchers();
  // Links made earlier work as they are once the dispatchers are back. What was fired before is
  // not delivered later, so exactly one value arrives.
  FireStr(input, "delivered");
  ASSERT_EQ(recorder.Received.size(), 1u);
  EXPECT_EQ(ToText(recorder.Received[0].Value), "delivered");
  EXPECT_EQ(ReadText(incoming, dataPoint, "default"), "answer");
}

TEST_F(LinksTest, ForwardToAnUnconnectedOutputEndsTheDelivery) {
  Trace trace;
  TPassThrough pass{TLink{}, &trace, "pass"};
  TData value = Str("v");
  Fire(MakeLink<&TPassThrough::Pass>(0, pass), value);
  EXPECT_EQ(trace.calls, (std::vector<std::string>{"pass"}));
  EXPECT_EQ(value.Kind, kString);  // the mark is gone once the delivery is over
}

TEST_F(LinksTest, PassThroughChainIsDeliveredFromOneLoopWithoutNesting) {
  Trace trace;
  TRecorder receiver;
  receiver.OnTake = [&trace](TData&) { Entered entered(trace, "receiver"); };
  // Built from the far end, since each element needs the link to the one behind it.
  TPassThrough c{receiver.Link(7), &trace, "c"};
  TPassThrough b{MakeLink<&TPassThrough::Pass>(0, c), &trace, "b"};
  TPassThrough a{MakeLink<&TPassThrough::Pass>(0, b), &trace, "a"};

  FireCopy(MakeLink<&TPassThrough::Pass>(0, a), StrChain({"v", "w"}));

  EXPECT_EQ(trace.calls, (std::vector<std::string>{"a", "b", "c", "receiver"}));
  // Had each forward called the next handler directly, four would have been active at once.
  EXPECT_EQ(trace.deepest, 1);
  ASSERT_EQ(receiver.Received.size(), 1u);
  EXPECT_EQ(receiver.Received[0].Value.Kind, kString);
  EXPECT_EQ(ChainTexts(receiver.Received[0].Value), (Texts{"v", "w"}));
  EXPECT_EQ(receiver.Received[0].Index, 7);
}

// A pass-through element whose input uses one of the forward operations.
struct TForwardKind {
  enum class Op { kValue, kNull, kCopy, kStr } op = Op::kValue;
  TLink Out;
  TData Source;

  void Pass(TData& value, std::uint16_t) {
    switch (op) {
      case Op::kValue:
        ForwardValue(value, Out);
        break;
      case Op::kNull:
        ForwardNull(value, Out);
        break;
      case Op::kCopy:
        ForwardCopy(value, Out, Source);
        break;
      case Op::kStr:
        ForwardStr(value, Out, "text");
        break;
    }
  }
};

TEST_F(LinksTest, ForwardFamilyDeliversTheChangedValueWithoutTheMark) {
  struct Case {
    TForwardKind::Op op;
    std::uint8_t kind;
    Texts chain;  // what the receiver's value leads on to after its head
  };
  // For the incoming chain in1, in2, forwarding the value or NULL changes at most the head and
  // keeps in2 behind it. A copy brings its own chain, so s2 follows, and a text stands alone.
  const Case cases[] = {
      {TForwardKind::Op::kValue, kString, {"in2"}},
      {TForwardKind::Op::kNull, kNull, {"in2"}},
      {TForwardKind::Op::kCopy, kString, {"s2"}},
      {TForwardKind::Op::kStr, kString, {}},
  };
  for (const Case& c : cases) {
    TRecorder receiver;
    TForwardKind element{c.op, receiver.Link(), StrChain({"s1", "s2"})};
    FireCopy(MakeLink<&TForwardKind::Pass>(0, element), StrChain({"in1", "in2"}));
    ASSERT_EQ(receiver.Received.size(), 1u);
    const TData& got = receiver.Received[0].Value;
    // Comparing the whole kind also proves that the forward mark was taken off before the receiver
    // saw the value.
    EXPECT_EQ(got.Kind, c.kind);
    Texts after = ChainTexts(got);
    // The head is dropped because its kind was checked above; only the records behind it are
    // compared.
    after.erase(after.begin());
    EXPECT_EQ(after, c.chain);
  }
  TRecorder receiver;
  TForwardKind element{TForwardKind::Op::kStr, receiver.Link(), {}};
  // A NULL value can be given a text on its way; the receiver sees only the text.
  FireNull(MakeLink<&TForwardKind::Pass>(0, element));
  EXPECT_EQ(ToText(receiver.Received.at(0).Value), "text");
}

// How the data point of a case behaves. Readers fall back in the same way for no link and for an
// answer of Break.
enum class Point { kUnconnected, kAnswers, kAnswersBreak };

// A data point as a case needs it: unconnected, or answering reply (or Break).
struct DataPoint {
  TSource answer;
  TLink link;

  DataPoint(Point point, TData reply) {
    answer.Answer = point == Point::kAnswersBreak ? Break() : std::move(reply);
    if (point != Point::kUnconnected) link = answer.Link();
  }
  // The link leads to the answer inside this object, so the link of a copy would still lead to the
  // source of the original.
  DataPoint(const DataPoint&) = delete;
  DataPoint& operator=(const DataPoint&) = delete;
};

// A NULL answer is still an answer and stops the search, while Break lets it go on. A default that
// is not empty keeps the chain untouched. For Break without a default, the chain a, b gives "a"
// and leaves b; a chain whose last value was taken is left as one NULL record.
TEST_F(LinksTest, ReadTextFallsBackToTheDefaultThenToTheIncomingChain) {
  struct Case {
    const char* what;
    Point point;
    TData reply;
    const char* defaultText;
    Texts incoming;
    const char* expected;
    Texts remaining;
  };
  const Case cases[] = {
      {"answer wins", Point::kAnswers, Str("v"), "d", {"a", "b"}, "v", {"a", "b"}},
      {"answered Integer", Point::kAnswers, Int(7), "", {"a"}, "7", {"a"}},
      {"answered NULL: no fallback", Point::kAnswers, TData{}, "d", {"a"}, "", {"a"}},
      {"Break takes the chain", Point::kAnswersBreak, {}, "", {"a", "b"}, "a", {"b"}},
      {"Break with default", Point::kAnswersBreak, {}, "d", {"a"}, "d", {"a"}},
      {"default hides incoming", Point::kUnconnected, {}, "d", {"in"}, "d", {"in"}},
      {"nothing at all", Point::kUnconnected, {}, "", {}, "", {"<NULL>"}},
      {"last chain value", Point::kUnconnected, {}, "", {"a"}, "a", {"<NULL>"}},
  };
  for (const Case& c : cases) {
    DataPoint point(c.point, c.reply);
    TData incoming = StrChain(c.incoming);
    EXPECT_EQ(ReadText(incoming, point.link, c.defaultText), c.expected) << c.what;
    EXPECT_EQ(Remaining(incoming), c.remaining) << c.what;
  }
}

// A default of 0 plays the part of the empty text: it counts as no default, so the chain 5, 6
// gives 5 and leaves 6. A default of 3 gives 3 and leaves the chain alone.
TEST_F(LinksTest, ReadIntFallsBackLikeReadText) {
  struct Case {
    const char* what;
    Point point;
    TData reply;
    std::int32_t defaultNumber;
    Texts incoming;
    std::int32_t expected;
    Texts remaining;
  };
  const Case cases[] = {
      {"answered text", Point::kAnswers, Str("42"), 3, {"5"}, 42, {"5"}},
      {"Break with default", Point::kAnswersBreak, {}, 3, {"5"}, 3, {"5"}},
      {"Break takes the chain", Point::kAnswersBreak, {}, 0, {"5", "6"}, 5, {"6"}},
      {"default 0, incoming NULL", Point::kUnconnected, {}, 0, {}, 0, {"<NULL>"}},
      {"default hides incoming", Point::kUnconnected, {}, 9, {"5"}, 9, {"5"}},
      {"chain value", Point::kUnconnected, {}, 0, {"12", "13"}, 12, {"13"}},
  };
  for (const Case& c : cases) {
    DataPoint point(c.point, c.reply);
    TData incoming = StrChain(c.incoming);
    EXPECT_EQ(ReadInt(incoming, point.link, c.defaultNumber), c.expected) << c.what;
    EXPECT_EQ(Remaining(incoming), c.remaining) << c.what;
  }
}

TEST_F(LinksTest, ReadDataGivesOneValueExceptForADefault) {
  {  // a connected point answering with a chain gives its head only
    DataPoint point(Point::kAnswers, StrChain({"r1", "r2"}));
    TData incoming = StrChain({"a", "b"});
    // A result already holding a chain must lose all of it: neither old2 nor the r2 of the answer
    // may follow r1.
    TData result = StrChain({"old1", "old2"});
    ReadData(incoming, point.link, nullptr, result);
    EXPECT_EQ(ChainTexts(result), (Texts{"r1"}));
    EXPECT_EQ(Remaining(incoming), (Texts{"a", "b"}));
  }
  {  // a default is copied whole
    DataPoint point(Point::kAnswersBreak, {});
    const TData defaultValue = StrChain({"d1", "d2"});
    TData incoming = StrChain({"a"});
    TData result;
    ReadData(incoming, point.link, &defaultValue, result);
    EXPECT_EQ(ChainTexts(result), (Texts{"d1", "d2"}));
    EXPECT_EQ(Remaining(incoming), (Texts{"a"}));
  }
  {  // a NULL default counts as none: the chain gives one value
    const TData nullDefault;
    TData incoming = StrChain({"a", "b"});
    TData result;
    ReadData(incoming, TLink{}, &nullDefault, result);
    EXPECT_EQ(ChainTexts(result), (Texts{"a"}));
    EXPECT_EQ(Remaining(incoming), (Texts{"b"}));
  }
  {  // nothing anywhere gives NULL
    TData incoming;
    TData result = Str("leftover");
    ReadData(incoming, TLink{}, nullptr, result);
    EXPECT_TRUE(IsNull(result));
  }
}

// Each call hands out the head without the records behind it and moves the next record up. Once
// the chain is used up, incoming is NULL and further calls give NULL.
TEST_F(LinksTest, TakeNextGivesOneValueAndAdvances) {
  TData incoming = StrChain({"a", "b"});
  TData result;
  TakeNext(incoming, result);
  EXPECT_EQ(ChainTexts(result), (Texts{"a"}));
  TakeNext(incoming, result);
  EXPECT_EQ(ChainTexts(result), (Texts{"b"}));
  TakeNext(incoming, result);
  EXPECT_TRUE(IsNull(result));
  EXPECT_TRUE(IsNull(incoming));
}

// An element with two unconnected data points that reads three times per input.
struct TTwoFieldReader {
  TLink First;
  TLink Second;
  Texts read;
  void Take(TData& value, std::uint16_t) {
    read.push_back(ReadText(value, First, ""));
    read.push_back(ReadText(value, Second, ""));
    read.push_back(ReadText(value, First, ""));
  }
};

// The three reads share one delivered value, so the chain a, b answers the first two and leaves an
// empty text for the third, whichever data point is named.
TEST_F(LinksTest, ReceiverTakesAFiredChainOneValuePerRead) {
  TTwoFieldReader reader;
  TData splitterHead = StrChain({"a", "b"});
  const TData* recordB = splitterHead.Next.get();
  FireCopy(MakeLink<&TTwoFieldReader::Take>(0, reader), splitterHead);
  EXPECT_EQ(reader.read, (Texts{"a", "b", ""}));
  EXPECT_EQ(ChainTexts(splitterHead), (Texts{"a", "b"}));
  // The same record must still follow the head: the receiver worked on its own copy and did not
  // move records out of the sender's chain.
  EXPECT_EQ(splitterHead.Next.get(), recordB);
  // Cuts off what follows the head and keeps the head's own value.
  FreeChain(splitterHead);
  EXPECT_EQ(ChainTexts(splitterHead), (Texts{"a"}));

  // Fire hands over the caller's own value: what the receiver took is gone from it.
  TData own = StrChain({"a", "b"});
  Fire(MakeLink<&TTwoFieldReader::Take>(0, reader), own);
  EXPECT_TRUE(IsNull(own));
}

// The link to the forwarder is connected, yet the read must fall through to the chain as if it
// were not. Only the Break passed back by the forwarder makes that possible; an empty answer would
// count as one.
TEST_F(LinksTest, ForwardingValuePointAnswersBreakWhenNothingIsBehindIt) {
  TForwarder forwarder;  // its own data point is unconnected
  const TLink viaForwarder = MakeLink<&TForwarder::Value>(0, forwarder);
  TData incoming = StrChain({"a", "b"});
  EXPECT_EQ(ReadText(incoming, viaForwarder, ""), "a");
  EXPECT_EQ(Remaining(incoming), (Texts{"b"}));

  TSource deep;
  deep.Answer = Str("deep");
  // The link made above leads to the forwarder itself, so it sees this change without being made
  // again. The answer now wins over both the default and the chain.
  forwarder.Data = deep.Link();
  EXPECT_EQ(ReadText(incoming, viaForwarder, "d"), "deep");
  EXPECT_EQ(Remaining(incoming), (Texts{"b"}));

  // A connected pull fills the value as the caller passed it, without resetting it first.
  struct TSetsIntOnly {
    void Value(TData& reply, std::uint16_t) { reply.IntValue = 5; }
  } setsInt;
  TData reply = Str("kept");
  PullOrBreak(reply, MakeLink<&TSetsIntOnly::Value>(0, setsInt));
  EXPECT_EQ(reply.Kind, kString);
  EXPECT_EQ(reply.StrValue, "kept");
  EXPECT_EQ(reply.IntValue, 5);
}

// A text is converted, while Break, NULL and a missing link all give 0, so a caller of PullInt
// cannot tell these from a real 0.
TEST_F(LinksTest, PullIntAndReadArray) {
  TSource answer;
  const TLink point = answer.Link();
  const std::pair<TData, std::int32_t> ints[] = {
      {Str("12"), 12}, {Int(-4), -4}, {Break(), 0}, {TData{}, 0}};
  for (const auto& [reply, expected] : ints) {
    answer.Answer = reply;
    EXPECT_EQ(PullInt(point), expected);
  }
  EXPECT_EQ(PullInt(TLink{}), 0);

  // The second function fetches an item and the third gives the count; the first and last may be
  // left empty.
  auto array = MakeArrayInterface(
      {}, [](const TData&, TData&) { return false; }, [] { return 0; }, {});
  MakeArray(answer.Answer, array.get());
  EXPECT_EQ(ReadArray(point), array.get());
  // A reply of another kind gives nullptr, just as an unconnected link does.
  answer.Answer = Str("not an array");
  EXPECT_EQ(ReadArray(point), nullptr);
  EXPECT_EQ(ReadArray(TLink{}), nullptr);
}

// An entry may add to the list while the list is being run. The pass goes on until the added entry
// has run too, and only then is the list empty.
TEST(StartupList, EntryAddedWhileRunningRunsInTheSamePass) {
  // The flag outlives a single test, so it is reset here; otherwise the check below could pass
  // without the run having set it.
  SetStartupDone(false);
  std::vector<std::string> calls;
  AddStartup([&calls] {
    calls.push_back("first");
    AddStartup([&calls] { calls.push_back("added"); });
  });
  RunStartupList();
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "added"}));
  EXPECT_TRUE(StartupDone());
  RunStartupList();  // the list was emptied
  EXPECT_EQ(calls.size(), 2u);
}

TEST(ArrayInterface, MissingSetAndAddDoNothing) {
  std::vector<Bytes> items{"x", "y"};
  auto array = MakeArrayInterface(
      {},
      [&items](const TData& index, TData& item) {
        const std::int32_t i = ToIndex(index);
        // Returning false reports an index outside the list, here anything but 0 and 1, and leaves
        // item as it was.
        if (i < 0 || i >= static_cast<std::int32_t>(items.size())) return false;
        MakeStr(item, items[static_cast<std::size_t>(i)]);
        return true;
      },
      [&items] { return static_cast<std::int32_t>(items.size()); }, {});
  // With no functions behind them both calls change nothing, so the count stays 2 and the items
  // stay x and y.
  array->SetItem(Int(0), Str("changed"));
  array->AddItem(Str("added"));
  EXPECT_EQ(array->GetCount(), 2);
  TData item;
  // The index comes as a text; ToIndex makes it 1, which is the second item.
  EXPECT_TRUE(array->GetItem(Str("1"), item));
  EXPECT_EQ(ToText(item), "y");
  EXPECT_FALSE(array->GetItem(Int(2), item));
  EXPECT_EQ(items, (std::vector<Bytes>{"x", "y"}));
}

}  // namespace
}  // namespace dorvane
