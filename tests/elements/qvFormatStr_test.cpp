#include "elements/qvFormatStr.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "elements/qvArrayEnum.h"
#include "elements/qvGetData.h"
#include "elements/qvMemory.h"
#include "runtime/Links.h"
#include "support/ProbeElements.h"
#include "support/TestValues.h"

namespace dorvane {
namespace {

using namespace std::string_literals;
using namespace dorvane::testing;

class QVFormatStrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallDispatchers();
    format.OnResult = results.Link();
  }

  // Str points i with a source text are connected to a source; the others stay unconnected.
  void Connect(const std::vector<std::optional<Bytes>>& texts) {
    format.SetDataCount(static_cast<std::int32_t>(texts.size()));
    sources.clear();
    for (std::size_t i = 0; i < texts.size(); ++i) {
      sources.push_back(std::make_unique<TSource>());
      if (texts[i]) {
        sources[i]->Answer = Str(*texts[i]);
        format.Str[i] = sources[i]->Link();
      }
    }
  }

  Bytes Format(const TData& incoming = {}) {
    FireCopy(MakeLink<&TQVFormatStr::Format>(0, format), incoming);
    EXPECT_FALSE(results.Received.empty());
    if (results.Received.empty()) return "<nothing fired>";
    const TData& result = results.Received.back().Value;
    EXPECT_EQ(result.Kind, kString);
    return Bytes(result.StrValue);
  }

  TQVFormatStr format;
  std::vector<std::unique_ptr<TSource>> sources;
  TRecorder results;
};

TEST_F(QVFormatStrTest, MaskRules) {
  const std::vector<std::optional<Bytes>> oneToTen = {"1", "2", "3", "4", "5",
                                                      "6", "7", "8", "9", "T"};
  struct Case {
    const char* name;
    Bytes mask;
    std::vector<std::optional<Bytes>> texts;
    Bytes expected;
  };
  const Case cases[] = {
      {"plain keys", "<%1|%2>", {"a", "b"}, "<a|b>"},
      {"escape wins over key", "%%1", {"x"}, "%1"},
      {"escape then key", "%%%1", {"x"}, "%x"},
      {"three percent signs alone", "%%%", {}, "%%"},
      {"digit after key, N = 1", "%10", {"x"}, "%10"},
      {"digit after key, N = 10", "%10", oneToTen, "T"},
      {"key 1 next to key 10", "%1%10%1", oneToTen, "1T1"},
      {"keys in any order", "%2%1", {"7", "x"}, "x7"},
      {"key used twice", "%1-%1", {"a"}, "a-a"},
      {"no key beyond N", "%3 %0 %01 %", {"a", "b"}, "%3 %0 %01 %"},
      {"lone percent before letters", "%a%", {"x"}, "%a%"},
      {"no keys at all", "plain", {"x"}, "plain"},
      {"empty mask", "", {"x"}, ""},
      {"N = 0 keeps only the escape rule", "%%%1", {}, "%%1"},
      {"byte 1 dropped, byte 0 is a percent sign in the mask",
       "a\x01"
       "b\0%1"s,
       {"x"},
       "ab%x"},
      {"a digit text before a key does not hide it", "%2%1", {"5", "y"}, "y5"},
      // Substituted texts go in verbatim: no key search, no escape, no byte rules.
      {"key in a text is kept", "%1 %2", {"a%2b", "c"}, "a%2b c"},
      {"later key in a text is kept", "%2 %1", {"x%1", "y"}, "y x%1"},
      {"escape in a text is kept", "%1", {"%%"}, "%%"},
      {"bytes 0 and 1 in a text are kept",
       "%1",
       {"a\x01"
        "b\0c"s},
       "a\x01"
       "b\0c"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    format.Mask = c.mask;
    Connect(c.texts);
    EXPECT_EQ(Format(), c.expected);
    for (const auto& source : sources) EXPECT_EQ(source->Pulls, 1);  // once each, key or not
  }
}

TEST_F(QVFormatStrTest, UnconnectedPointsTakeTheIncomingChainInOrder) {
  format.Mask = "%2-%1-%3";
  Connect({std::nullopt, "mid", std::nullopt});
  EXPECT_EQ(Format(StrChain({"x", "y"})), "mid-x-y");
  EXPECT_EQ(Format(StrChain({"only"})), "mid-only-");
  EXPECT_EQ(Format(), "mid--");
}

TEST_F(QVFormatStrTest, BreakFallsBackToTheIncomingValue) {
  format.Mask = "[%1]";
  Connect({"unused"});
  sources[0]->Answer = Break();
  EXPECT_EQ(Format(StrChain({"in"})), "[in]");
}

TEST_F(QVFormatStrTest, FirstMaskServesOnlyTheFirstFormat) {
  format.FirstMask = "%2";
  format.Mask = "%1 %2";
  Connect({"J", std::nullopt});
  EXPECT_EQ(Format(StrChain({"p"})), "p");
  EXPECT_EQ(sources[0]->Pulls, 1);  // read even though the first template has no %1
  EXPECT_EQ(Format(StrChain({"q"})), "J q");
  EXPECT_EQ(Format(StrChain({"r"})), "J r");
}

TEST_F(QVFormatStrTest, EmptyFirstMaskUsesMaskFromTheStart) {
  format.Mask = "<%1>";
  Connect({std::nullopt});
  EXPECT_EQ(Format(StrChain({"a"})), "<a>");
  format.FirstMask = "late";  // the first call is already past
  EXPECT_EQ(Format(StrChain({"b"})), "<b>");
}

// The joiner of the main scheme: each parameter is formatted with the text joined so far
// (read back from a memory through a shared reader) and stored in that memory.
class QVFormatStrJoinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallDispatchers();
    joined.SetDefault(Str(""));
    reader.Count = 2;
    reader.Data = MakeLink<&TQVMemory::Value>(0, joined);
    joiner.SetDataCount(2);
    joiner.Str[0] = MakeLink<&TQVGetData::Value>(0, reader);
    joiner.OnResult = MakeLink<&TQVMemory::Store>(0, joined);
    params.OnItem = MakeLink<&TQVFormatStr::Format>(0, joiner);
    params.Array = words.Link();
  }

  Bytes Join(std::vector<Bytes> parameters) {
    words.SetItems(std::move(parameters));
    FireNull(MakeLink<&TQVArrayEnum::Enum>(0, params));
    TData reply;
    DispatchPull(MakeLink<&TQVMemory::Value>(0, joined), reply);
    return ToText(reply);
  }

  TQVArrayEnum params;
  TQVMemory joined;
  TQVFormatStr joiner;
  TQVGetData reader;
  TTextArray words;  // the parameters, offered as an Array
};

