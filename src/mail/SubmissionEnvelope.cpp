// The envelope of one message: its head settled first, the one declare sequence (size,
// 8-bit body, SMTPUTF8, DSN) for the message sent now and for the one prepared ahead of
// it, then MAIL FROM, RCPT TO each and DATA, pipelined or step by step. The mailboxes
// come from the envelope as it was read: no address is parsed again here.

#include <ctime>

#include "base/TerminalText.h"
#include "mail/SubmissionSteps.h"
#include "mime/MimeEncodings.h"

namespace dorvane::steps {

namespace ft = failure_text;

namespace {

Bytes Joined(std::string_view a, std::string_view b) {
  Bytes text(a);
  text.append(b);
  return text;
}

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
    const Bytes asked = settings.DsnNotify.empty()   ? "DORVANE_DSN_RETURN asks"
                        : settings.DsnReturn.empty() ? "DORVANE_DSN_NOTIFY asks"
                                                     : "DORVANE_DSN_NOTIFY and DORVANE_DSN_RETURN ask";
    // Loud, trace or not: the user asked for notices that will not come.
    Trace(true, context.Masks)
        .Write("warning: ", "the server does not offer DSN: the mail is sent without what " +
                                asked + " for (DORVANE_DSN_REQUIRED=1 would fail it)");
  }
  return {};
}

// A refused recipient ends the transaction without the final ".": when there were
// others, the reason says that none of them got the mail either.
SubmissionResult RecipientRefused(const SubmissionContext& context, const MailEnvelope& envelope,
                                  const Recipient& recipient, const Reply& reply) {
  SubmissionResult result = context.ReplyFailure(
      ft::kTo, "the server refused the recipient " + Printable(recipient.Address.Mailbox()), reply);
  if (envelope.Recipients.size() > 1) {
    result.Reason += "; nobody received the mail";
  }
  return result;
}

SubmissionResult SenderRefused(const SubmissionContext& context, const MailEnvelope& envelope,
                               const Reply& reply) {
  return context.ReplyFailure(
      ft::kFrom, "the server refused the sender " + Printable(envelope.Sender.Mailbox()), reply);
}

// MAIL FROM, then one RCPT TO per recipient, each awaited; the first refusal ends the
// transaction. Then DATA.
SubmissionResult SendStepByStep(SubmissionContext& context, const MailEnvelope& envelope,
                                const MailParameters& parameters) {
  SmtpSession& session = *context.Session;
  context.Status(Joined("Check MAIL From: ", envelope.Sender.Text()));
  if (const Reply reply = session.Mail(envelope.Sender.Mailbox(), FormatMailParameters(parameters));
      !reply.Expected) {
    if (OutOfStep(reply)) return OutOfStepBeforeDot(context, ft::kFrom, "MAIL FROM", reply);
    return SenderRefused(context, envelope, reply);
  }
  const Bytes rcptParameters = FormatRcptParameters(parameters);
  for (const Recipient& recipient : envelope.Recipients) {
    context.Status(Joined("Check RCPT To: ", recipient.Address.Text()));
    if (const Reply reply = session.Rcpt(recipient.Address.Mailbox(), rcptParameters);
        !reply.Expected) {
      if (OutOfStep(reply)) return OutOfStepBeforeDot(context, ft::kTo, "RCPT TO", reply);
      return RecipientRefused(context, envelope, recipient, reply);
    }
  }
  context.Status("Send head");
  if (const Reply reply = session.Data(); !reply.Expected) {
    if (OutOfStep(reply)) return OutOfStepBeforeDot(context, ft::kHead, "DATA", reply);
    return context.ReplyFailure(ft::kHead, "the server refused DATA", reply);
  }
  return {};
}

