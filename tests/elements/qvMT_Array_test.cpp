/*
 * Checks an array that is filled from a chain of values and then read, changed and extended
 * through the interface it hands out. The fixture's helpers go through the links: Load fires a
 * chain into the array, and ArrayOf pulls the interface on which Get and All are built. The tests
 * cover index reading, copying, writing and appending, then compare a long random run with a plain
 * vector. The last one joins splitter, array and walker into one path.
 */
#include "elements/qvMT_Array.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "elements/qvArrayEnum.h"
#include "elements/qvMT_String.h"
#include "runtime/Links.h"
#include "support/ProbeElements.h"
#include "support/TestValues.h"

namespace dorvane {
namespace {

using namespace dorvane::testing;

class QVMTArrayTest : public ::testing::Test {
 protected:
  void SetUp() override { InstallDispatchers(); }

  TArrayInterface& ArrayOf() {
    TData reply;
    DispatchPull(MakeLink<&TQVMT_Array::Array>(0, array), reply);
    EXPECT_EQ(reply.Kind, kArray);
    // The reply is gone when the caller uses this reference, so the helper relies on the interface
    // outliving the reply that carried it.
    return *reply.ArrayRef;
  }

  void Load(const TData& chain) { FireCopy(MakeLink<&TQVMT_Array::Load>(0, array), chain); }

  // "NULL", the text of the item, or "-" when the read fails.
  std::string Get(const TData& index) {
    TData item;
    if (!ArrayOf().GetItem(index, item)) return "-";
    // An item must come back cut from the stored chain, or a reader would receive all later items
    // with it.
    EXPECT_EQ(item.Next, nullptr);
    return IsNull(item) ? "NULL" : ToText(item);
  }

  std::vector<std::string> All() {
    std::vector<std::string> items;
    for (std::int32_t i = 0; i < ArrayOf().GetCount(); ++i) items.push_back(Get(Int(i)));
    return items;
  }

