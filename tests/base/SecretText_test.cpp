#include "base/SecretText.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>

namespace dorvane {
namespace {

TEST(WipeBytes, ZeroesExactlyTheStretchGiven) {
  std::array<char, 8> bytes{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
  WipeBytes(bytes.data() + 2, 4);
  EXPECT_EQ(std::string(bytes.data(), bytes.size()), std::string("ab\0\0\0\0gh", 8));
  WipeBytes(nullptr, 0);  // nothing to wipe is no fault
}

// Short texts live inside the object and long ones on the heap; both must come through
// growing and moving whole, and leave nothing behind in the text they came from.
TEST(SecretText, KeepsItsBytesThroughGrowthAndMoves) {
  const std::string cases[] = {"", "pw", std::string(15, 's'), std::string(300, 'L')};
  for (const std::string& start : cases) {
    SCOPED_TRACE(start.size());
    Bytes given = start;
    SecretText secret(std::move(given));
    EXPECT_TRUE(given.empty());
    std::string expected = start;
    for (int i = 0; i < 40; ++i) {  // grows past every capacity it starts with
      secret.Append("0123456789");
      expected += "0123456789";
    }
    EXPECT_EQ(secret.View(), expected);

    SecretText moved(std::move(secret));
    EXPECT_TRUE(secret.empty());
    EXPECT_EQ(moved, expected);
    SecretText assigned("old");
    assigned = std::move(moved);
    EXPECT_TRUE(moved.empty());
    EXPECT_EQ(assigned, expected);
    assigned.Wipe();
    EXPECT_TRUE(assigned.empty());
  }
}

}  // namespace
}  // namespace dorvane
