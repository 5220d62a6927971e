/*
 * Checks the console's life from Start to destruction: the startup work, the choice of input text,
 * the title and the answers to control events. TProbe stands at the receiving end of the links,
 * logging the start event or writing a prepared reply and counting it in Pulls. The fixture saves
 * and restores the signal mask, QUERY_STRING and the dispatchers, which are shared by the whole
 * process. Most tests build a console, set its properties and links, and then call Start, since
 * Start reads them. The last test presses Ctrl+C for real in child processes.
 */
#include "elements/qvConsole.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Console.h"
#include "runtime/StartupList.h"
#include "support/FdRedirect.h"
#include "support/TestValues.h"

namespace dorvane {
namespace {

using namespace std::string_literals;
using namespace dorvane::testing;

// Counts replies across the whole process and is not reset between tests. It is atomic because a
// reply to a real signal may run on another thread than the one polling in WaitForPulls.
std::atomic<int> Pulls{0};

// Input points and value points for linking the console's points in tests.
struct TProbe {
  std::vector<std::string> Log;
  std::optional<TData> Answer;  // written into the reply; none leaves the reply as it came

  void Started(TData&, std::uint16_t) { Log.push_back("OnStart"); }
  void Reply(TData& reply, std::uint16_t) {
    if (Answer) reply = *Answer;
    ++Pulls;
  }
};

class QVConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Start blocks the control signals in this thread; the test process gets them back.
    pthread_sigmask(SIG_SETMASK, nullptr, &SavedMask);
    // The text is copied before unsetenv, which may invalidate the pointer from getenv. An empty
    // optional records that the variable was not set, which differs from being set to an empty
    // text.
    if (const char* value = getenv("QUERY_STRING")) SavedQuery = value;
    unsetenv("QUERY_STRING");
  }
  void TearDown() override {
    pthread_sigmask(SIG_SETMASK, &SavedMask, nullptr);
    if (SavedQuery) {
      setenv("QUERY_STRING", SavedQuery->c_str(), 1);
    } else {
      unsetenv("QUERY_STRING");
    }
    // Two tests uninstall the dispatchers, so they are put back here for whatever runs next, even
    // if a test stopped early on a failed assertion.
    InstallDispatchers();
  }

  sigset_t SavedMask{};
  std::optional<std::string> SavedQuery;
};

TEST_F(QVConsoleTest, StartRunsTheStartupListThenFiresOnStartOnce) {
  UninstallDispatchers();
  // The flag may still be true from an earlier Start in this process. Clearing it makes the later
  // StartupDone check show that this Start set it.
  SetStartupDone(false);
  TQVConsole console;
  TProbe probe;
  console.OnStart = MakeLink<&TProbe::Started>(0, probe);
  FireNull(console.OnStart);  // before Start nothing reaches anybody
  EXPECT_TRUE(probe.Log.empty());

  AddStartup([&probe] { probe.Log.push_back("startup"); });
  console.Start();
  EXPECT_EQ(probe.Log, (std::vector<std::string>{"startup", "OnStart"}));
  EXPECT_TRUE(StartupDone());
  EXPECT_EQ(ActiveConsole(), &console);
}

TEST_F(QVConsoleTest, InputTextIsAQueryStringShorterThan2000Characters) {
  // An absent variable and an empty one are separate cases with the same result. The limit is
  // tested on both sides: 1999 characters come through whole, while 2000 give an empty text
  // instead of a shortened one.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, ""},           {"", ""},
      {"a=1&b=2", "a=1&b=2"},       {std::string(1999, 'q'), std::string(1999, 'q')},
      {std::string(2000, 'q'), ""},
  };
  for (const auto& [query, expected] : cases) {
    if (query) {
      setenv("QUERY_STRING", query->c_str(), 1);
    } else {
      unsetenv("QUERY_STRING");
    }
    TQVConsole console;
    const std::string fromFile = "not this";
    // Standard input holds a different text, so reading it by mistake would show up in
    // ConsoleInput. The redirect is confined to the inner block and thus ends before the file is
    // closed.
    std::FILE* file = FileWith(fromFile);
    {
      TFdRedirect stdinFromFile(STDIN_FILENO, fileno(file));
      console.Start();
    }
    std::fclose(file);
    EXPECT_EQ(ConsoleInput(), expected) << "length " << (query ? query->size() : 0);
  }
}

TEST_F(QVConsoleTest, InputTextIsTheWholeStandardInputWhenAskedFor) {
  setenv("QUERY_STRING", "not this", 1);
  // The s suffix keeps the embedded zero, giving 6 bytes in all. Stopping at the zero, converting
  // the line ending or treating 0xFF as end of file would each change the result.
  const std::string content = "a\0b\r\n\xFF"s;
  std::FILE* file = FileWith(content);
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  // The pipe holds 4 bytes and its write end stays open until the test ends, so reading it to end
  // of file would block forever. The expected empty text shows that Start does not take input from
  // such a pipe.
  ASSERT_EQ(write(pipeEnds[1], "data", 4), 4);
  const int empty = open("/dev/null", O_RDONLY);
  const std::pair<int, std::string> cases[] = {
      {fileno(file), content}, {empty, ""}, {pipeEnds[0], ""}};
  for (const auto& [source, expected] : cases) {
    TQVConsole console;
    console.ReadStdIn = true;
    {
      TFdRedirect stdinFromSource(STDIN_FILENO, source);
      console.Start();
    }
    EXPECT_EQ(ConsoleInput(), expected);
  }
  std::fclose(file);
  close(empty);
  close(pipeEnds[0]);
  close(pipeEnds[1]);
}

