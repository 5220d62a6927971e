/*
 * Builds an outgoing mail from fields that are already cut, and gathers what the string check asks
 * from outside. Fields must be filled before Read and left unchanged while Mail is in use, because
 * the message refers to them.
 */
#include "mailstring/MailIntake.h"

#include "mail/MailAddress.h"

namespace dorvane {

MailIntake::~MailIntake() {
  for (Bytes& field : Fields.Fields) WipeText(field);
  WipeText(Fields.Rest);
}

void MailIntake::Read(const SecretText& passwordSetting) {
  Mail.Server = Fields.Field(kServerField);
  MailEnvelope& envelope = Mail.Message.Envelope;
  envelope.Sender = Fields.Field(kSenderField);
  envelope.ToText = Fields.Field(kRecipientsField);
  envelope.Recipients = CutRecipients(envelope.ToText);
  envelope.Subject = Fields.Field(kSubjectField);
  Mail.Files.clear();
  for (const std::string_view name : ListedFileNames(Fields.Field(kFilesField))) {
    Mail.Files.push_back(MailAttachment{Bytes(name), {}});
  }
  Mail.Message.Body = Fields.Field(kBodyField);
  Mail.Message.Files = Mail.Files;
  // A tenth field alone makes the mail multipart: with " * " in it Files is empty, yet Multipart
  // is true.
  Mail.Message.Multipart = Fields.Count > kFilesField;
  Mail.Login.Login = SecretText(Fields.Field(kLoginField));
  Mail.Login.Password =
      LoginPassword(Mail.Login.Login.View(), SecretText(Fields.Field(kPasswordField)),
                    SecretText(passwordSetting.View()));
}

std::string_view MailIntake::FailureText(bool serverReached) const {
  // Once the server was reached, even a suspected string shows its failure text.
  if (ShiftSuspected && !serverReached) return {};
  return Fields.Field(kFailureTextField);
}

platform::FileOpenStatus ListedFileStatus(std::string_view name) {
  platform::File file;
  return file.OpenForReading(name);
}

MailStringFacts IntakeFacts(const MailSettings& settings) {
  MailStringFacts facts;
  facts.PasswordFromEnvironment = !settings.Password.empty();
  facts.FileStatus = ListedFileStatus;
  return facts;
}

}  // namespace dorvane
