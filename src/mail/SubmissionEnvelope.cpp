// The envelope of one message, once it is declared (SubmissionDeclare.cpp): MAIL FROM,
// RCPT TO each and DATA, pipelined in one write or step by step, and the replies to a
// group sent ahead. The mailboxes come from the envelope as it was read: no address is
// parsed again here.

#include "base/TerminalText.h"
#include "mail/SubmissionSteps.h"

namespace dorvane::steps {

namespace ft = failure_text;

namespace {

Bytes Joined(std::string_view a, std::string_view b) {
  Bytes text(a);
  text.append(b);
  return text;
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

}  // namespace

// MAIL FROM, then one RCPT TO per recipient, each awaited; the first refusal ends the
// transaction. Then DATA, unless the message goes in BDAT chunks.
SubmissionResult SendStepByStep(SubmissionContext& context, const MailEnvelope& envelope,
                                const MailParameters& parameters, bool withData) {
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
  if (!withData) return {};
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
                                                     const MailParameters& parameters,
                                                     bool withData) {
  const MailSettings& settings = context.Settings;
  std::vector<SmtpSession::GroupCommand> group{
      {SmtpSession::MailLine(envelope.Sender.Mailbox(), FormatMailParameters(parameters)), 2,
       settings.Mail}};
  const Bytes rcptParameters = FormatRcptParameters(parameters);
  for (const Recipient& recipient : envelope.Recipients) {
    group.push_back(
        {SmtpSession::RcptLine(recipient.Address.Mailbox(), rcptParameters), 2, settings.Rcpt});
  }
  if (withData) group.push_back({"DATA", 3, settings.Data});
  return group;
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
    return SendStepByStep(context, envelope, declared.Parameters, true);
  }
  context.Status(Joined("Check MAIL From: ", envelope.Sender.Text()));
  const std::vector<SmtpSession::GroupCommand> group =
      EnvelopeGroup(context, envelope, declared.Parameters, true);
  return JudgeEnvelope(context, envelope, group, context.Session->SendGroup(group));
}

std::optional<EnvelopeAhead> PrepareAhead(SubmissionContext& context, const MailMessage& next) {
  DeclaredMessage declared;
  if (!DeclareMessage(context, next, declared).Succeeded()) {
    return std::nullopt;
  }
  EnvelopeAhead ahead;
  ahead.Group = EnvelopeGroup(context, next.Envelope, declared.Parameters, true);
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
  // The group ends with DATA, unless the message goes in BDAT chunks.
  const bool withData = group.size() > envelope.Recipients.size() + 1;
  // A reply that cannot answer its command (354 to MAIL or RCPT, 2xx to DATA) shows the
  // replies out of step: none of them can be taken for what it seems to say.
  if (const std::optional<std::size_t> off = FirstOutOfStep(replies)) {
    const std::size_t i = *off;
    const std::string_view breakText = i == 0                              ? ft::kFrom
                                       : withData && i + 1 == group.size() ? ft::kHead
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
    if (!withData) return result;
    context.Status("Send head");
    return replies.back().Expected
               ? result
               : context.ReplyFailure(ft::kHead, "the server refused DATA", replies.back());
  }
  if (withData && replies.size() == group.size() && replies.back().Class() == 3) {
    context.Output.Write("", "DATA accepted after a refusal: closing without the final \".\"");
    context.InsideData = true;  // no QUIT: it would be taken as a line of the message
  }
  return result;
}

}  // namespace dorvane::steps
