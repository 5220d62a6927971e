#include "mailstring/PasswordArguments.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/ArgumentMemory.h"

namespace dorvane {
namespace {

struct TMaskCase {
  std::vector<std::string> Params;
  std::vector<std::string> Shown;  // the parameters as ps shows them afterwards
};

const TMaskCase kMaskCases[] = {
    {{"h#f#t#s#b#me#pw#no#ok#a.txt"}, {"h#f#t#s#b#me#xx#no#ok#a.txt"}},
    {{"h#f#t#s#b#me#pw"}, {"h#f#t#s#b#me#xx"}},  // the last field
    {{"h#f#t#s#b#me##no#ok"}, {"h#f#t#s#b#me##no#ok"}},
    {{"h#f#t#s#b#me"}, {"h#f#t#s#b#me"}},
    // a password cut into words by the shell: the joining blank is in no parameter
    {{"h#f#t#s#b#me#two", "words#no#ok"}, {"h#f#t#s#b#me#xxx", "xxxxx#no#ok"}},
    {{"h#f#t#s#b#me#", "pw", "#no"}, {"h#f#t#s#b#me#", "xx", "#no"}},
    {{"h#f#t#s#b#me#a", "", "b#no"}, {"h#f#t#s#b#me#x", "", "x#no"}},
    {{"h#f#t#s", "b#body#me#pw#", "ok"}, {"h#f#t#s", "b#body#me#xx#", "ok"}},
    // an escaped "#" belongs to the field, before and inside the password
    {{"h#f#t#Invoice \\#12#b#me#p\\#w#no"}, {"h#f#t#Invoice \\#12#b#me#xxxx#no"}},
    // a backslash that ends a parameter escapes nothing: the blank stands between
    {{"h#f#t#s#b#me#pw\\", "#no"}, {"h#f#t#s#b#me#xxx", "#no"}},
    {{"/ih"}, {"/ih"}},
    {{}, {}},
};

using SpanSearch = std::vector<platform::ArgumentSpan> (*)(std::span<const std::string_view>);

// Runs the search and the overwrite on an argv made of writable copies.
std::vector<std::string> Shown(const std::vector<std::string>& params,
                               SpanSearch search = PasswordSpans) {
  std::vector<std::string> memory{"dorvane"};
  memory.insert(memory.end(), params.begin(), params.end());
  std::vector<char*> argv;
  for (std::string& text : memory) argv.push_back(text.data());
  argv.push_back(nullptr);
  const std::vector<std::string_view> views(params.begin(), params.end());
  platform::OverwriteArguments(static_cast<int>(memory.size()), argv.data(), search(views));
  return std::vector<std::string>(memory.begin() + 1, memory.end());
}

TEST(PasswordArguments, OnlyThePasswordIsOverwritten) {
  for (const TMaskCase& c : kMaskCases) {
    EXPECT_EQ(Shown(c.Params), c.Shown) << ::testing::PrintToString(c.Params);
  }
}

// A forgotten "\#" moves the password past field 6: a refused string hides every field from
// the login on, the rest after the tenth field included.
TEST(PasswordArguments, ShiftedStringHidesEveryFieldFromTheLoginOn) {
  const std::vector<std::string> shown =
      Shown({"h#f#t#Invoice #123#See", "you#me#s3cret#no#ok#a#b"}, ShiftedSecretSpans);
  EXPECT_EQ(shown[0], "h#f#t#Invoice #123#xxx");
  EXPECT_EQ(shown[1], "xxx#xx#xxxxxx#xx#xx#xxx");  // the rest is one piece
}

TEST(PasswordArguments, SpansOutsideTheParametersAreCut) {
  std::string param = "abc";
  std::vector<char*> argv{nullptr, param.data(), nullptr};
  const platform::ArgumentSpan spans[] = {{1, 1, 100}, {1, 3, 1}, {2, 0, 1}, {0, 0, 1}};
  platform::OverwriteArguments(2, argv.data(), spans);
  EXPECT_EQ(param, "axx");
}

}  // namespace
}  // namespace dorvane
