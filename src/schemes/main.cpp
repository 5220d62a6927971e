// The program entry: the information box for "/ih" and the help words, the versions for
// "--version", otherwise one run of the main scheme.

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "base/TerminalText.h"
#include "platform/ArgumentMemory.h"
#include "platform/CommandLine.h"
#include "platform/LibraryVersions.h"
#include "platform/MessageBox.h"
#include "platform/ProcessSafety.h"
#include "schemes/BatchRun.h"
#include "schemes/ExitCodes.h"
#include "schemes/PasswordArguments.h"
#include "schemes/qvConsole_16DEA48.h"

namespace {

constexpr std::string_view kCaption = "Dorvane v1.3";

constexpr std::string_view kInformation =
    "Sends one e-mail through an SMTP server and shows whether it was sent.\n"
    "Usage: dorvane server#sender#recipients#subject#body#login#password#failure text#success "
    "text#files\n"
    "The server is host or host:port (port 25 by default). Recipients are separated by \",\" "
    "or \";\", files by \"*\"; leave login and password empty to send without logging in, or "
    "give the login and leave the password to DORVANE_PASSWORD.\n"
    "Write \\# for a \"#\" inside a field.\n"
    "Example: dorvane \"mail.example.com#me@example.com#you@example.com#Report#See the file.###"
    "Not sent#Sent#report.txt\"";

bool IsHelpWord(std::string_view param) {
  return param == "--help" || param == "-h" || param == "/?";
}

void PrintVersions() {
  std::string text(kCaption);
  text += '\n';
  for (const auto& library : dorvane::platform::LinkedLibraryVersions()) {
    text += library.Name + ' ' + library.Version + '\n';
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
}

// Takes the parameters the system gave (argv here, the raw command line on Windows) and
// overwrites the password in the process's own argument memory: a parameter that holds
// part of it is read from a copy of our own from then on.
void TakeParams(int argc, char** argv) {
  using namespace dorvane;
  platform::TakeProcessParams(argc, argv);
  std::vector<std::string_view> params;
  for (std::int32_t n = 1; n <= platform::ParamCount(); ++n)
    params.push_back(platform::ParamView(n));
  const std::vector<platform::ArgumentSpan> spans = PasswordSpans(params);
  for (const platform::ArgumentSpan& span : spans) platform::KeepOwnCopy(span.Param);
  platform::OverwriteArguments(argc, argv, spans);
}

// After the failure box, what failed in plain words: no trace needed to see it.
void WriteReasonLine(std::string_view reason) {
  const dorvane::Bytes line = "dorvane: " + dorvane::Printable(reason) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace dorvane;
  platform::ForbidMemoryDumps();
  platform::IgnoreBrokenPipes();
  TakeParams(argc, argv);

  const Bytes first = platform::ParamStr(1);
  if (first == "--batch") {
    if (platform::ParamCount() == 2) return RunBatch(platform::ParamView(2));
    WriteReasonLine("--batch takes one file of mail strings, or - for standard input");
    return kExitUsage;
  }
  if (platform::ParamCount() == 0) {
    platform::ShowMessageBox(kInformation, kCaption, platform::kIconWarning);
    return kExitUsage;
  }
  if (platform::ParamCount() == 1 && IsHelpWord(first)) {
    platform::ShowMessageBox(kInformation, kCaption, platform::kIconInformation);
    return 0;
  }
  if (platform::ParamCount() == 1 && first == "--version") {
    PrintVersions();
    return 0;
  }
  if (first == "/ih") {
    platform::ShowMessageBox(kInformation, kCaption, platform::kIconInformation);
    return 0;
  }

  auto scheme = std::make_unique<TClassConsole_16DEA48>();
  TheScheme = scheme.get();
  TheScheme->MainConsole->Start();
  const int exitCode = scheme->ExitCode();
  if (const Bytes reason = scheme->FailureReason(); !reason.empty()) {
    WriteReasonLine(reason);
  }
  scheme.reset();
  return exitCode;
}
