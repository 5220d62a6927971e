#include "elements/qvProgressLine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/TerminalText.h"
#include "support/ProbeElements.h"
#include "support/TestValues.h"

namespace dorvane {
namespace {

using namespace dorvane::testing;
using namespace std::chrono_literals;

// A progress line over a fake terminal and a clock the test moves.
class QVProgressLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallDispatchers();
    line.Write = [this](std::string_view text) { screen += text; };
    line.IsTerminal = [this] { return terminal; };
    line.Now = [this] { return now; };
    line.Width = [this] { return columns; };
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
  std::size_t columns = 80;
  TQVProgressLine::Clock::time_point now{};
};

TEST_F(QVProgressLineTest, FormatShowsNamePercentBytesRateAndTimeLeft) {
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

// The name gives way first, down to a few characters, then parts go from the right; the
// last column stays free.
TEST_F(QVProgressLineTest, FormatFitsTheColumns) {
  const std::string name = "quarterly-report-final-version.pdf";
  struct Case {
    std::size_t Columns;
    std::string Line;
  };
  const Case cases[] = {
      {0, "quarterly-report-final-versio...   42%  4.2 MB of 10.0 MB  2.1 MB/s  0:03 left"},
      {80, "quarterly-report-final-versio...   42%  4.2 MB of 10.0 MB  2.1 MB/s  0:03 left"},
      {60, "quarterly-...   42%  4.2 MB of 10.0 MB  2.1 MB/s  0:03 left"},
      {50, "quarterly-r...   42%  4.2 MB of 10.0 MB  2.1 MB/s"},
      {40, "quarterly-r...   42%  4.2 MB of 10.0 MB"},
      {30, "quarterly-report-fin...   42%"},
      {12, "42%"},
      {3, "42"},
  };
  for (const Case& test : cases) {
    const Bytes shown = TQVProgressLine::Format(name, 4.2e6, 10e6, 2, test.Columns);
    EXPECT_EQ(shown, test.Line) << test.Columns;
    if (test.Columns > 0) {
      EXPECT_LT(Columns(shown), test.Columns) << test.Columns;
    }
  }
  // Wide characters take two columns each.
  EXPECT_EQ(TQVProgressLine::Format("\xe5\xa0\xb1\xe5\x91\x8a\xe6\x9b\xb8\xe3\x81\xae\xe6\x9c\x80"
                                    "\xe7\xb5\x82\xe7\x89\x88.pdf",
                                    4.2e6, 10e6, 2, 20),
            "\xe5\xa0\xb1\xe5\x91\x8a\xe6\x9b\xb8\xe3\x81\xae\xe6\x9c\x80...   42%");
}

TEST_F(QVProgressLineTest, FollowsTheTerminalsWidthAtEachRedraw) {
  Progress("quarterly-report-final-version.pdf...0%", 0);
  columns = 30;
  Progress("quarterly-report-final-version.pdf...50%", 5e6, 200ms);
  const std::string wide = "\rquarterly-report-final-versio...    0%  0 B of 10.0 MB";
  // The padding that covers the wider line stops at the narrower terminal's last column.
  const std::string narrow = "\rquarterly-report-fin...   50%";
  EXPECT_EQ(screen, wide + narrow);
  screen.clear();
  columns = 20;
  TData end = Null();
  line.End(end, 0);
  EXPECT_EQ(screen, "\r" + std::string(19, ' ') + "\r");
}

// After the last byte the line says the server is awaited, whatever else is reported,
// until the outcome ends it.
TEST_F(QVProgressLineTest, WaitsForTheServerAfterTheLastByte) {
  Progress("a.bin...10%", 1e6);
  Progress("a.bin...100%", 10e6, 1ms);  // drawn at once, however soon
  const std::string waiting = "\rwaiting for the server to accept the message";
  EXPECT_EQ(screen, "\ra.bin   10%  1.0 MB of 10.0 MB" + waiting);
  TData other = Str("Close connection");
  line.Show(other, 0);
  Progress("a.bin...100%", 10e6, 1s);
  EXPECT_TRUE(screen.ends_with(waiting)) << screen;
  screen.clear();
  TData outcome = Null();
  Fire(MakeLink<&TQVProgressLine::End>(0, line), outcome);
  EXPECT_EQ(screen, "\r" + std::string(waiting.size() - 1, ' ') + "\r");
  ASSERT_EQ(result.Received.size(), 1u);

  columns = 20;  // cut like any other line
  Progress("b.bin...0%", 0);
  screen.clear();
  Progress("b.bin...100%", 10e6, 1s);
  EXPECT_EQ(screen, "\rwaiting for the...");
}

// A file's "100%" comes with the piece that rounds to it, and no text follows: with at
// most half a percent of the upload left it is the last text.
TEST_F(QVProgressLineTest, KnowsTheLastTextOfTheUpload) {
  struct Case {
    Bytes Text;
    double Sent;
    bool Waiting;
  };
  const Case cases[] = {
      {"b.bin...100%", 10e6, true},
      {"b.bin...100%", 9.95e6, true},
      {"b.bin...100%", 9.9e6, false},  // another file is still to come
      {"b.bin...99%", 9.99e6, false},
  };
  for (const Case& test : cases) {
    screen.clear();
    Progress(test.Text, test.Sent, 1s);
    EXPECT_EQ(screen.find("waiting for the server") != std::string::npos, test.Waiting)
        << test.Text << " " << test.Sent;
    TData end = Null();
    line.End(end, 0);
  }
}

TEST_F(QVProgressLineTest, RedrawsAtMostOncePerIntervalAndWipesBeforeTheOutcomePasses) {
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

TEST_F(QVProgressLineTest, AnyOtherStatusEndsTheLineAndTheNextUploadDecidesAgain) {
  Progress("a.bin...0%", 0);
  TData other = Str("Close connection");
  line.Show(other, 0);
  EXPECT_TRUE(screen.ends_with("\r" + std::string(screen.find("\r", 1) - 1, ' ') + "\r")) << screen;
  screen.clear();
  total.Answer = Real(1000);  // too small to be worth a line
  Progress("b.bin...0%", 0);
  EXPECT_EQ(screen, "");
}

// A wait that the sender reports is drawn in the same place, fitted to the terminal,
// redrawn at each report and wiped when the NULL comes.
TEST_F(QVProgressLineTest, ShowsALongWaitUntilItIsOver) {
  const auto wait = [this](const TData& value) {
    TData copy = value;
    line.Wait(copy, 0);
  };
  columns = 40;
  wait(Str("waiting for the server's reply to DATA: 5 s of 120 s"));
  wait(Str("waiting for the server's reply to DATA: 6 s of 120 s"));
  EXPECT_EQ(screen,
            "\rwaiting for the server's reply to DA..."
            "\rwaiting for the server's reply to DA...");
  screen.clear();
  wait(Null());
  EXPECT_EQ(screen, "\r" + std::string(39, ' ') + "\r");
  screen.clear();
  wait(Null());  // nothing left to wipe
  EXPECT_EQ(screen, "");

  // After the last byte of an upload the wait replaces the line that says so.
  columns = 80;
  Progress("a.bin...100%", 10e6);
  wait(Str("waiting for the server to accept the message: 5 s of 600 s"));
  EXPECT_EQ(screen,
            "\rwaiting for the server to accept the message"
            "\rwaiting for the server to accept the message: 5 s of 600 s");
}

// Only a person at a terminal is told of a wait; DORVANE_PROGRESS=0 silences it too, and
// DORVANE_PROGRESS=1 does not make it a line where no terminal is.
TEST_F(QVProgressLineTest, DrawsAWaitOnlyOnATerminal) {
  struct Case {
    std::optional<bool> Forced;
    bool Terminal;
    bool Drawn;
  };
  const Case cases[] = {
      {std::nullopt, true, true},
      {std::nullopt, false, false},
      {false, true, false},
      {true, false, false},
  };
  for (const Case& test : cases) {
    line.Forced = test.Forced;
    terminal = test.Terminal;
    screen.clear();
    TData value = Str("waiting for the server's greeting: 5 s of 300 s");
    line.Wait(value, 0);
    EXPECT_EQ(!screen.empty(), test.Drawn) << test.Terminal;
    TData over = Null();
    line.Wait(over, 0);
  }
}

TEST_F(QVProgressLineTest, DrawsOnlyForALargeUploadOnATerminalUnlessForced) {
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
