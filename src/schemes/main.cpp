// The program entry: the information box for "/ih" and the help words, the versions for
// "--version", a refusal for an unknown option or a mail string that fails its checks,
// otherwise one run of the main scheme.

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/TerminalText.h"
#include "base/Version.h"
#include "batch/BatchDryRun.h"
#include "batch/BatchRun.h"
#include "mail/ExitCodes.h"
#include "mail/MailSettings.h"
#include "mailstring/MailIntake.h"
#include "mailstring/MailString.h"
#include "mailstring/MailStringCheck.h"
#include "mailstring/PasswordArguments.h"
#include "platform/ArgumentMemory.h"
#include "platform/CommandLine.h"
#include "platform/LibraryVersions.h"
#include "platform/MessageBox.h"
#include "platform/ProcessSafety.h"
#include "schemes/qvConsole_16DEA48.h"

namespace {

// The main scheme, read by what it is rather than by its generated name.
using MainScheme = dorvane::TClassConsole_16DEA48;

constexpr std::string_view kCaption = dorvane::kProgramTitle;

constexpr std::string_view kInformation =
    "Sends one e-mail through an SMTP server and shows whether it was sent.\n"
    "Usage: dorvane 'server#sender#recipients#subject#body#login#password#failure text#success "
    "text#files'\n"
    "The fields are counted from 0, the server: host or host:port, port 25 by default. A "
    "provider takes mail on port 587 (host:587, with STARTTLS) or on port 465 with TLS from "
    "the first byte (smtps://host). Recipients are separated by \",\" or \";\" and each "
    "appears in the To: header (bcc:address keeps one out of it); files are separated by \"*\". "
    "Leave login and password "
    "empty to send without logging in, or give the login and leave the password to "
    "DORVANE_PASSWORD.\n"
    "Write \\# for a \"#\" inside a field: a forgotten one moves every later field.\n"
    "DORVANE_TRACE=1 shows the dialogue with the server on standard error. "
    "DORVANE_TIMEOUT=<seconds> bounds every wait for the server (by default 60 s to 600 s, "
    "depending on the step). "
    "DORVANE_CAFILE=<file> trusts the certificates in that PEM file besides the system's.\n"
    "dorvane --batch FILE (or - for standard input) sends one mail per mail string, the "
    "strings separated by NUL bytes or one per line, over as few connections as it can.\n"
    "dorvane --dry-run 'mail string' writes the message to standard output instead of sending "
    "it, after the checks made before connecting; --dry-run --batch FILE writes each record's "
    "message after a line \"mail N: S bytes\".\n"
    "Exit codes: 0 sent, 64 wrong command line, 65 sender or recipient address unusable as typed, "
    "66 "
    "file missing, 68 no such server, 69 refused by the server (a refused sender or recipient "
    "too), 74 dry run not written, 75 try "
    "again later, 77 login refused, 78 server field or setting unusable.\n"
    "Every setting and code is in the manual page: man dorvane\n"
    "Example: dorvane 'mail.example.com#me@example.com#you@example.com#Report#See the file.###"
    "Not sent#Sent#report.txt'";

constexpr std::string_view kDryRun = "--dry-run";

// Options other programs take for a more talkative run: here the trace does that.
constexpr std::string_view kVerboseOptions[] = {"-v", "-vv", "-vvv", "--verbose", "--debug"};

bool IsHelpWord(std::string_view param) {
  return param == "--help" || param == "-h" || param == "/?";
}

// A first parameter that starts with "-" and holds no "#" is an option, not the start of a
// mail string: a server field cannot start with "-".
bool IsUnknownOption(std::string_view first) {
  return first.starts_with('-') && first.find('#') == std::string_view::npos &&
         !IsHelpWord(first) && first != "--version";
}

void PrintVersions() {
  std::string text(kCaption);
  text += '\n';
  for (const auto& library : dorvane::platform::LinkedLibraryVersions()) {
    text += library.Name + ' ' + library.Version + '\n';
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
}

// Takes the parameters the system gave (argv here, the raw command line on Windows),
// joins them into the mail string and cuts it once into intake's fields, checks them, and
// overwrites the password in the process's own argument memory: a parameter that holds
// part of it is read from a copy of our own from then on. When the string is refused or
// shows a sign of a shift, the password may lie in any field from the login on, so all of
// them are overwritten.
dorvane::MailStringVerdict TakeParams(int argc, char** argv, const dorvane::MailSettings& settings,
                                      dorvane::MailIntake& intake) {
  using namespace dorvane;
  platform::TakeProcessParams(argc, argv);
  std::vector<std::string_view> params;
  for (std::int32_t n = 1; n <= platform::ParamCount(); ++n)
    params.push_back(platform::ParamView(n));
  // "--dry-run" before the mail string is no part of it.
  const std::ptrdiff_t skipped = !params.empty() && params[0] == kDryRun ? 1 : 0;
  const std::span<const std::string_view> mailParams(params.begin() + skipped, params.end());
  Bytes joined = JoinParams(mailParams);
  const std::vector<FieldSpan> pieces = MailStringSpans(joined);
  intake.Fields = ParseMailString(joined, pieces);
  WipeText(joined);
  MailStringVerdict verdict = CheckMailString(intake.Fields, IntakeFacts(settings));
  intake.ShiftSuspected = verdict.ShiftSuspected;
  const bool shifted = !verdict.Refusal.empty() || verdict.ShiftSuspected;
  std::vector<platform::ArgumentSpan> spans =
      shifted ? ShiftedSecretSpans(mailParams, pieces) : PasswordSpans(mailParams, pieces);
  for (platform::ArgumentSpan& span : spans) {
    span.Param += static_cast<std::int32_t>(skipped);
    platform::KeepOwnCopy(span.Param);
  }
  platform::OverwriteArguments(argc, argv, spans);
  return verdict;
}

// One line of our own on standard error.
void WriteLine(std::string_view text) {
  const dorvane::Bytes line = "dorvane: " + dorvane::Printable(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// `--dry-run 'mail string'` or `--dry-run --batch FILE`: the messages written, nothing sent.
int RunDryRun(const dorvane::MailStringVerdict& verdict, dorvane::MailIntake& intake,
              dorvane::MailSettings settings, bool outputClosed) {
  using namespace dorvane;
  if (platform::ParamCount() == 3 && platform::ParamView(2) == "--batch") {
    return RunBatch(platform::ParamView(3), std::move(settings), BatchMode::kDryRun, outputClosed);
  }
  if (platform::ParamCount() < 2 || platform::ParamView(2) == "--batch") {
    WriteLine("--dry-run takes a mail string, or --batch and one file of mail strings");
    return kExitUsage;
  }
  if (!verdict.Refusal.empty()) {
    WriteLine(verdict.Refusal);
    return kExitUsage;
  }
  if (!verdict.Warning.empty()) WriteLine(verdict.Warning);
  return DryRun(intake, std::move(settings));
}

}  // namespace

int main(int argc, char** argv) {
  using namespace dorvane;
  platform::ForbidMemoryDumps();
  platform::IgnoreBrokenPipes();
  const bool outputClosed = platform::OpenClosedStandardStreams();
  // The settings are read here once and handed down to whatever runs.
  MailSettings settings = MailSettings::FromEnvironment();
  MailIntake intake;
  const MailStringVerdict verdict = TakeParams(argc, argv, settings, intake);

  const std::string_view first = platform::ParamCount() > 0 ? platform::ParamView(1) : "";
  if (first == "--batch") {
    if (platform::ParamCount() == 2)
      return RunBatch(platform::ParamView(2), std::move(settings), BatchMode::kSend, outputClosed);
    WriteLine("--batch takes one file of mail strings, or - for standard input");
    return kExitUsage;
  }
  if (first == kDryRun) return RunDryRun(verdict, intake, std::move(settings), outputClosed);
  const platform::BoxPlace place = settings.Box;
  if (platform::ParamCount() == 0) {
    platform::ShowMessageBoxAt(kInformation, kCaption, platform::kIconWarning, place);
    return kExitUsage;
  }
  if (platform::ParamCount() == 1 && IsHelpWord(first)) {
    platform::ShowMessageBoxAt(kInformation, kCaption, platform::kIconInformation, place);
    return 0;
  }
  if (platform::ParamCount() == 1 && first == "--version") {
    PrintVersions();
    return 0;
  }
  if (first == "/ih") {
    platform::ShowMessageBoxAt(kInformation, kCaption, platform::kIconInformation, place);
    return 0;
  }

  if (IsUnknownOption(first)) {
    Bytes line = "unknown option \"";
    line.append(first).append("\"; ");
    if (std::find(std::begin(kVerboseOptions), std::end(kVerboseOptions), first) !=
        std::end(kVerboseOptions)) {
      line += "DORVANE_TRACE=1 shows the dialogue with the server; ";
    }
    line += "see dorvane --help";
    WriteLine(line);
    return kExitUsage;
  }
  // A refused string shows no box: its failure text may be the password.
  if (!verdict.Refusal.empty()) {
    WriteLine(verdict.Refusal);
    return kExitUsage;
  }
  if (!verdict.Warning.empty()) WriteLine(verdict.Warning);

  auto scheme = std::make_unique<MainScheme>(std::move(settings));
  scheme->TakeFields(std::move(intake.Fields));
  scheme->ShiftSuspected = verdict.ShiftSuspected;
  TheScheme = scheme.get();
  TheScheme->MainConsole->Start();
  const int exitCode = scheme->ExitCode();
  if (const Bytes reason = scheme->FailureReason(); !reason.empty()) {
    // After the failure box, what failed in plain words, masked by the run's masks: no
    // trace needed to see it.
    WriteLine(reason);
  }
  scheme.reset();
  return exitCode;
}
