// What is refused before connecting: an envelope no server should see, a listed file that
// cannot be sent, a setting or a server field that cannot be used.

#include "base/TerminalText.h"
#include "mail/FileSizeCheck.h"
#include "mail/MailSubmission.h"
#include "mail/SubmissionSteps.h"

namespace dorvane {

namespace ft = failure_text;

namespace {

// Why a listed file could not be opened, in the words of the reason line.
std::string_view OpenFailureReason(platform::FileOpenStatus status) {
  switch (status) {
    case platform::FileOpenStatus::kMissing:
      return "no such file";
    case platform::FileOpenStatus::kNotRegular:
      return "not a regular file";
    case platform::FileOpenStatus::kUnreadable:
    case platform::FileOpenStatus::kOpened:
      break;
  }
  return "not a readable file";
}

}  // namespace

// Sender and recipients are checked before the server is bothered: an address that
// could carry an ESMTP parameter or a command never reaches the wire.
SubmissionResult MailSubmission::CheckEnvelope(const MailEnvelope& envelope) {
  SubmissionResult result = CheckSender(envelope.Sender);
  return result.Succeeded() ? CheckRecipients(envelope.Recipients) : result;
}

SubmissionResult MailSubmission::CheckSender(const WrittenAddress& sender) {
  if (TrimBlanksAndTabs(sender.Text()).empty()) {
    // MAIL FROM:<> is the null sender of bounces; a submission always has a sender.
    return FailureResult(ft::kFrom, FailureKind::kAddress, "the sender field is empty");
  }
  if (!sender.Problem().empty()) {
    return FailureResult(ft::kFrom, FailureKind::kAddress,
                         "the sender \"" + Printable(sender.Text()) +
                             "\" cannot be used: " + Bytes(sender.Problem()));
  }
  return {};
}

SubmissionResult MailSubmission::CheckRecipients(const std::vector<Recipient>& recipients) {
  if (recipients.empty()) {
    return FailureResult(ft::kTo, FailureKind::kAddress, "no recipient in the To text");
  }
  for (const Recipient& recipient : recipients) {
    if (const std::string_view problem = recipient.Address.Problem(); !problem.empty()) {
      return FailureResult(ft::kTo, FailureKind::kAddress,
                           "the recipient \"" + Printable(recipient.Address.Text()) +
                               "\" cannot be used: " + Bytes(problem));
    }
  }
  return {};
}

SubmissionResult MailSubmission::OpenAttachments(std::span<MailAttachment> files) {
  for (MailAttachment& attachment : files) {
    const platform::FileOpenStatus status = attachment.File.OpenForReading(attachment.Name);
    if (status != platform::FileOpenStatus::kOpened) {
      return FailureResult(ft::kAttachment, FailureKind::kInput,
                           Printable(attachment.Name) + ": " + Bytes(OpenFailureReason(status)));
    }
    if (const std::string_view problem = FileSizeProblem(attachment.File); !problem.empty()) {
      return FailureResult(ft::kAttachment, FailureKind::kInput,
                           Printable(attachment.Name) + ": " + Bytes(problem));
    }
  }
  return {};
}

namespace steps {

SubmissionResult CheckServer(SubmissionContext& context, std::string_view serverField,
                             std::uint16_t defaultPort, std::optional<ServerAddress>& server) {
  const Bytes& unusable = context.Settings.Unusable;
  if (!unusable.empty()) {
    context.Output.Write("", unusable);
    return context.MaskedFailure(ft::kConnect, FailureKind::kConfig, unusable);
  }
  server = ParseServerAddress(Bytes(serverField), defaultPort);
  if (!server) {
    context.Output.Write("not a server address: ", serverField);
    return context.MaskedFailure(
        ft::kConnect, FailureKind::kConfig,
        "the server field is not a host, host:port or address: " + Printable(serverField));
  }
  return {};
}

}  // namespace steps

}  // namespace dorvane
