/*
 * Drives a TQVMessage whose ShowBox is replaced by a lambda that records the text, caption and
 * style it is given and returns the button id held in answer. Recorders on the outputs write their
 * names into one event list, so a test sees which outputs fired and in what order. The tests cover
 * how the style is put together, where text and caption are read from, and how the output of the
 * chosen button is reached by forwarding.
 */
#include "elements/qvMessage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ProbeElements.h"
#include "support/TestValues.h"

namespace dorvane {
namespace {

using namespace dorvane::testing;

class QVMessageTest : public ::testing::Test {
 protected:
  struct TShown {
    Bytes Text;
    Bytes Caption;
    unsigned Style;
  };

  void SetUp() override {
    InstallDispatchers();
    // The views are copied because they need only be valid during the call. The lambda reads
    // answer at each show, so a test can change it in between.
    box.ShowBox = [this](std::string_view text, std::string_view caption, unsigned style) {
      shown.push_back({Bytes(text), Bytes(caption), style});
      return answer;
    };
    // Result has to be connected first: the tests read its recorder as outputs[0] and the button
    // outputs from index 1 on.
    Connect(box.OnResult, "Result");
    Connect(box.OnOK, "OK");
    Connect(box.OnCancel, "Cancel");
    Connect(box.OnAbort, "Abort");
    Connect(box.OnRetry, "Retry");
    Connect(box.OnIgnore, "Ignore");
    Connect(box.OnYes, "Yes");
    Connect(box.OnNo, "No");
  }

  // Links an output to a recorder that writes the output's name into the event log.
  void Connect(TLink& output, std::string name) {
    TRecorder& recorder = outputs.emplace_back();
    recorder.OnTake = [this, name](TData&) { events.push_back(name); };
    output = recorder.Link();
  }

  void ShowThroughLink(TData value) { Fire(MakeLink<&TQVMessage::Show>(0, box), value); }

