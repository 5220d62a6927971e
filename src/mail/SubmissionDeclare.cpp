// The one declare sequence of a message, for the message sent now and for the one
// prepared ahead of it: its head settled first, then what MAIL FROM declares (size, 8-bit
// body, SMTPUTF8, DSN), each where the server offers its extension.

#include <ctime>

#include "base/TerminalText.h"
#include "mail/SubmissionSteps.h"
#include "mime/MimeEncodings.h"

namespace dorvane::steps {

namespace ft = failure_text;

namespace {

// A boundary that does not occur in the body, where a body line could end the part.
Bytes DrawBoundary(std::mt19937& random, std::string_view body) {
  std::uniform_int_distribution<int> numbers(0, 65535);
  Bytes boundary = BoundaryFor(static_cast<std::uint16_t>(numbers(random)));
  // A body that holds every number cannot hold a boundary longer than itself.
  for (int draws = 1; body.find(boundary) != std::string_view::npos; ++draws) {
    if (draws < 100) {
      boundary = BoundaryFor(static_cast<std::uint16_t>(numbers(random)));
    } else {
      boundary += '_';
    }
  }
  return boundary;
}

// The first address of the envelope, sender first, that is not ASCII; empty when all are.
const Bytes* FirstNonAsciiMailbox(const MailEnvelope& envelope) {
  if (HasBytesAbove127(envelope.Sender.Mailbox())) return &envelope.Sender.Mailbox();
  for (const Recipient& recipient : envelope.Recipients) {
    if (HasBytesAbove127(recipient.Address.Mailbox())) return &recipient.Address.Mailbox();
  }
  return nullptr;
}

// A declaration the server cannot take: the send fails before MAIL, the reason traced.
SubmissionResult Undeclarable(SubmissionContext& context, const Bytes& reason) {
  context.Output.Write("", reason);
  return context.MaskedFailure(ft::kFrom, FailureKind::kPermanent, reason);
}

// Delivery status notifications where the server offers DSN, the envelope id made from
// the Message-ID. Without the offer the mail goes without them, after a warning once per
// connection, unless DORVANE_DSN_REQUIRED=1 makes that a failure.
SubmissionResult DeclareDsn(SubmissionContext& context, const MessageHead& head,
                            MailParameters& parameters) {
  const MailSettings& settings = context.Settings;
  if (!settings.AsksForDsn()) {
    return {};
  }
  if (context.Session->Extensions().Has("DSN")) {
    parameters.Return = settings.DsnReturn;
    parameters.EnvelopeId = EnvelopeIdOf(head.MessageId);
    parameters.Notify = settings.DsnNotify;
    return {};
  }
  if (settings.DsnRequired) {
    return Undeclarable(context, "the server does not offer DSN, and DORVANE_DSN_REQUIRED=1");
  }
  if (!context.DsnWarned) {
    context.DsnWarned = true;
    const Bytes asked = settings.DsnNotify.empty() ? "DORVANE_DSN_RETURN asks"
                        : settings.DsnReturn.empty()
                            ? "DORVANE_DSN_NOTIFY asks"
                            : "DORVANE_DSN_NOTIFY and DORVANE_DSN_RETURN ask";
    // Loud, trace or not: the user asked for notices that will not come.
    Trace(true, context.Masks)
        .Write("warning: ", "the server does not offer DSN: the mail is sent without what " +
                                asked + " for (DORVANE_DSN_REQUIRED=1 would fail it)");
  }
  return {};
}

}  // namespace

MessageHead ComposeHead(SubmissionContext& context, const MailMessage& message,
                        bool serverTakes8BitMime, std::string_view hostName) {
  const MailEnvelope& envelope = message.Envelope;
  MessageHead head;
  head.Boundary = message.Multipart ? DrawBoundary(context.Random, message.Body) : Bytes();
  head.From = envelope.Sender.Text();
  // Blind recipients stay out of the header; with none other, To names no one.
  for (const Recipient& recipient : envelope.Recipients) {
    if (!recipient.Blind) head.To.push_back(recipient.Address.Text());
  }
  head.Subject = envelope.Subject;
  head.Charset = context.Settings.Charset;
  head.Date = FormatDate(std::time(nullptr));
  head.MessageId = MakeMessageId(envelope.Sender.Text(), hostName);
  head.BodyEncoding = ChooseBodyEncoding(message.Body, serverTakes8BitMime);
  return head;
}

std::uint64_t MessageSizeOf(const SubmissionContext& context, const MessageHead& head,
                            const MailMessage& message) {
  std::vector<AttachmentSize> files;
  for (const MailAttachment& attachment : message.Files) {
    files.push_back({attachment.Name, attachment.File.Size()});
  }
  return MessageSize(head, message.Body, files, context.Settings.Charset);
}

// What MAIL FROM declares, each where the server offers its extension; what the server
// cannot take fails the send before MAIL, with the reason in the trace.
SubmissionResult DeclareMessage(SubmissionContext& context, const MailMessage& message,
                                DeclaredMessage& declared) {
  const ServerExtensions& server = context.Session->Extensions();
  declared.Head =
      ComposeHead(context, message, server.Has("8BITMIME"), context.Session->GreetingName());
  MailParameters& parameters = declared.Parameters;
  if (const Bytes* nonAscii = FirstNonAsciiMailbox(message.Envelope)) {
    if (!server.Has("SMTPUTF8")) {
      return Undeclarable(context, "the address " + Printable(*nonAscii) +
                                       " is not ASCII and the server does not offer SMTPUTF8");
    }
    parameters.SmtpUtf8 = true;
  }
  parameters.EightBitBody = declared.Head.BodyEncoding == TransferEncoding::k8Bit;
  if (const std::optional<std::string_view> sizeParameters = server.Parameters("SIZE")) {
    const std::uint64_t size = MessageSizeOf(context, declared.Head, message);
    parameters.Size = size;
    if (const std::optional<std::uint64_t> limit = SizeLimitOf(*sizeParameters);
        limit && size > *limit) {
      return Undeclarable(context, "the message is " + std::to_string(size) +
                                       " bytes, over the server's limit of " +
                                       std::to_string(*limit) + " bytes");
    }
  }
  return DeclareDsn(context, declared.Head, parameters);
}

}  // namespace dorvane::steps
