/*
 * Checks what a TQVMemory holds and what it answers. Values go in through Store, fired over a
 * link, and come back through a pull of Value, so both directions pass through the dispatchers.
 * Together the tests fix the order of sources: a connected Data point comes first, then the
 * incoming value, and the default answers until something is stored.
 */
#include "elements/qvMemory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "elements/qvGetData.h"
#include "runtime/Links.h"
#include "support/ProbeElements.h"
#include "support/TestValues.h"

namespace dorvane {
namespace {

using namespace dorvane::testing;

TData ValueOf(TQVMemory& memory) {
  TData reply;
  DispatchPull(MakeLink<&TQVMemory::Value>(0, memory), reply);
  return reply;
}

void Store(TQVMemory& memory, const TData& value) {
  FireCopy(MakeLink<&TQVMemory::Store>(0, memory), value);
}

class QVMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override { InstallDispatchers(); }
};

TEST_F(QVMemoryTest, AnswersDefaultBeforeAnyStore) {
  TQVMemory withDefault;
  withDefault.SetDefault(Str(""));
  EXPECT_EQ(ValueOf(withDefault).Kind, kString);

  TQVMemory without;
  EXPECT_EQ(ValueOf(without).Kind, kNull);
}

TEST_F(QVMemoryTest, StoreKeepsTheFirstValueOfAnIncomingChain) {
  TQVMemory memory;
  TRecorder stored;
  memory.OnValue = stored.Link();
  Store(memory, StrChain({"a", "b", "c"}));

  const TData value = ValueOf(memory);
  EXPECT_EQ(ToText(value), "a");
  EXPECT_EQ(value.Next, nullptr);
  ASSERT_EQ(stored.Received.size(), 1u);
  EXPECT_EQ(ToText(stored.Received[0].Value), "a");
  // The output gets the cut value too, not the rest of the incoming chain.
  EXPECT_EQ(ChainLength(stored.Received[0].Value), 1u);
}

TEST_F(QVMemoryTest, ConnectedDataWinsOverTheIncomingValue) {
  TQVMemory source;
  Store(source, StrChain({"from source"}));
  TQVMemory memory;
  memory.Data = MakeLink<&TQVMemory::Value>(0, source);
  TRecorder stored;
  memory.OnValue = stored.Link();

  Store(memory, StrChain({"incoming"}));
  EXPECT_EQ(ToText(ValueOf(memory)), "from source");
  ASSERT_EQ(stored.Received.size(), 1u);
  EXPECT_EQ(ToText(stored.Received[0].Value), "from source");
}

// Data is connected here, but its Break counts as no answer and is not stored as a value.
TEST_F(QVMemoryTest, DataAnsweringBreakFallsBackToTheIncomingValue) {
  TQVGetData nothingBehind;
  TQVMemory memory;
  memory.Data = MakeLink<&TQVGetData::Value>(0, nothingBehind);
  Store(memory, StrChain({"incoming"}));
  EXPECT_EQ(ToText(ValueOf(memory)), "incoming");
}

// Default and stored value behave as one slot in which the later write wins.
TEST_F(QVMemoryTest, SettingDefaultAfterStoreReplacesTheStoredValue) {
  TQVMemory memory;
  Store(memory, StrChain({"stored"}));
  memory.SetDefault(StrChain({"default", "dropped"}));
  const TData value = ValueOf(memory);
  EXPECT_EQ(ToText(value), "default");
  EXPECT_EQ(value.Next, nullptr);
}

// NULL is stored like any other value, so it replaces "x" instead of being ignored.
TEST_F(QVMemoryTest, StoringNullClearsTheValue) {
  TQVMemory memory;
  Store(memory, StrChain({"x"}));
  Store(memory, TData{});
  EXPECT_EQ(ValueOf(memory).Kind, kNull);
}

}  // namespace
}  // namespace dorvane
