// The lines and the exit code of a batch.

#include "batch/BatchReport.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace dorvane
