#include "elements/qvProgressLine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/ProbeElements.h"
#include "support/TestValues.h"

namespace dorvane {
namespace {

using namespace dorvane::testing;
using namespace std::chrono_literals;

// A progress line over a fake terminal and a clock the test moves.
class ProgressLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallDispatchers();
    line.Write = [this](std::string_view text) { screen += text; };
    line.IsTerminal = [this] { return terminal; };
    line.Now = [this] { return now; };
    line.Done = done.Link();
    line.Total = total.Link();
    line.OnEnd = result.Link();
    total.Answer = Real(10e6);
  }

  // One progress text with the bytes sent at that moment, after `later` on the clock.
  void Progress(const Bytes& text, double sent, std::chrono::milliseconds later = 0ms) {
    now += later;
    done.Answer = Real(sent);
    TData value = Str(text);
    line.Show(value, 0);
  }

  TQVProgressLine line;
  TSource done;
  TSource total;
  TRecorder result;
  std::string screen;
  bool terminal = true;
  TQVProgressLine::Clock::time_point now{};
};

TEST_F(ProgressLineTest, FormatShowsNamePercentBytesRateAndTimeLeft) {
  struct Case {
    std::string Name;
    double Done, Total, Seconds;
    std::string Line;
  };
  const Case cases[] = {
      {"report.pdf", 0, 10e6, 0, "report.pdf    0%  0 B of 10.0 MB"},
      {"report.pdf", 4.2e6, 10e6, 2, "report.pdf   42%  4.2 MB of 10.0 MB  2.1 MB/s  0:03 left"},
      {"big.iso", 1.5e9, 3e9, 750, "big.iso   50%  1.5 GB of 3.0 GB  2.0 MB/s  12:30 left"},
      {"slow.bin", 10e3, 100e6, 10, "slow.bin    0%  10.0 kB of 100.0 MB  1.0 kB/s  27:46:30 left"},
      {"done.bin", 5e6, 5e6, 1, "done.bin  100%  5.0 MB of 5.0 MB  5.0 MB/s  0:00 left"},
      // The name is masked and cut at a character, so the line stays one short line.
      {"\x1b]0;x\x07\xe2\x80\xae.pdf", 0, 2e6, 0, "?]0;x??.pdf    0%  0 B of 2.0 MB"},
      {std::string(30, 'a') + "\xd0\xb6\xd0\xb6", 0, 2e6, 0,
       std::string(29, 'a') + "...    0%  0 B of 2.0 MB"},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(TQVProgressLine::Format(test.Name, test.Done, test.Total, test.Seconds), test.Line)
        << test.Line;
  }
}

TEST_F(ProgressLineTest, RedrawsAtMostOncePerIntervalAndWipesBeforeTheOutcomePasses) {
  Progress("report.pdf...0%", 0);
  for (int percent = 1; percent <= 40; ++percent) {  // 40 texts within 80 ms: no redraw
    Progress("report.pdf..." + std::to_string(percent) + "%", percent * 1e5, 2ms);
  }
  Progress("report.pdf...41%", 4.1e6, 200ms);
  const std::string first = "\rreport.pdf    0%  0 B of 10.0 MB";
  const std::string second = "\rreport.pdf   41%  4.1 MB of 10.0 MB  14.6 MB/s  0:01 left";
  EXPECT_EQ(screen, first + second);

  screen.clear();
  TData outcome = Str("Break from ATTACHMENT");
  Fire(MakeLink<&TQVProgressLine::End>(0, line), outcome);
  EXPECT_EQ(screen, "\r" + std::string(second.size() - 1, ' ') + "\r");
  ASSERT_EQ(result.Received.size(), 1u);
  EXPECT_EQ(ToText(result.Received[0].Value), "Break from ATTACHMENT");
}

TEST_F(ProgressLineTest, AnyOtherStatusEndsTheLineAndTheNextUploadDecidesAgain) {
  Progress("a.bin...0%", 0);
  TData other = Str("Close connection");
  line.Show(other, 0);
  EXPECT_TRUE(screen.ends_with("\r" + std::string(screen.find("\r", 1) - 1, ' ') + "\r")) << screen;
  screen.clear();
  total.Answer = Real(1000);  // too small to be worth a line
  Progress("b.bin...0%", 0);
  EXPECT_EQ(screen, "");
}

TEST_F(ProgressLineTest, DrawsOnlyForALargeUploadOnATerminalUnlessForced) {
  struct Case {
    std::optional<bool> Forced;
    bool Terminal;
    double Total;
    bool Drawn;
  };
  const Case cases[] = {
      {std::nullopt, true, 10e6, true},   {std::nullopt, false, 10e6, false},
      {std::nullopt, true, 999e3, false}, {false, true, 10e6, false},
      {true, false, 1000, true},
  };
  for (const Case& test : cases) {
    line.Forced = test.Forced;
    terminal = test.Terminal;
    total.Answer = Real(test.Total);
    screen.clear();
    Progress("f.bin...0%", 0);
    EXPECT_EQ(!screen.empty(), test.Drawn)
        << (test.Forced ? (*test.Forced ? "on" : "off") : "unset") << " " << test.Terminal << " "
        << test.Total;
    TData end = Null();
    line.End(end, 0);
  }
}

}  // namespace
}  // namespace dorvane