// A terminal keeps a title after the program has gone: none is set, neither through
// standard output nor standard error.
TEST_F(QVConsoleTest, TitleIsNotWrittenToATerminal) {
  TQVConsole console;
  console.Title = "Dorvane v1.3";
  // A pseudo-terminal makes the output visible to the test: bytes written to the terminal side can
  // be read at the master side. O_NOCTTY keeps it from becoming the controlling terminal of the
  // test process.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  {
    TFdRedirect stdoutToTerminal(STDOUT_FILENO, terminal);
    TFdRedirect stderrToTerminal(STDERR_FILENO, terminal);
    console.Start();
  }
  // With a timeout of 0, poll returns at once, and 0 means nothing is pending. The terminal side
  // must still be open here, because closing it first could make poll report a hang-up and return
  // 1.
  pollfd ready{master, POLLIN, 0};
  // Anything written is there once Start has returned.
  EXPECT_EQ(poll(&ready, 1, 0), 0) << "the terminal got bytes";
  close(terminal);
  close(master);
}

TEST_F(QVConsoleTest, ControlHandlerAsksThePointOfTheEvent) {
  struct TCase {
    int Event;
    TLink TQVConsole::*Linked;
    std::optional<TData> Answer;
    bool Handled;
  };
  // The handler reports true only for a non-zero reply, so -1 and the text "7" count as handled.
  // The row that links OnClose but raises Ctrl+C expects false, which shows that another event's
  // point is not asked.
  const TCase cases[] = {
      {platform::kCtrlCEvent, &TQVConsole::OnCtrlC, Int(5), true},
      {platform::kCtrlCEvent, &TQVConsole::OnCtrlC, Int(0), false},
      {platform::kCtrlCEvent, &TQVConsole::OnCtrlC, std::nullopt, false},  // reply stays NULL
      {platform::kCtrlCEvent, &TQVConsole::OnCtrlC, Str("7"), true},
      {platform::kCtrlCEvent, &TQVConsole::OnClose, Int(1), false},
      {platform::kCtrlBreakEvent, &TQVConsole::OnCtrlBreak, Int(1), true},
      {platform::kCloseEvent, &TQVConsole::OnClose, Int(-1), true},
      {3, &TQVConsole::OnCtrlC, Int(1), false},  // log-off, shut-down
  };
  for (const TCase& c : cases) {
    TQVConsole console;
    TProbe probe;
    probe.Answer = c.Answer;
    // Linked is a pointer to a member, so one loop can connect a different point of a new console
    // in each row.
    console.*c.Linked = MakeLink<&TProbe::Reply>(0, probe);
    console.Start();
    EXPECT_EQ(ConsoleCtrlHandler(c.Event), c.Handled) << "event " << c.Event;
  }
}

TEST_F(QVConsoleTest, ControlHandlerAnswersFalseBeforeDispatchAndAfterTheConsoleIsGone) {
  TProbe probe;
  probe.Answer = Int(1);
  {
    TQVConsole console;
    console.OnCtrlC = MakeLink<&TProbe::Reply>(0, probe);
    console.Start();
    EXPECT_TRUE(ConsoleCtrlHandler(platform::kCtrlCEvent));
    // The same console and probe answered true one step earlier, so the false that follows comes
    // from the missing dispatchers alone.
    UninstallDispatchers();
    EXPECT_FALSE(ConsoleCtrlHandler(platform::kCtrlCEvent));
    InstallDispatchers();
  }
  EXPECT_EQ(ActiveConsole(), nullptr);
  EXPECT_FALSE(ConsoleCtrlHandler(platform::kCtrlCEvent));
}

bool WaitForPulls(int count) {
  // Polls about once per millisecond and gives up after 10000 rounds, at least ten seconds, so a
  // lost signal yields false instead of a hang.
  for (int i = 0; i < 10000 && Pulls < count; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return Pulls >= count;
}

// Presses Ctrl+C during a run; a second press comes only after the first was answered,
// so exit code 0 means the first one was swallowed.
[[noreturn]] void RunAndPressCtrlC(std::optional<std::int32_t> answer) {
  TQVConsole console;
  TProbe probe;
  if (answer) {
    probe.Answer = Int(*answer);
    console.OnCtrlC = MakeLink<&TProbe::Reply>(0, probe);
  }
  console.Start();
  kill(getpid(), SIGINT);
  // Without a link, or with the answer 0, the process should die from the first SIGINT, at the
  // latest during this wait. With the answer 3 it survives, Pulls reaches 1 and the second press
  // follows.
  if (WaitForPulls(1)) {
    kill(getpid(), SIGINT);
    WaitForPulls(2);
  }
  // Two answered presses give exit code 0, and a timeout in either wait gives 1. _exit ends the
  // process at once, without running destructors or exit handlers.
  _exit(Pulls == 2 ? 0 : 1);
}

TEST_F(QVConsoleTest, CtrlCEndsTheRunUnlessItsPointAnswersNonZero) {
  const std::string savedStyle = GTEST_FLAG_GET(death_test_style);
  // In this style the child runs the test binary afresh, so Pulls starts at 0. A plain fork would
  // inherit the replies counted by earlier tests, and the comparison with 2 would fail.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RunAndPressCtrlC(std::nullopt), ::testing::KilledBySignal(SIGINT), "");
  EXPECT_EXIT(RunAndPressCtrlC(0), ::testing::KilledBySignal(SIGINT), "");
  EXPECT_EXIT(RunAndPressCtrlC(3), ::testing::ExitedWithCode(0), "");
  // The flag holds for the whole process, so the former style is restored for later tests.
  GTEST_FLAG_SET(death_test_style, savedStyle);
}

}  // namespace
}  // namespace dorvane
