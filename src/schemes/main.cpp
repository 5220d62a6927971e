// The program entry: the information box for "/ih", otherwise one run of the main scheme.

#include <memory>
#include <string_view>

#include "platform/CommandLine.h"
#include "platform/MessageBox.h"
#include "schemes/qvConsole_16DEA48.h"

namespace {

constexpr std::string_view kCaption = "Dorvane v1.3";

constexpr std::string_view kInformation =
    "Sends one e-mail through an SMTP server and shows whether it was sent.\n"
    "Usage: dorvane server#sender#recipients#subject#body#login#password#failure text#success "
    "text#files\n"
    "The server is host or host:port (port 25 by default). Recipients are separated by \",\" "
    "or \";\", files by \"*\"; leave login and password empty to send without logging in.\n"
    "Example: dorvane \"mail.example.com#me@example.com#you@example.com#Report#See the file.###"
    "Not sent#Sent#report.txt\"";

}  // namespace

int main(int argc, char** argv) {
  using namespace dorvane;
  platform::TakeProcessParams(argc, argv);

  if (platform::ParamStr(1) == "/ih") {
    platform::ShowMessageBox(kInformation, kCaption, platform::kIconInformation);
    return 0;
  }

  auto scheme = std::make_unique<TClassConsole_16DEA48>();
  TheScheme = scheme.get();
  TheScheme->MainConsole->Start();
  const bool sent = scheme->MailSent();
  scheme.reset();
  return sent ? 0 : 1;
}
