#include "platform/CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dorvane::platform {
namespace {

using namespace std::string_literals;

struct TScanCase {
  std::string Line;
  std::string Name;  // parameter 0
  std::vector<std::string> Params;
};

const TScanCase kScanCases[] = {
    {"", "", {}},
    {"prog", "prog", {}},
    {"prog a b c", "prog", {"a", "b", "c"}},
    {"  prog  a \t b\t\tc  ", "prog", {"a", "b", "c"}},
    {"prog\x01"
     "a\x1f"
     "b",
     "prog",
     {"a", "b"}},                                          // codes 1 to 32 are blanks
    {"prog \xC0\xE9 \x7f", "prog", {"\xC0\xE9", "\x7f"}},  // bytes above 127 are ordinary
    {"\"C:\\Program Files\\p.exe\" a", "C:\\Program Files\\p.exe", {"a"}},
    {"prog \"a b\"", "prog", {"a b"}},
    {"prog \"/ih\"", "prog", {"/ih"}},
    {"prog \"/ih \" x", "prog", {"/ih ", "x"}},
    {"prog a\"\"b", "prog", {"a\"\"b"}},        // inner quotes stay
    {"prog x\"a b\"y", "prog", {"x\"a b\"y"}},  // a quoted stretch inside
    {"prog \"a\"b\"c\"", "prog", {"a\"b\"c"}},  // only the outer pair goes
    {"prog \"a\"\"b\"", "prog", {"a\"\"b"}},
    {"prog \"x", "prog", {"\"x"}},          // no closing quote
    {"prog \"a b", "prog", {"\"a b"}},      // stretch runs to the end
    {"prog \"", "prog", {"\""}},            // a lone quote is kept
    {"prog a \"\" b", "prog", {"a", "b"}},  // an empty pair is no parameter
    {"prog \"\"\"\" a", "prog", {"a"}},
    {"prog \"\"a", "prog", {"a"}},  // pair skipped where a parameter begins
    {"prog \"\" \"\"", "prog", {}},
    {"prog \"\"\"", "prog", {"\""}},
    {"prog a\0b c"s, "prog", {"a"}},  // the line ends at a zero byte
};

TEST(CommandLineScan, CutsParametersAndCountsThem) {
  for (const TScanCase& c : kScanCases) {
    SCOPED_TRACE(c.Line);
    EXPECT_EQ(ScanCommandLineParam(c.Line, 0), c.Name);
    const auto count = static_cast<std::int32_t>(c.Params.size());
    ASSERT_EQ(ScanCommandLineCount(c.Line), count);
    for (std::int32_t n = 1; n <= count; ++n) {
      EXPECT_EQ(ScanCommandLineParam(c.Line, n), c.Params[static_cast<std::size_t>(n - 1)])
          << "n=" << n;
    }
    EXPECT_EQ(ScanCommandLineParam(c.Line, count + 1), "");
    EXPECT_EQ(ScanCommandLineParam(c.Line, -1), "");
  }
}

// The overwrite of a secret in the system's line finds each parameter where it stands.
TEST(CommandLineScan, EachParameterStandsUnbrokenAtItsOffset) {
  for (const TScanCase& c : kScanCases) {
    SCOPED_TRACE(c.Line);
    const auto count = static_cast<std::int32_t>(c.Params.size());
    for (std::int32_t n = 1; n <= count; ++n) {
      const std::string param = ScanCommandLineParam(c.Line, n);
      const std::size_t offset = ScanCommandLineParamOffset(c.Line, n);
      ASSERT_NE(offset, std::string::npos) << "n=" << n;
      EXPECT_EQ(c.Line.substr(offset, param.size()), param) << "n=" << n;
    }
    EXPECT_EQ(ScanCommandLineParamOffset(c.Line, count + 1), std::string::npos);
    EXPECT_EQ(ScanCommandLineParamOffset(c.Line, -1), std::string::npos);
  }
  EXPECT_EQ(ScanCommandLineParamOffset("prog  \"a b\" c", 1), 7U);  // inside the quotes
}

TEST(ProcessParams, EachArgumentIsOneParameterByteForByte) {
  SetProcessParams({"a", "", "b  c", "\"q\"", "x\0y"s});
  EXPECT_EQ(ParamCount(), 5);  // an empty argument does not end the list
  const std::vector<std::pair<std::int32_t, std::string>> expected = {
      {-1, ""}, {0, ""}, {1, "a"}, {2, ""}, {3, "b  c"}, {4, "\"q\""}, {5, "x\0y"s}, {6, ""}};
  for (const auto& [n, text] : expected) EXPECT_EQ(ParamStr(n), text) << "n=" << n;
  SetProcessParams({});
  EXPECT_EQ(ParamCount(), 0);
  EXPECT_EQ(ParamStr(1), "");
}

// Parameters are read where the system keeps them; one about to be overwritten there (it
// holds the password) reads as it was from its own copy.
TEST(ProcessParams, AParameterWithItsOwnCopyOutlivesItsOverwrittenMemory) {
  std::string first = "h#f#t#s#b#me#pw";
  std::string second = "tail";
  ReferToProcessParams({first, second});
  KeepOwnCopy(1);
  KeepOwnCopy(1);  // a second copy changes nothing
  KeepOwnCopy(3);  // out of range: nothing to keep
  first.replace(13, 2, "xx");
  second[0] = 'T';
  EXPECT_EQ(ParamCount(), 2);
  EXPECT_EQ(ParamStr(1), "h#f#t#s#b#me#pw");
  EXPECT_EQ(ParamView(2), "Tail");  // no copy: read where it lies
  SetProcessParams({});
}

}  // namespace
}  // namespace dorvane::platform
