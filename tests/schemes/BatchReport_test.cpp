// The lines and the exit code of a batch.

#include "schemes/BatchReport.h"

#include <gtest/gtest.h>

#include <vector>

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

}  // namespace
}  // namespace dorvane
