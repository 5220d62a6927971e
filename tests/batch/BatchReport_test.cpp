// The lines and the exit code of a batch.

#include "batch/BatchReport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "batch/BatchProgress.h"

namespace dorvane {
namespace {

TEST(BatchTally, ExitCodeAndSummary) {
  struct TCase {
    std::vector<int> Codes;
    int Exit;
    const char* Summary;
  };
  const std::vector<TCase> cases = {
      {{}, 0, "0 mails: 0 sent, 0 failed"},
      {{0}, 0, "1 mail: 1 sent, 0 failed"},
      {{0, 0, 0}, 0, "3 mails: 3 sent, 0 failed"},
      {{0, 75, 0, 75}, 75, "4 mails: 2 sent, 2 failed"},
      // The first failure that trying again cannot mend decides, wherever it comes.
      {{75, 69, 0, 77}, 69, "4 mails: 1 sent, 3 failed"},
      {{0, 64, 75, 66}, 64, "4 mails: 1 sent, 3 failed"},
  };
  for (const TCase& c : cases) {
    BatchTally tally;
    for (const int code : c.Codes) tally.Add(code);
    EXPECT_EQ(tally.ExitCode(), c.Exit) << c.Summary;
    EXPECT_EQ(tally.Summary(), c.Summary);
  }
}

TEST(BatchMailLine, KeepsItsThreeColumns) {
  EXPECT_EQ(BatchMailLine(1, 0, "Sent"), "1\t0\tMail status: Sent\n");
  EXPECT_EQ(BatchMailLine(12, 69, ""), "12\t69\tMail status\n");
  EXPECT_EQ(BatchMailLine(3, 75, "a\tb\nc\x1b[2J"), "3\t75\tMail status: a?b?c?[2J\n");
}

TEST(BatchProgress, Format) {
  EXPECT_EQ(BatchProgress::Format(37, 1000, 12.44, 0), "mail 37 of 1000, 12.4 mails/s");
  EXPECT_EQ(BatchProgress::Format(37, std::nullopt, 12.44, 0), "mail 37, 12.4 mails/s");
  EXPECT_EQ(BatchProgress::Format(1, 3, -1, 0), "mail 1 of 3");
  EXPECT_EQ(BatchProgress::Format(2, 3, 0.5, 999), "mail 2 of 3, 0.5 mails/s, 999 B of files sent");
  EXPECT_EQ(BatchProgress::Format(2, 3, 0.5, 4260000),
            "mail 2 of 3, 0.5 mails/s, 4.3 MB of files sent");
}

TEST(BatchProgress, WipesItsLineBeforeAnotherLine) {
  std::string screen;
  BatchProgress progress(true, 2);
  progress.Write = [&screen](std::string_view text) { screen += text; };
  progress.Mail(1);
  progress.WriteLine("mail 1: refused\n");
  EXPECT_EQ(screen, "\rmail 1 of 2\r" + std::string(11, ' ') + "\rmail 1: refused\n");
}

// A long wait takes the place of the progress line, cut to the terminal's width, and the
// progress line comes back when the wait is over; without a person at a terminal (or with
// DORVANE_PROGRESS=0) a wait draws nothing, even where the progress line is forced on.
TEST(BatchProgress, ShowsALongWaitInPlaceOfTheProgressWhenAskedTo) {
  std::string screen;
  std::size_t columns = 80;
  BatchProgress progress(true, 10, true);
  progress.Write = [&screen](std::string_view text) { screen += text; };
  progress.Width = [&columns] { return columns; };
  progress.Now = [] { return BatchProgress::Clock::time_point{}; };
  progress.Mail(3);
  progress.Waiting("waiting for the server's reply to DATA: 5 s of 120 s");
  columns = 30;
  progress.Waiting("waiting for the server's reply to DATA: 6 s of 120 s");
  progress.WaitOver();
  EXPECT_EQ(screen,
            "\rmail 3 of 10"
            "\rmail 3: waiting for the server's reply to DATA: 5 s of 120 s"
            "\rmail 3: waiting for the se..."
            "\r" +
                std::string(29, ' ') + "\r\rmail 3 of 10");

  std::string quiet;
  BatchProgress forcedOn(true, 10, false);
  forcedOn.Write = [&quiet](std::string_view text) { quiet += text; };
  forcedOn.Waiting("waiting for the server's greeting: 5 s of 300 s");
  forcedOn.WaitOver();
  EXPECT_EQ(quiet, "");
}

}  // namespace
}  // namespace dorvane
