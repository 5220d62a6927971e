#include "elements/qvMT_String.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "elements/qvMemory.h"
#include "runtime/Links.h"
#include "support/TestValues.h"

namespace dorvane {
namespace {

using namespace std::string_literals;
using namespace dorvane::testing;

// "I:7", "R:1.5", "S:abc": the kind letter and the text form of a value.
std::string Describe(const TData& value) {
  switch (value.Kind) {
    case kInteger:
      return "I:" + ToText(value);
    case kReal:
      return "R:" + ToText(value);
    case kString:
      return "S:" + ToText(value);
    default:
      return std::string("K").append(std::to_string(value.Kind));
  }
}

// Records the chain it receives while the fire lasts.
struct TChainRecorder {
  std::vector<std::vector<std::string>> Fired;
  void Take(TData& value, std::uint16_t) {
    std::vector<std::string> chain;
    for (const TData* record = &value; record != nullptr; record = record->Next.get()) {
      chain.push_back(Describe(*record));
    }
    Fired.push_back(chain);
  }
};

TEST(QVMTStringTyping, PiecesAreTypedByTheirLook) {
  struct Case {
    Bytes piece;
    std::string expected;
  };
  const Case cases[] = {
      {"25", "I:25"},
      {" 25 ", "I:25"},
      {"\t42\n", "I:42"},
      {"42 ", "I:42"},
      {"007", "I:7"},
      {"0", "I:0"},
      {"-3", "I:-3"},
      {"-5 ", "I:-5"},
      {"4294967301", "I:5"},  // wraps modulo 2 to the 32nd
      {"2147483648", "I:-2147483648"},
      {"1234567890123", "I:1912276171"},
      {"1.5", "R:1.5"},
      {"1.50", "R:1.5"},
      {".5", "R:0.5"},
      {"5.", "R:5"},
      {".", "R:0"},
      {"-1.50", "R:-1.5"},
      {"-.5", "R:-0.5"},
      {"-.", "R:0"},
      {"", "S:"},
      {" ", "S: "},
      {"-", "S:-"},
      {"-  ", "S:-  "},  // nothing but the sign once trimmed
      {"--5", "S:--5"},
      {" -3", "S: -3"},  // the sign counts only as the very first byte
      {"+5", "S:+5"},
      {"1.2.3", "S:1.2.3"},
      {"1e5", "S:1e5"},
      {"12a", "S:12a"},
      {"abc ", "S:abc "},
      {"5\xA0", "S:5\xA0"},  // bytes above 127 are no blanks
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.piece);
    TData value;
    TypePiece(value, c.piece);
    EXPECT_EQ(Describe(value), c.expected);
  }
}

class QVMTStringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallDispatchers();
    splitter.OnSplit = MakeLink<&TChainRecorder::Take>(0, recorder);
  }

  std::vector<std::string> Split(const Bytes& text) {
    recorder.Fired.clear();
    FireStr(MakeLink<&TQVMT_String::Split>(0, splitter), text);
    EXPECT_EQ(recorder.Fired.size(), 1u);
    return recorder.Fired.empty() ? std::vector<std::string>{} : recorder.Fired[0];
  }

  TQVMT_String splitter;
  TChainRecorder recorder;
};

