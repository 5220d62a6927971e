/*
 * Checks that a reader hands each pull on to the source linked at Data, so the answer is what the
 * source holds at that moment. A memory whose text changes between pulls shows that nothing is
 * kept, and TIndexEcho shows which index reaches the source. Without a source the reader answers
 * Break, which makes ReadText use the incoming value.
 */
#include "elements/qvGetData.h"

#include <gtest/gtest.h>

#include "elements/qvMemory.h"
#include "runtime/Links.h"

namespace dorvane {
namespace {

// A value point that reports the point index its caller's link carried.
struct TIndexEcho {
  void Value(TData& reply, std::uint16_t index) { MakeInt(reply, index); }
};

TData Pull(TQVGetData& reader, std::uint16_t index) {
  TData reply;
  DispatchPull(MakeLink<&TQVGetData::Value>(index, reader), reply);
  return reply;
}

class QVGetDataTest : public ::testing::Test {
 protected:
  void SetUp() override { InstallDispatchers(); }
};

TEST_F(QVGetDataTest, EveryValuePointReadsTheSourceAtTheMomentOfThePull) {
  TQVMemory memory;
  TQVGetData reader;
  reader.Count = 2;
  reader.Data = MakeLink<&TQVMemory::Value>(0, memory);

  FireStr(MakeLink<&TQVMemory::Store>(0, memory), "first");
  EXPECT_EQ(ToText(Pull(reader, 0)), "first");
  FireStr(MakeLink<&TQVMemory::Store>(0, memory), "second");
  EXPECT_EQ(ToText(Pull(reader, 0)), "second");
  EXPECT_EQ(ToText(Pull(reader, 1)), "second");
}

TEST_F(QVGetDataTest, PullsWithTheIndexOfItsOwnDataLink) {
  TIndexEcho echo;
  TQVGetData reader;
  reader.Data = MakeLink<&TIndexEcho::Value>(7, echo);
  // The pull enters with index 1, but Data was linked with 7. Getting 7 back shows that the
  // caller's index is not passed through.
  EXPECT_EQ(ToInt(Pull(reader, 1)), 7);
}

TEST_F(QVGetDataTest, UnconnectedDataAnswersBreakAndReadersFallBack) {
  TQVGetData reader;
  EXPECT_EQ(Pull(reader, 0).Kind, kBreak);

  TData incoming;
  MakeStr(incoming, "incoming");
  EXPECT_EQ(ReadText(incoming, MakeLink<&TQVGetData::Value>(0, reader), ""), "incoming");
  EXPECT_EQ(incoming.Kind, kNull);  // the incoming value was taken
}

}  // namespace
}  // namespace dorvane