  TQVMessage box;
  int answer = platform::kIdOk;
  std::vector<TShown> shown;
  std::vector<std::string> events;
  // The eight Connect calls in SetUp fill the reserved room exactly, so another output needs a
  // larger number here. Returning the vector keeps its capacity.
  std::vector<TRecorder> outputs = [] {
    std::vector<TRecorder> recorders;
    recorders.reserve(8);  // links point into the vector: it must not move
    return recorders;
  }();
};

TEST_F(QVMessageTest, StyleTable) {
  struct TRow {
    std::uint8_t Buttons;
    std::uint8_t Icon;
    std::uint8_t DefaultButton;
    unsigned Style;
  };
  // Buttons is mapped, not copied: 2 gives 4, 4 gives 5 and 5 gives 2. Icon counts in steps of 16
  // and DefaultButton in steps of 256, so {1, 2, 2} gives 1 + 32 + 512 = 545. Numbers past the
  // known range, as in the last two rows, add nothing.
  const std::vector<TRow> rows = {
      {0, 1, 0, 16},     {0, 4, 0, 64},      {2, 0, 1, 4 + 256}, {1, 2, 2, 1 + 32 + 512},
      {3, 3, 0, 3 + 48}, {4, 0, 0, 5},       {5, 0, 0, 2},       {0, 0, 0, 0},
      {6, 5, 3, 0},      {255, 255, 255, 0},
  };
  for (const TRow& row : rows) {
    box.Buttons = row.Buttons;
    box.Icon = row.Icon;
    box.DefaultButton = row.DefaultButton;
    shown.clear();
    ShowThroughLink(Null());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Style, row.Style)
        << int{row.Buttons} << "/" << int{row.Icon} << "/" << int{row.DefaultButton};
  }
}

TEST_F(QVMessageTest, ResultFiresThenTheButtonsOutput) {
  struct TRow {
    int Result;
    std::vector<std::string> Events;
  };
  // Ids 1 to 7 each have an output; 0 and 8 lie just outside and fire Result alone.
  const std::vector<TRow> rows = {
      {1, {"Result", "OK"}},    {2, {"Result", "Cancel"}}, {3, {"Result", "Abort"}},
      {4, {"Result", "Retry"}}, {5, {"Result", "Ignore"}}, {6, {"Result", "Yes"}},
      {7, {"Result", "No"}},    {0, {"Result"}},           {8, {"Result"}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Result);
    for (TRecorder& recorder : outputs) recorder.Received.clear();
    events.clear();
    answer = row.Result;
    ShowThroughLink(Str("text"));
    EXPECT_EQ(events, row.Events);
    ASSERT_EQ(outputs[0].Received.size(), 1u);
    EXPECT_EQ(outputs[0].Received[0].Value.Kind, kInteger);
    EXPECT_EQ(outputs[0].Received[0].Value.IntValue, row.Result);
    // Result carries the id as an integer, while a button output carries only NULL. Outputs that
    // did not fire have nothing to loop over; the events check covers those.
    for (std::size_t i = 1; i < outputs.size(); ++i) {
      for (const auto& delivery : outputs[i].Received) EXPECT_EQ(delivery.Value.Kind, kNull);
    }
  }
}

TEST_F(QVMessageTest, ButtonOutputIsForwardedAfterShowReturns) {
  answer = platform::kIdNo;
  TData value = Str("text");
  // Called without a dispatcher, so nobody follows the forward: Result has fired inside Show, but
  // No is only noted in the value as a mark and a link.
  box.Show(value, 0);
  EXPECT_EQ(events, std::vector<std::string>{"Result"});
  EXPECT_EQ(value.Kind, kNull | kForwardMark);
  EXPECT_EQ(value.ForwardLink, &box.OnNo);
}

TEST_F(QVMessageTest, TextAndCaptionSources) {
  TSource textSource;
  TSource captionSource;
  struct TRow {
    bool TextConnected;
    TData TextAnswer;
    Bytes TextProperty;
    Bytes CaptionProperty;
    TData Incoming;
    Bytes Text;
    Bytes Caption;
    std::string What;
  };
  // In the last row the three bytes e2 80 ae form one character and become one "?", just as each
  // control byte does.
  const std::vector<TRow> rows = {
      {true, Null(), "property", "Mail status", Str("in"), "", "Mail status",
       "a NULL answer: empty text"},
      {true, Int(7), "", "", Str("in"), "7", "in",
       "the answer's text; caption takes the incoming value"},
      {true, Break(), "property", "", Str("in"), "property", "in",
       "Break falls back to the property"},
      {false, Null(), "", "Mail status", Str("hi"), "hi", "Mail status", "caption property wins"},
      {false, Null(), "", "", Str("hi"), "hi", "", "a single value is read once"},
      {false, Null(), "", "", Chain({Str("t"), Str("c")}), "t", "c", "text first, caption second"},
      {false, Null(), "prop", "", Chain({Str("t"), Str("c")}), "prop", "t",
       "a text property hides incoming"},
      {false, Null(), "", "", Null(), "", "", "nothing anywhere"},
      {false, Null(), "", "", Chain({Str("a\x1b]0;x\x07\nb"), Str("c\xe2\x80\xae")}), "a?]0;x??b",
       "c?", "control and direction characters shown as \"?\""},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.What);
    box.TextPoint = row.TextConnected ? textSource.Link() : TLink{};
    textSource.Answer = row.TextAnswer;
    box.Text = row.TextProperty;
    box.Caption = row.CaptionProperty;
    shown.clear();
    ShowThroughLink(row.Incoming);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Text, row.Text);
    EXPECT_EQ(shown[0].Caption, row.Caption);
  }

  // The caption point is read as well when it is connected.
  box.TextPoint = TLink{};
  // The last row left both properties empty, so the text still comes from the incoming value and
  // only the caption from its point.
  box.CaptionPoint = captionSource.Link();
  captionSource.Answer = Str("pulled caption");
  shown.clear();
  ShowThroughLink(Str("t"));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].Caption, "pulled caption");
}

TEST_F(QVMessageTest, CaptionPropertyLeavesTheIncomingValueAlone) {
  TSource textSource;
  textSource.Answer = Str("T");
  box.TextPoint = textSource.Link();
  box.Caption = "Mail status";
  answer = 0;  // nothing forwarded, so the value is left as the reads left it
  // Text and caption both have a source of their own here, so neither read may take a value off
  // this chain.
  TData value = Chain({Str("x"), Str("y")});
  box.Show(value, 0);
  EXPECT_EQ(ChainTexts(value), (std::vector<std::string>{"x", "y"}));
}

TEST_F(QVMessageTest, WithoutABoxTheResultIsZero) {
  box.ShowBox = nullptr;
  ShowThroughLink(Str("text"));
  EXPECT_EQ(events, std::vector<std::string>{"Result"});
  EXPECT_EQ(outputs[0].Received[0].Value.IntValue, 0);
}

TEST(MessageDefaults, ShowsThroughThePlatformBox) {
  TQVMessage box;
  using TBoxFunction = int (*)(std::string_view, std::string_view, unsigned);
  // target() answers null unless the stored callable has exactly this type, so a lambda that
  // merely calls the platform function would fail here.
  const TBoxFunction* target = box.ShowBox.target<TBoxFunction>();
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(*target, &platform::ShowMessageBox);
  EXPECT_EQ(box.Style(), 0u);
}

}  // namespace
}  // namespace dorvane
