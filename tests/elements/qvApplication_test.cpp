/*
 * Checks the array of program parameters that TQVApplication answers on its Params point. Each
 * test sets the process parameters first, then reads count and items through the array interface;
 * the array follows later changes of the parameters and ignores writes. The parameters are
 * process-wide state, so the fixture empties them after each test.
 */
#include "elements/qvApplication.h"

#include <gtest/gtest.h>

#include "platform/CommandLine.h"
#include "support/TestValues.h"

namespace dorvane {
namespace {

using namespace dorvane::testing;

class QVApplicationTest : public ::testing::Test {
 protected:
  void SetUp() override { InstallDispatchers(); }
  void TearDown() override { platform::SetProcessParams({}); }

  // Returns a reference that outlives the local reply: the array is the one held in
  // App.ParamsArray, so it stays valid as long as App does.
  TArrayInterface& Params() {
    TData reply;
    App.Params(reply, 1);
    EXPECT_EQ(reply.Kind, kArray);
    return *reply.ArrayRef;
  }

  TQVApplication App;
};

TEST_F(QVApplicationTest, ItemsAreTheParametersAfterTheProgramName) {
  platform::SetProcessParams({"a", "b", "c"});
  TArrayInterface& array = Params();
  EXPECT_EQ(array.GetCount(), 3);
  struct TCase {
    TData Index;
    bool Found;
    const char* Text;
  };
  // Indexes of other kinds are converted first: text "1" finds "b", and 1.5 rounds to 2 and finds
  // "c". Text that is no number and NULL find nothing instead of falling back to item 0.
  const TCase cases[] = {
      {Int(0), true, "a"},   {Int(2), true, "c"},    {Int(3), false, ""},
      {Int(-1), false, ""},  {Str("1"), true, "b"},  {Str("0"), true, "a"},
      {Str("x"), false, ""}, {Real(1.5), true, "c"}, {TData{}, false, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(ToText(c.Index));
    TData item;
    // Filled beforehand so that a miss is seen to reset the item to NULL, not merely to leave it
    // untouched.
    MakeStr(item, "stale");
    EXPECT_EQ(array.GetItem(c.Index, item), c.Found);
    EXPECT_EQ(item.Kind, c.Found ? kString : kNull);
    if (c.Found) {
      EXPECT_EQ(item.StrValue, c.Text);
    }
  }
}

TEST_F(QVApplicationTest, EmptyArgumentIsAnItemAndNoParametersGiveNone) {
  platform::SetProcessParams({"a", "", "b"});
  TArrayInterface& array = Params();
  EXPECT_EQ(array.GetCount(), 3);
  TData item;
  EXPECT_TRUE(array.GetItem(Int(1), item));
  // The kind tells an empty argument from a missing one: the first is a string of length zero, the
  // second NULL.
  EXPECT_EQ(item.Kind, kString);
  EXPECT_EQ(item.StrValue, "");

  platform::SetProcessParams({});  // every read goes back to the process's parameters
  EXPECT_EQ(array.GetCount(), 0);
  EXPECT_FALSE(array.GetItem(Int(0), item));
  EXPECT_EQ(item.Kind, kNull);
}

TEST_F(QVApplicationTest, ArrayCannotBeChangedAndIsTheSameOnEveryRead) {
  platform::SetProcessParams({"a", "b"});
  TArrayInterface& array = Params();
  // Both writes are dropped without an error, so only the count and the first item can show that
  // nothing changed.
  array.SetItem(Int(0), Str("z"));
  array.AddItem(Str("z"));
  EXPECT_EQ(array.GetCount(), 2);
  TData item;
  array.GetItem(Int(0), item);
  EXPECT_EQ(item.StrValue, "a");

  // Read through a link as a data point would: the same interface again.
  EXPECT_EQ(ReadArray(MakeLink<&TQVApplication::Params>(1, App)), &array);
  EXPECT_EQ(App.ParamsArray.get(), &array);
}

}  // namespace
}  // namespace dorvane
