// The message and its end: the text through the DATA stream, the final "." (with the
// next envelope or QUIT in its write where they may go), the verdict on it, and what
// settles an acceptance or closes the connection after it. Only a 250 in step to our "."
// accepts a message; a reply that answers no command of ours makes it doubtful.

#include "base/TerminalText.h"
#include "mail/SubmissionSteps.h"

namespace dorvane::steps {

namespace ft = failure_text;

namespace {

// What the server said out of step, in words: its answer to the command, or what it sent
// before the command.
Bytes SaidOutOfStep(std::string_view command, const Reply& reply) {
  if (reply.Missing != NoReply::kEarly) {
    return "the server answered " + Bytes(command) + " with \"" + ReplyInWords(reply) + "\"";
  }
  Reply said = reply;
  said.Missing = NoReply::kNone;
  return "the server sent " + (said.Code != 0 ? "\"" + ReplyInWords(said) + "\"" : Bytes("bytes")) +
         " before " + Bytes(command);
}

// The message may have been delivered, though not as accepted: the reason says why.
SubmissionResult Doubtful(SubmissionContext& context, const Bytes& reason) {
  context.GiveUpConnection();
  context.Output.Write("", reason);
  SubmissionResult result = context.MaskedFailure(ft::kBody, FailureKind::kTemporary, reason);
  result.DotSent = true;
  result.OutOfStep = true;
  return result;
}

}  // namespace

SubmissionResult AcceptanceInDoubt(SubmissionContext& context, std::string_view command,
                                   const Reply& reply) {
  return Doubtful(context, SaidOutOfStep(command, reply) +
                               " after it accepted the message: its replies are out of step, so "
                               "the acceptance may not have been for this mail; it may have been "
                               "delivered");
}

SubmissionResult OutOfStepAfterEnd(SubmissionContext& context, std::string_view command,
                                   const Reply& reply) {
  return Doubtful(context, SaidOutOfStep(command, reply) +
                               " after the message's end went out: its replies are out of step, "
                               "so the mail may have been delivered");
}

Bytes CommandOf(std::string_view line) { return Bytes(line.substr(0, line.find(':'))); }

bool OutOfStep(const Reply& reply) {
  return reply.Missing == NoReply::kEarly || (reply.Present() && !reply.InStep);
}

std::optional<std::size_t> FirstOutOfStep(const std::vector<Reply>& replies) {
  for (std::size_t i = 0; i < replies.size(); ++i) {
    if (OutOfStep(replies[i])) return i;
  }
  return std::nullopt;
}

// What the server said before the "." went out, which it then never gets: a 421 closes
// the connection, a refusal refuses the message before its end, and anything else
// answers nothing of ours. A 2xx there says the server took the message as it stood.
SubmissionResult SaidBeforeDot(SubmissionContext& context, const Reply& reply) {
  Reply said = reply;
  said.Missing = said.Code != 0 ? NoReply::kNone : said.Missing;
  context.GiveUpConnection();
  if (said.Present() && said.Code == 421) {
    return context.ReplyFailure(ft::kBody,
                                "the server closed the connection before the final \".\"", said);
  }
  if (said.Present() && (said.Class() == 4 || said.Class() == 5)) {
    return context.ReplyFailure(ft::kBody, "the server refused the message before its end", said);
  }
  if (said.Present() && said.Class() == 2) {
    return Doubtful(context, SaidOutOfStep("the final \".\"", reply) +
                                 ": it may have taken the message as it stood, so the mail may "
                                 "have been delivered");
  }
  return OutOfStepBeforeDot(context, ft::kBody, "the final \".\"", reply);
}

// The reply to the "." that went out: only a 250 in step accepts the message. Without
// a readable reply, or with one that is no answer to a ".", the server may have taken
// the message all the same.
SubmissionResult EndOfMessageVerdict(SubmissionContext& context, const Reply& reply,
                                     std::string_view end) {
  SubmissionResult result;
  if (reply.Expected) {
    // accepted
  } else if (!reply.Present() && reply.Missing != NoReply::kInterrupted) {
    const Bytes reason = "no reply to " + Bytes(end) + " (" + DescribeMissing(reply) +
                         "); the mail may have been delivered";
    context.Output.Write("", reason);
    result = context.MaskedFailure(ft::kBody, FailureKind::kTemporary, reason);
  } else if (reply.Present() && !reply.InStep) {
    result = Doubtful(context, SaidOutOfStep(end, reply) +
                                   ", which is no answer to it: its replies are out of step, so "
                                   "the mail may have been delivered");
  } else {
    // A refusal in step, or a wait the user broke off: the reply's own words say which.
    result = context.ReplyFailure(ft::kBody, "the server refused the message", reply);
  }
  result.DotSent = true;
  return result;
}

SubmissionResult OutOfStepBeforeDot(SubmissionContext& context, std::string_view breakText,
                                    std::string_view command, const Reply& reply) {
  context.GiveUpConnection();
  const Bytes reason = SaidOutOfStep(command, reply) +
                       ": its replies are out of step with our commands, so the mail was not sent";
  context.Output.Write("", reason);
  SubmissionResult result = context.MaskedFailure(breakText, FailureKind::kTemporary, reason);
  result.OutOfStep = true;
  return result;
}

// The message text: header, body, attachments, closing boundary. Fails when an attachment
// could not be read whole: the message must not be completed.
SubmissionResult WriteMessage(SubmissionContext& context, const MessageHead& head,
                              const MailMessage& message, ByteSink& out) {
  const Bytes& charset = context.Settings.Charset;
  WriteHead(out, head);

  context.Status("Send body");
  WriteBodyPart(out, head.Boundary, charset, head.BodyEncoding, message.Body);
  std::uint64_t filesBefore = 0;  // the bytes of the files sent before this one
  std::uint64_t sent = 0;
  const AttachmentProgress progress = [&](const Bytes& text, std::uint64_t position) {
    sent = filesBefore + position;
    context.Events.AttachmentBytesSent(sent);
    context.Progress(text);
  };
  for (MailAttachment& file : message.Files) {
    filesBefore = sent;
    switch (WriteAttachment(out, head.Boundary, file.Name, file.File, progress, charset)) {
      case AttachmentOutcome::kSent:
        break;
      case AttachmentOutcome::kGrown:
        context.Output.Write("the file grew after it was opened; sent as it was then: ", file.Name);
        break;
      case AttachmentOutcome::kEndedEarly:
        context.Output.Write("the file became shorter after it was opened: ", file.Name);
        return context.MaskedFailure(
            ft::kAttachment, FailureKind::kInput,
            "the file " + Printable(file.Name) + " became shorter while it was sent");
      case AttachmentOutcome::kReadFailed:
        context.Output.Write("could not read the whole file: ", file.Name);
        return context.MaskedFailure(ft::kAttachment, FailureKind::kInput,
                                     "could not read the whole file " + Printable(file.Name));
      case AttachmentOutcome::kSinkBroken:
        // The connection is gone: the final "." gets no reply and tells why.
        return {};
    }
    file.File.Close();
  }
  if (!head.Boundary.empty()) {
    WriteClosingBoundary(out, head.Boundary);
  }
  return {};
}

SubmissionResult SendMessage(SubmissionContext& context, const MessageHead& head,
                             const MailMessage& message, AfterMessage after,
                             const MailMessage* next) {
  SmtpSession& session = *context.Session;
  // A reply that came with the 354 answers nothing we sent: no message goes after it.
  if (const std::optional<Reply> unasked = session.Unasked("the message")) {
    return SaidBeforeDot(context, *unasked);
  }
  context.InsideData = true;
  if (SubmissionResult failed = WriteMessage(context, head, message, session.Message());
      !failed.Succeeded()) {
    return failed;
  }
  context.Status("Close connection");
  std::optional<EnvelopeAhead> ahead;
  if (next != nullptr && after == AfterMessage::kMore && session.Pipelining()) {
    ahead = PrepareAhead(context, *next);
  }
  const Reply reply = ahead ? session.EndDataThenGroup(ahead->Group)
                            : session.EndData(after == AfterMessage::kQuit);
  if (!session.DotWentOut()) {
    if (reply.Missing == NoReply::kEarly || reply.Present()) {
      return SaidBeforeDot(context, reply);
    }
    // A "." that could not be handed over whole (a failed or interrupted send) never
    // reached the server.
    context.InsideData = false;
    return context.ReplyFailure(ft::kBody, "the server refused the message", reply);
  }
  context.InsideData = false;
  if (ahead && reply.Present()) {
    context.Ahead = std::move(ahead);
  }
  return EndOfMessageVerdict(context, reply, kFinalDot);
}

SubmissionResult Settle(SubmissionContext& context) {
  SubmissionResult result;
  if (!context.LastAccepted || context.Settled || !context.IsOpen()) {
    return result;
  }
  context.Settled = true;
  if (context.Ahead) {
    EnvelopeAhead& ahead = *context.Ahead;
    if (!ahead.Replies) {
      ahead.Replies = context.Session->ReadGroup(ahead.Group);
    }
    const std::vector<Reply> replies = *ahead.Replies;
    if (const std::optional<std::size_t> off = FirstOutOfStep(replies)) {
      return AcceptanceInDoubt(context, CommandOf(ahead.Group[*off].Line), replies[*off]);
    }
    // The reading stops at the first reply that did not come.
    result.AheadUnanswered = replies.back().Missing == NoReply::kTimedOut;
    return result;
  }
  const Reply noop = context.Session->Noop();
  if (OutOfStep(noop)) {
    return AcceptanceInDoubt(context, "NOOP", noop);
  }
  result.Usable = context.IsOpen() && LeavesConnectionUsable(noop);
  return result;
}

SubmissionResult Close(SubmissionContext& context) {
  SubmissionResult result;
  if (!context.Session) {
    return result;
  }
  const bool unsettled = context.LastAccepted && !context.Settled;
  if (context.Ahead) {
    // The replies to an envelope sent ahead come before QUIT's; a DATA they accepted
    // leaves the server inside a message that must not be completed.
    const EnvelopeAhead& ahead = *context.Ahead;
    const std::vector<Reply> replies =
        ahead.Replies ? *ahead.Replies : context.Session->ReadGroup(ahead.Group);
    context.InsideData = replies.size() == ahead.Group.size() && replies.back().Class() == 3;
    if (const std::optional<std::size_t> off = FirstOutOfStep(replies); unsettled && off) {
      result = AcceptanceInDoubt(context, CommandOf(ahead.Group[*off].Line), replies[*off]);
    }
    context.Ahead.reset();
  }
  std::optional<Reply> quit;
  if (!context.InsideData && context.IsOpen()) {
    quit = context.Session->Quit();
  }
  if (unsettled && result.Succeeded() && quit && OutOfStep(*quit)) {
    result = AcceptanceInDoubt(context, "QUIT", *quit);
  }
  context.Session->Close();
  context.InsideData = false;
  result.ServerReached = context.Reached;
  context.LastAccepted = false;
  context.Settled = false;
  result.Usable = false;
  return result;
}

}  // namespace dorvane::steps
