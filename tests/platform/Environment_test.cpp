/*
 * Checks that reading an environment variable tells an empty value from an unset one: empty gives
 * empty Bytes, unset gives nullopt, and blanks and "=" inside a value survive.
 */
#include "platform/Environment.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace dorvane::platform {
namespace {

TEST(Environment, SetEmptyAndUnsetAreTold) {
  setenv("DORVANE_TEST_VARIABLE", "a b=c", 1);
  EXPECT_EQ(ReadEnvironmentVariable("DORVANE_TEST_VARIABLE"), Bytes("a b=c"));
  setenv("DORVANE_TEST_VARIABLE", "", 1);
  EXPECT_EQ(ReadEnvironmentVariable("DORVANE_TEST_VARIABLE"), Bytes());
  unsetenv("DORVANE_TEST_VARIABLE");
  EXPECT_EQ(ReadEnvironmentVariable("DORVANE_TEST_VARIABLE"), std::nullopt);
}

}  // namespace
}  // namespace dorvane::platform
