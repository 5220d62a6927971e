#pragma once
// One mail as its mail string and the settings describe it, for the single send and for
// each record of a batch: the envelope, the login with the DORVANE_PASSWORD fallback, the
// listed files, the body and the texts of the boxes. Built from the fields of one cut of
// the string; the fields stay in the intake, the message refers to them, and they are
// wiped with it.

#include <string_view>

#include "base/SecretText.h"
#include "mail/ConnectionReuse.h"
#include "mail/MailSettings.h"
#include "mailstring/MailString.h"
#include "mailstring/MailStringCheck.h"

namespace dorvane {

struct MailIntake {
  MailIntake() = default;
  MailIntake(const MailIntake&) = delete;
  MailIntake& operator=(const MailIntake&) = delete;
  ~MailIntake();

  MailStringFields Fields;
  // The string shows a sign of a shift: a failure before the server is reached shows no
  // box text, which may be the password.
  bool ShiftSuspected = false;
  OutgoingMail Mail;  // made from Fields by Read

  // Makes Mail from Fields: the server field, the envelope with its recipients cut, the
  // body, the names of the listed files (not opened yet) and the login. A login typed
  // without a password takes passwordSetting (DORVANE_PASSWORD).
  void Read(const SecretText& passwordSetting);

  // The text of the failure box: none when the mail failed before the server was reached
  // and its string shows a sign of a shift.
  std::string_view FailureText(bool serverReached) const;
  std::string_view SuccessText() const { return Fields.Field(kSuccessTextField); }
};

// Whether a listed file opens for reading, as the check of a string asks it.
platform::FileOpenStatus ListedFileStatus(std::string_view name);

// The facts the check of a mail string takes from the settings and the file system.
MailStringFacts IntakeFacts(const MailSettings& settings);

}  // namespace dorvane