TEST_F(QVMTStringTest, CutsAtTheDelimiterKeepingEmptyPieces) {
  struct Case {
    Bytes delimiter;
    Bytes text;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"#", "h#s#x", {"S:h", "S:s", "S:x"}},
      {"#", "1#2.5#-7# 8 ", {"I:1", "R:2.5", "I:-7", "I:8"}},
      {"#", "a##b", {"S:a", "S:", "S:b"}},
      {"#", "a#b#", {"S:a", "S:b", "S:"}},
      {"#", "#", {"S:", "S:"}},
      {"#", "", {"S:"}},
      {"*ignored", "a*b", {"S:a", "S:b"}},  // only the first byte delimits
      // Without a delimiter (byte 0) the text stays one piece, as it came.
      {"", "a#b", {"S:a#b"}},
      {"", "x\0y"s, {"S:x\0y"s}},
      {"", "12", {"I:12"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    splitter.SetDelimiter(c.delimiter);
    EXPECT_EQ(Split(c.text), c.expected);
  }
}

TEST_F(QVMTStringTest, KeepTextLeavesEveryPieceAsCut) {
  splitter.SetDelimiter("#");
  splitter.KeepText = true;
  EXPECT_EQ(
      Split("00123#1.50#-5# 8 #4294967301#abc"),
      (std::vector<std::string>{"S:00123", "S:1.50", "S:-5", "S: 8 ", "S:4294967301", "S:abc"}));
  EXPECT_TRUE(splitter.WorkText.empty());
}

TEST_F(QVMTStringTest, EscapedDelimitersStayInTheirPiece) {
  splitter.SetDelimiter("#");
  splitter.Escape = '\\';
  splitter.KeepText = true;
  struct Case {
    Bytes text;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {R"(Invoice \#123#Please pay.)", {"S:Invoice #123", "S:Please pay."}},
      {R"(\##\#)", {"S:#", "S:#"}},
      {R"(a#\#)", {"S:a", "S:#"}},
      // A backslash before any other byte stays, so paths keep theirs.
      {R"(C:\dir\a.txt#\\srv\x)", {R"(S:C:\dir\a.txt)", R"(S:\\srv\x)"}},
      {R"(end\)", {R"(S:end\)"}},
      // The second backslash of "\\#" escapes the delimiter; the first stays.
      {R"(a\\#b)", {R"(S:a\#b)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Split(c.text), c.expected);
  }

  splitter.Escape = '#';  // an escape equal to the delimiter escapes nothing
  EXPECT_EQ(Split("a##b"), (std::vector<std::string>{"S:a", "S:", "S:b"}));
}

TEST_F(QVMTStringTest, OneEmptyPieceStandsForEveryEmptyPiece) {
  splitter.SetDelimiter("*");
  splitter.KeepText = true;
  splitter.OneEmptyPiece = true;
  struct Case {
    Bytes text;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"a**b", {"S:a", "S:", "S:b"}},
      {"**a***b * **", {"S:", "S:a", "S:b ", "S: "}},
      {std::string(100000, '*'), {"S:"}},
      {"", {"S:"}},
      {"a*b", {"S:a", "S:b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 20));
    EXPECT_EQ(Split(c.text), c.expected);
  }
}

// At the limit the last piece is the rest of the text as it stands: not cut, not unescaped.
TEST_F(QVMTStringTest, LimitKeepsTheRestUncut) {
  splitter.SetDelimiter("#");
  splitter.Escape = '\\';
  struct Case {
    std::int32_t limit;
    Bytes text;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {2, "1#2#3", {"I:1", "S:2#3"}},
      {2, R"(a#b\#c#d)", {"S:a", R"(S:b\#c#d)"}},
      {2, R"(a#b\#c)", {"S:a", R"(S:b\#c)"}},
      {3, R"(a#b\#c)", {"S:a", "S:b#c"}},
      {3, "a", {"S:a"}},
      {1, "a#b", {"S:a#b"}},
      {3, "###", {"S:", "S:", "S:#"}},
      {0, "a#b#c", {"S:a", "S:b", "S:c"}},  // 0: no limit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    splitter.Limit = c.limit;
    EXPECT_EQ(Split(c.text), c.expected);
  }
}

TEST_F(QVMTStringTest, TextComesFromTheDataPointOrTheIncomingChain) {
  splitter.SetDelimiter(",");

  // Unconnected: the first value of the incoming chain is cut and the chain advances.
  TData incoming = StrChain({"a,b", "rest"});
  Fire(MakeLink<&TQVMT_String::Split>(0, splitter), incoming);
  EXPECT_EQ(recorder.Fired.back(), (std::vector<std::string>{"S:a", "S:b"}));
  EXPECT_EQ(ToText(incoming), "rest");

  // Connected: the source's text wins.
  TQVMemory source;
  FireStr(MakeLink<&TQVMemory::Store>(0, source), "x,y,z");
  splitter.Text = MakeLink<&TQVMemory::Value>(0, source);
  EXPECT_EQ(Split("ignored"), (std::vector<std::string>{"S:x", "S:y", "S:z"}));
}

}  // namespace
}  // namespace dorvane