  TQVMT_Array array;
};

TEST_F(QVMTArrayTest, FreshArrayAnswersNullAtIndexZeroOnly) {
  EXPECT_EQ(ArrayOf().GetCount(), 0);
  // Index 0 can be read although the count is 0: the read succeeds and gives NULL, while index 1
  // fails.
  EXPECT_EQ(Get(Int(0)), "NULL");
  EXPECT_EQ(Get(Int(1)), "-");
  EXPECT_EQ(&ArrayOf(), &ArrayOf());  // one interface, made once
}

TEST_F(QVMTArrayTest, IndexesAreReadAsIndexValues) {
  Load(Chain({Str("a"), Int(2), Real(1.5)}));
  EXPECT_EQ(ArrayOf().GetCount(), 3);
  struct Case {
    TData index;
    std::string expected;
  };
  // Text is read as a number, so "002" means index 2 and finds 1.5, and "0x" counts as 0. Text
  // such as "abc" or "-0", an empty text and NULL make the read fail; they do not fall back to
  // item 0.
  const Case cases[] = {
      {Int(0), "a"},      {Str("1"), "2"},   {Str("002"), "1.5"},
      {Real(1.5), "1.5"},  // halves round to even
      {Real(0.5), "a"},   {Str("0x"), "a"},  {Int(3), "-"},
      {Int(-1), "-"},     {Str("abc"), "-"}, {Str(""), "-"},
      {Str("-0"), "-"},   {TData{}, "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "kind " << int{c.index.Kind} << " " << ToText(c.index));
    EXPECT_EQ(Get(c.index), c.expected);
  }
}

TEST_F(QVMTArrayTest, LoadReplacesAndCopiesTheChain) {
  {
    TData source = Chain({Str("a"), Str("b"), Str("c")});
    Load(source);
    // The second source value is overwritten and the whole chain freed after loading. Reading "b"
    // afterwards shows that the array holds its own copies.
    MakeStr(*source.Next, "changed at the source");
    FreeChain(source);
  }
  EXPECT_EQ(All(), (std::vector<std::string>{"a", "b", "c"}));

  Load(Chain({Str("x")}));
  EXPECT_EQ(All(), (std::vector<std::string>{"x"}));
  EXPECT_EQ(Get(Int(1)), "-");

  // The copy ends at the first NULL value.
  Load(Chain({Str("p"), TData{}, Str("q")}));
  EXPECT_EQ(ArrayOf().GetCount(), 1);
  EXPECT_EQ(Get(Int(1)), "-");
  EXPECT_EQ(Get(Int(2)), "-");
}

TEST_F(QVMTArrayTest, SetItemWritesInPlaceOrNothing) {
  Load(Chain({Str("a"), Str("b"), Str("c")}));
  ArrayOf().SetItem(Int(1), Str("B"));
  ArrayOf().SetItem(Str("2"), Int(3));
  ArrayOf().SetItem(Int(0), TData{});  // a NULL value is never written
  // A write at the count itself is ignored and does not append; AddItem is the way to extend a
  // filled array.
  ArrayOf().SetItem(Int(3), Str("past the end"));
  ArrayOf().SetItem(Int(-1), Str("negative"));
  EXPECT_EQ(All(), (std::vector<std::string>{"a", "B", "3"}));

  TQVMT_Array empty;
  TData reply;
  DispatchPull(MakeLink<&TQVMT_Array::Array>(0, empty), reply);
  reply.ArrayRef->SetItem(Int(0), Str("first"));  // index 0 exists even when empty
  EXPECT_EQ(reply.ArrayRef->GetCount(), 1);
}

TEST_F(QVMTArrayTest, AddItemAppendsTheValueAndItsChain) {
  ArrayOf().AddItem(Str("a"));  // becomes the first value of an empty array
  // Appending stops at the first NULL in the chain, so "b" and "c" are added and "after null" is
  // dropped.
  ArrayOf().AddItem(Chain({Str("b"), Str("c"), TData{}, Str("after null")}));
  ArrayOf().AddItem(TData{});
  EXPECT_EQ(All(), (std::vector<std::string>{"a", "b", "c"}));
}

// Reads in every order, interleaved with writes, appends and loads, must answer as a
// plain list does: the remembered position must never leak a stale record.
TEST_F(QVMTArrayTest, RemembersItsLastPositionWithoutChangingAnswers) {
  std::vector<std::string> model;
  // The fixed seed gives the same sequence on every run, so a failure at a reported step can be
  // repeated.
  std::mt19937 random(12345);
  // Returns a number from 0 to below - 1. The argument must be positive, since a remainder by 0 is
  // undefined; the calls pass 10, 60, 1000 or size + 3.
  auto pick = [&](int below) { return static_cast<int>(random() % static_cast<unsigned>(below)); };
  auto reload = [&](int size) {
    model.clear();
    std::vector<TData> values;
    for (int i = 0; i < size; ++i) {
      model.push_back(std::string("v").append(std::to_string(pick(1000))));
      values.push_back(Str(model.back()));
    }
    Load(Chain(values));
  };
  reload(50);
  for (int step = 0; step < 5000; ++step) {
    const int size = static_cast<int>(model.size());
    // Of ten equally likely picks, one loads, one appends, one writes and seven read, so a
    // remembered position is used often between changes.
    switch (pick(10)) {
      case 0:
        reload(pick(60));
        break;
      case 1:
        model.push_back("added" + std::to_string(step));
        ArrayOf().AddItem(Str(model.back()));
        break;
      case 2: {
        // The range is -1 to size + 1, so with 4 items it runs from -1 to 5. That covers one index
        // below the valid ones and two above them.
        const int at = pick(size + 3) - 1;
        ArrayOf().SetItem(Int(at), Str("set" + std::to_string(step)));
        if (at >= 0 && at < size)
          model[static_cast<std::size_t>(at)] = "set" + std::to_string(step);
        // Mirrors the special case of index 0 in an empty array, where a write creates the first
        // item. In the read branch the same spot is expected to give NULL.
        if (at == 0 && size == 0) model.push_back("set" + std::to_string(step));
        break;
      }
      default: {
        const int at = pick(size + 3) - 1;
        std::string expected = "-";
        if (at >= 0 && at < size) expected = model[static_cast<std::size_t>(at)];
        if (at == 0 && size == 0) expected = "NULL";
        ASSERT_EQ(Get(Int(at)), expected) << "step " << step;
        break;
      }
    }
    // Comparing the counts after each step also catches a write or append that went wrong without
    // being read back.
    ASSERT_EQ(ArrayOf().GetCount(), static_cast<std::int32_t>(model.size()));
  }
}

TEST_F(QVMTArrayTest, SplitterLoadAndWalkDeliverEveryField) {
  TQVMT_String splitter;
  splitter.SetDelimiter("#");
  // Load replaces the former content, so the splitter has to deliver all fields as one chain.
  // Fired field by field, the array would end up with the last one only.
  splitter.OnSplit = MakeLink<&TQVMT_Array::Load>(0, array);
  TRecorder collector;
  TQVArrayEnum walker;
  walker.Array = MakeLink<&TQVMT_Array::Array>(0, array);
  walker.OnItem = collector.Link();

  Bytes line;
  // Each number is followed by the delimiter, the last one too. The split therefore gives 2000
  // numbers and one empty field at the end, 2001 in all.
  for (int i = 0; i < 2000; ++i) line += std::to_string(i) + "#";
  FireStr(MakeLink<&TQVMT_String::Split>(0, splitter), line);
  FireNull(MakeLink<&TQVArrayEnum::Enum>(0, walker));

  ASSERT_EQ(collector.Received.size(), 2001u);
  for (int i = 0; i < 2000; ++i) {
    EXPECT_EQ(ToText(collector.Received[static_cast<std::size_t>(i)].Value), std::to_string(i));
  }
  EXPECT_EQ(ToText(collector.Received.back().Value), "");
}

}  // namespace
}  // namespace dorvane
