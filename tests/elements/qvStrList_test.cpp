#include "elements/qvStrList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ProbeElements.h"
#include "support/TestValues.h"

namespace dorvane {
namespace {

using namespace dorvane::testing;
using TItems = std::vector<Bytes>;

class QVStrListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallDispatchers();
    list.OnAdd = added.Link();
  }

  void AddThroughLink(TData value) { Fire(MakeLink<&TQVStrList::Add>(3, list), value); }

  TArrayInterface& ReadList() {
    TArrayInterface* array = ReadArray(MakeLink<&TQVStrList::Array>(2, list));
    EXPECT_NE(array, nullptr);
    return *array;
  }

  TQVStrList list;
  TRecorder added;
  TSource textSource;
};

TEST_F(QVStrListTest, StringsAreCutIntoLines) {
  struct TRow {
    Bytes Text;
    TItems Expected;
  };
  const std::vector<TRow> rows = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\nb\r", {"a", "b"}},
      {"a\rb", {"a", "b"}},
      {"a\nb", {"a\nb"}},
      {"a\n\rb", {"a\n", "b"}},
      {"a\r\r\nb", {"a", "", "b"}},
      {"a\r\n", {"a"}},
      {"\r", {""}},
      {"\r\n\r\n", {"", ""}},
      {Bytes("a\0b\rc", 5), {Bytes("a\0b", 3), "c"}},
  };
  for (const TRow& row : rows) {
    list.Items = {"earlier"};
    list.SetStrings(row.Text);
    EXPECT_EQ(list.Items, row.Expected) << "text of " << row.Text.size() << " bytes: " << row.Text;
  }
}

TEST_F(QVStrListTest, AddAppendsTheTextAndSignalsAfterwards) {
  AddThroughLink(Int(12));
  AddThroughLink(Null());
  AddThroughLink(Chain({Str("x"), Str("y")}));  // one item per Add: the head
  AddThroughLink(Str(Bytes("a\0b.txt", 7)));    // a zero byte stays inside the item
  EXPECT_EQ(list.Items, (TItems{"12", "", "x", Bytes("a\0b.txt", 7)}));
  ASSERT_EQ(added.Received.size(), 4u);
  for (const auto& delivery : added.Received) EXPECT_EQ(delivery.Value.Kind, kNull);
}

TEST_F(QVStrListTest, AddForwardsRatherThanFires) {
  TData value = Str("a");
  list.Add(value, 0);
  EXPECT_TRUE(added.Received.empty());
  EXPECT_EQ(value.Kind, kNull | kForwardMark);
  EXPECT_EQ(value.ForwardLink, &list.OnAdd);
}

TEST_F(QVStrListTest, StrPointIsReadBeforeTheIncomingValue) {
  list.Str = textSource.Link();
  textSource.Answer = Str("pulled");
  AddThroughLink(Str("incoming"));
  textSource.Answer = Break();
  AddThroughLink(Str("incoming"));
  EXPECT_EQ(list.Items, (TItems{"pulled", "incoming"}));
}

TEST_F(QVStrListTest, ArrayReadsAndWritesTheItems) {
  AddThroughLink(Str("one"));
  AddThroughLink(Str("two"));
  AddThroughLink(Str("three"));
  TArrayInterface& array = ReadList();
  EXPECT_EQ(&array, &ReadList()) << "the interface is made once";
  EXPECT_EQ(array.GetCount(), 3);

  struct TGetRow {
    TData Index;
    bool Found;
    Bytes Text;
  };
  const std::vector<TGetRow> gets = {
      {Int(2), true, "three"}, {Str("1"), true, "two"}, {Int(3), false, ""},
      {Int(-1), false, ""},    {Str("abc"), false, ""}, {Null(), false, ""},
  };
  for (const TGetRow& row : gets) {
    TData item = Str("untouched");
    EXPECT_EQ(array.GetItem(row.Index, item), row.Found) << ToText(row.Index);
    EXPECT_EQ(item.Kind, kString);
    EXPECT_EQ(item.StrValue, row.Found ? row.Text : "untouched") << ToText(row.Index);
  }

  array.SetItem(Int(1), Null());
  array.SetItem(Int(0), Real(1.5));
  array.SetItem(Int(3), Str("ignored"));
  array.AddItem(Int(7));
  EXPECT_EQ(list.Items, (TItems{"1.5", "", "three", "7"}));
  EXPECT_EQ(array.GetCount(), 4);
  EXPECT_EQ(added.Received.size(), 3u) << "AddItem does not fire OnAdd";
}

TEST_F(QVStrListTest, ZeroByteSurvivesTheArray) {
  const Bytes name("a\0b.txt", 7);
  AddThroughLink(Str(name));
  TData item;
  ASSERT_TRUE(ReadList().GetItem(Int(0), item));
  EXPECT_EQ(item.StrValue, name);
}

}  // namespace
}  // namespace dorvane
