#include "elements/qvMemory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "elements/qvGetData.h"
#include "runtime/Links.h"
#include "support/TestValues.h"

namespace dorvane {
namespace {

using namespace dorvane::testing;

// Records every value it receives: kind, text and the length of the chain behind it.
struct TRecorder {
  struct TSeen {
    std::uint8_t Kind;
    Bytes Text;
    int ChainLength;
  };
  std::vector<TSeen> Seen;
  void Take(TData& value, std::uint16_t) {
    int length = 0;
    for (const TData* record = &value; record != nullptr; record = record->Next.get()) ++length;
    Seen.push_back({value.Kind, ToText(value), length});
  }
};

TData ValueOf(TQVMemory& memory) {
  TData reply;
  DispatchPull(MakeLink<&TQVMemory::Value>(0, memory), reply);
  return reply;
}

void Store(TQVMemory& memory, const TData& value) {
  FireCopy(MakeLink<&TQVMemory::Store>(0, memory), value);
}

class MemoryTest : public ::testing::Test {
 protected:
  void SetUp() override { InstallDispatchers(); }
};

TEST_F(MemoryTest, AnswersDefaultBeforeAnyStore) {
  TQVMemory withDefault;
  TData emptyText;
  MakeStr(emptyText, "");
  withDefault.SetDefault(emptyText);
  EXPECT_EQ(ValueOf(withDefault).Kind, kString);

  TQVMemory without;
  EXPECT_EQ(ValueOf(without).Kind, kNull);
}

TEST_F(MemoryTest, StoreKeepsTheFirstValueOfAnIncomingChain) {
  TQVMemory memory;
  TRecorder stored;
  memory.OnValue = MakeLink<&TRecorder::Take>(0, stored);
  Store(memory, StrChain({"a", "b", "c"}));

  const TData value = ValueOf(memory);
  EXPECT_EQ(ToText(value), "a");
  EXPECT_EQ(value.Next, nullptr);
  ASSERT_EQ(stored.Seen.size(), 1u);
  EXPECT_EQ(stored.Seen[0].Text, "a");
  EXPECT_EQ(stored.Seen[0].ChainLength, 1);
}

TEST_F(MemoryTest, ConnectedDataWinsOverTheIncomingValue) {
  TQVMemory source;
  Store(source, StrChain({"from source"}));
  TQVMemory memory;
  memory.Data = MakeLink<&TQVMemory::Value>(0, source);
  TRecorder stored;
  memory.OnValue = MakeLink<&TRecorder::Take>(0, stored);

  Store(memory, StrChain({"incoming"}));
  EXPECT_EQ(ToText(ValueOf(memory)), "from source");
  ASSERT_EQ(stored.Seen.size(), 1u);
  EXPECT_EQ(stored.Seen[0].Text, "from source");
}

TEST_F(MemoryTest, DataAnsweringBreakFallsBackToTheIncomingValue) {
  TQVGetData nothingBehind;
  TQVMemory memory;
  memory.Data = MakeLink<&TQVGetData::Value>(0, nothingBehind);
  Store(memory, StrChain({"incoming"}));
  EXPECT_EQ(ToText(ValueOf(memory)), "incoming");
}

TEST_F(MemoryTest, SettingDefaultAfterStoreReplacesTheStoredValue) {
  TQVMemory memory;
  Store(memory, StrChain({"stored"}));
  memory.SetDefault(StrChain({"default", "dropped"}));
  const TData value = ValueOf(memory);
  EXPECT_EQ(ToText(value), "default");
  EXPECT_EQ(value.Next, nullptr);
}

TEST_F(MemoryTest, StoringNullClearsTheValue) {
  TQVMemory memory;
  Store(memory, StrChain({"x"}));
  Store(memory, TData{});
  EXPECT_EQ(ValueOf(memory).Kind, kNull);
}

}  // namespace
}  // namespace dorvane