// MAIL FROM, every RCPT TO and DATA, for one write. DATA goes in the group because its
// reply cannot come before the recipients' replies, which saves the round trip of
// awaiting them.
std::vector<SmtpSession::GroupCommand> EnvelopeGroup(const SubmissionContext& context,
                                                     const MailEnvelope& envelope,
                                                     const MailParameters& parameters) {
  const MailSettings& settings = context.Settings;
  std::vector<SmtpSession::GroupCommand> group{
      {SmtpSession::MailLine(envelope.Sender.Mailbox(), FormatMailParameters(parameters)), 2,
       settings.Mail}};
  const Bytes rcptParameters = FormatRcptParameters(parameters);
  for (const Recipient& recipient : envelope.Recipients) {
    group.push_back(
        {SmtpSession::RcptLine(recipient.Address.Mailbox(), rcptParameters), 2, settings.Rcpt});
  }
  group.push_back({"DATA", 3, settings.Data});
  return group;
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

SubmissionResult OpenTransaction(SubmissionContext& context, const MailMessage& message,
                                 MessageHead& head) {
  const MailEnvelope& envelope = message.Envelope;
  if (context.Ahead) {
    // The envelope went out with the previous "."; its replies are read, or waiting.
    EnvelopeAhead sent = std::move(*context.Ahead);
    context.Ahead.reset();
    head = std::move(sent.Head);
    context.Boundary = head.Boundary;
    context.Status(Joined("Check MAIL From: ", envelope.Sender.Text()));
    const std::vector<Reply> replies =
        sent.Replies ? std::move(*sent.Replies) : context.Session->ReadGroup(sent.Group);
    return JudgeEnvelope(context, envelope, sent.Group, replies);
  }
  DeclaredMessage declared;
  SubmissionResult result = DeclareMessage(context, message, declared);
  head = std::move(declared.Head);
  context.Boundary = head.Boundary;
  if (!result.Succeeded()) {
    return result;
  }
  if (!context.Session->Pipelining()) {
    return SendStepByStep(context, envelope, declared.Parameters);
  }
  context.Status(Joined("Check MAIL From: ", envelope.Sender.Text()));
  const std::vector<SmtpSession::GroupCommand> group =
      EnvelopeGroup(context, envelope, declared.Parameters);
  return JudgeEnvelope(context, envelope, group, context.Session->SendGroup(group));
}

std::optional<EnvelopeAhead> PrepareAhead(SubmissionContext& context, const MailMessage& next) {
  DeclaredMessage declared;
  if (!DeclareMessage(context, next, declared).Succeeded()) {
    return std::nullopt;
  }
  EnvelopeAhead ahead;
  ahead.Group = EnvelopeGroup(context, next.Envelope, declared.Parameters);
  ahead.Head = std::move(declared.Head);
  return ahead;
}

// The replies to the envelope group, read in order: the first refusal decides as in the
// step-by-step dialogue, and the statuses fire as there, up to it. Should DATA be
// accepted although an earlier command was refused, the connection is closed without
// the final ".": the server must then discard the message, so nobody gets it.
SubmissionResult JudgeEnvelope(SubmissionContext& context, const MailEnvelope& envelope,
                               const std::vector<SmtpSession::GroupCommand>& group,
                               const std::vector<Reply>& replies) {
  // A reply that cannot answer its command (354 to MAIL or RCPT, 2xx to DATA) shows the
  // replies out of step: none of them can be taken for what it seems to say.
  if (const std::optional<std::size_t> off = FirstOutOfStep(replies)) {
    const std::size_t i = *off;
    const std::string_view breakText = i == 0                  ? ft::kFrom
                                       : i + 1 == group.size() ? ft::kHead
                                                               : ft::kTo;
    return OutOfStepBeforeDot(context, breakText, CommandOf(group[i].Line), replies[i]);
  }
  SubmissionResult result;
  if (!replies[0].Expected) {
    result = SenderRefused(context, envelope, replies[0]);
  }
  for (std::size_t i = 0; result.Succeeded() && i < envelope.Recipients.size(); ++i) {
    const Recipient& recipient = envelope.Recipients[i];
    context.Status(Joined("Check RCPT To: ", recipient.Address.Text()));
    if (const Reply& reply = replies[i + 1]; !reply.Expected) {
      result = RecipientRefused(context, envelope, recipient, reply);
    }
  }
  if (result.Succeeded()) {
    context.Status("Send head");
    return replies.back().Expected
               ? result
               : context.ReplyFailure(ft::kHead, "the server refused DATA", replies.back());
  }
  if (replies.size() == group.size() && replies.back().Class() == 3) {
    context.Output.Write("", "DATA accepted after a refusal: closing without the final \".\"");
    context.InsideData = true;  // no QUIT: it would be taken as a line of the message
  }
  return result;
}

}  // namespace dorvane::steps
