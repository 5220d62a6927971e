#include "elements/qvHub.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "elements/qvMemory.h"
#include "runtime/Links.h"
#include "support/TestValues.h"

namespace dorvane {
namespace {

using namespace dorvane::testing;

// Takes every value of the chain it receives (as unconnected data points do), then
// reads a memory, and writes what it saw to a shared log.
struct TConsumer {
  std::string Name;
  std::vector<std::string>* Log;
  TLink Peek;        // optional: a value to read when called
  TLink Afterwards;  // optional: fired with the consumer's name

  void Take(TData& value, std::uint16_t) {
    std::string seen = Name + ":";
    while (!IsNull(value)) {
      TData item;
      TakeNext(value, item);
      seen += ToText(item);
    }
    if (IsConnected(Peek)) seen.append("|").append(ReadText(value, Peek, ""));
    Log->push_back(seen);
    FireStr(Afterwards, Name);
  }
};

class QVHubTest : public ::testing::Test {
 protected:
  void SetUp() override { InstallDispatchers(); }
  std::vector<std::string> log;
};

TEST_F(QVHubTest, FiresOutputsInOrderEachWithTheWholeChain) {
  TQVMemory memory;
  TConsumer first{"first", &log, {}, MakeLink<&TQVMemory::Store>(0, memory)};
  TConsumer second{"second", &log, MakeLink<&TQVMemory::Value>(0, memory), {}};
  TQVHub hub;
  hub.InCount = 1;
  hub.SetOutCount(2);
  hub.Out[0] = MakeLink<&TConsumer::Take>(0, first);
  hub.Out[1] = MakeLink<&TConsumer::Take>(0, second);

  TData chain = StrChain({"a", "b"});
  Fire(MakeLink<&TQVHub::In>(3, hub), chain);

  // The second receiver sees the whole chain and the memory the first one changed.
  EXPECT_EQ(log, (std::vector<std::string>{"first:ab", "second:ab|first"}));
  EXPECT_EQ(ToText(chain), "a");
}

TEST_F(QVHubTest, WithoutOutputsDoesNothing) {
  TQVHub hub;
  FireStr(MakeLink<&TQVHub::In>(0, hub), "x");
  hub.SetOutCount(1);  // unconnected output
  FireStr(MakeLink<&TQVHub::In>(0, hub), "x");
  EXPECT_TRUE(log.empty());
}

}  // namespace
}  // namespace dorvane