TEST_F(QVFormatStrJoinTest, BlankOnlyBetweenParametersAndTextsKeptAsTyped) {
  joiner.FirstMask = "%2";
  joiner.Mask = "%1 %2";
  struct Case {
    std::vector<Bytes> parameters;
    Bytes expected;
  };
  const Case cases[] = {
      {{"a%2b", "c"}, "a%2b c"}, {{"h#f", "%1", "%%", "x"}, "h#f %1 %% x"},
      {{"", "b"}, " b"},  // an empty first parameter still counts as first
      {{"one"}, "one"},          {{}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    joiner.FormattedOnce = false;  // each case is a new run: FirstMask serves its first Format
    joined.SetDefault(Str(""));
    EXPECT_EQ(Join(c.parameters), c.expected);
  }
}

// Each join appends to the joined text in place; every text stored on the way keeps its
// bytes, and the bytes move to a new buffer only a few times for many parameters.
TEST_F(QVFormatStrJoinTest, AppendsInPlaceAndLeavesEarlierTextsIntact) {
  joiner.FirstMask = "%2";
  joiner.Mask = "%1 %2";
  TRecorder stored;
  joined.OnValue = stored.Link();
  std::vector<Bytes> parameters;
  for (int i = 0; i < 2000; ++i) parameters.push_back(std::to_string(i % 10));
  const Bytes all = Join(parameters);

  ASSERT_EQ(stored.Received.size(), parameters.size());
  EXPECT_EQ(all.size(), 2 * parameters.size() - 1);
  int moves = 0;
  const char* lastData = nullptr;
  for (std::size_t i = 0; i < stored.Received.size(); ++i) {
    const SharedText& text = stored.Received[i].Value.StrValue;
    ASSERT_EQ(text, std::string_view(all).substr(0, 2 * i + 1)) << "after parameter " << i;
    if (text.View().data() != lastData) ++moves;
    lastData = text.View().data();
  }
  EXPECT_LE(moves, 16);
  EXPECT_EQ(joiner.WorkText, all);
}

TEST_F(QVFormatStrJoinTest, TrailingBlankMaskStillJoinsVerbatim) {
  joiner.Mask = "%1%2 ";
  EXPECT_EQ(Join({"a%2b", "c"}), "a%2b c ");
}

}  // namespace
}  // namespace dorvane
