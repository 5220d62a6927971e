#include "mail/MailSubmission.h"

#include <chrono>
#include <ctime>
#include <string>

#include "base/Base64.h"
#include "base/TerminalText.h"
#include "mail/FileSizeCheck.h"
#include "mail/MailAddress.h"
#include "mail/ProxySetting.h"
#include "mime/MimeEncodings.h"
#include "platform/HostName.h"
#include "smtp/SmtpAuth.h"
#include "smtp/SmtpTls.h"

namespace dorvane {

namespace ft = failure_text;

namespace {

Bytes Joined(std::string_view a, std::string_view b) {
  Bytes text(a);
  text.append(b);
  return text;
}

SubmissionResult Failure(std::string_view failure, FailureKind kind, Bytes reason) {
  SubmissionResult result;
  result.Failure = failure;
  result.Outcome.Kind = kind;
  result.Outcome.Reason = std::move(reason);
  return result;
}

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

// A system's error text as part of a sentence: "Connection refused" becomes
// "connection refused".
Bytes InPlainWords(Bytes error) {
  if (!error.empty() && error[0] >= 'A' && error[0] <= 'Z' &&
      (error.size() < 2 || !(error[1] >= 'A' && error[1] <= 'Z'))) {
    error[0] = static_cast<char>(error[0] - 'A' + 'a');
  }
  return error;
}

Bytes WholeSeconds(std::chrono::milliseconds duration) {
  return std::to_string(std::chrono::ceil<std::chrono::seconds>(duration).count()) + " s";
}

// A server that stays silent after the connect is often a port that expects TLS from
// the first byte and waits for our handshake; not so when we spoke TLS first.
Bytes GreetingHint(const ServerAddress& server) {
  if (server.ImplicitTls || server.Port == 465) {
    return {};
  }
  return "a port that speaks TLS from the first byte needs smtps://" +
         Printable(HostAndPort(server));
}

Bytes NoGreetingReason(const Reply& greeting, const ServerAddress& server) {
  Bytes reason = "no greeting from the server within " + WholeSeconds(greeting.Limit);
  if (const Bytes hint = GreetingHint(server); !hint.empty()) {
    reason += "; " + hint;
  }
  return reason;
}

// Whether the server can take another command after this reply.
bool LeavesConnectionUsable(const Reply& last) { return last.Present() && last.Code != 421; }

// A reply that answers no command of ours: one that cannot answer the command it was
// read for, or one that came before it.
bool OutOfStep(const Reply& reply) {
  return reply.Missing == NoReply::kEarly || (reply.Present() && !reply.InStep);
}

// The command of a line as the reasons name it: "MAIL FROM", "RCPT TO", "DATA".
Bytes CommandOf(std::string_view line) { return Bytes(line.substr(0, line.find(':'))); }

// The first reply of a group that is out of step, if any.
std::optional<std::size_t> FirstOutOfStep(const std::vector<Reply>& replies) {
  for (std::size_t i = 0; i < replies.size(); ++i) {
    if (OutOfStep(replies[i])) return i;
  }
  return std::nullopt;
}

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

}  // namespace

MailSubmission::MailSubmission(MailSettings settings, SubmissionEvents& events, SecretMasks& masks)
    : Settings_(std::move(settings)),
      Events_(events),
      Masks_(masks),
      Trace_(Settings_.Trace, masks) {
  // The login comes from the caller as Credentials: no copy of DORVANE_PASSWORD stays
  // here for the whole session.
  Settings_.Password.Wipe();
  Random_.seed(static_cast<std::mt19937::result_type>(
      std::chrono::system_clock::now().time_since_epoch().count()));
  if (!Settings_.VerifyCertificates) {
    // Loud at every run, trace or not: the user must not forget it is set.
    Trace(true, Masks_)
        .Write("warning: ",
               "DORVANE_TLS_VERIFY=0: the server's certificate is not checked, so "
               "anyone on the way can pose as the server and read the mail and the login");
  }
}

MailSubmission::~MailSubmission() = default;

bool MailSubmission::IsOpen() const { return Session_ && Session_->IsOpen(); }

// Sender and recipients are checked before the server is bothered: an address that
// could carry an ESMTP parameter or a command never reaches the wire.
SubmissionResult MailSubmission::CheckEnvelope(const MailEnvelope& envelope) {
  SubmissionResult result = CheckSender(envelope.Sender);
  return result.Succeeded() ? CheckRecipients(envelope.Recipients) : result;
}

SubmissionResult MailSubmission::CheckSender(std::string_view sender) {
  if (TrimBlanksAndTabs(sender).empty()) {
    // MAIL FROM:<> is the null sender of bounces; a submission always has a sender.
    return Failure(ft::kFrom, FailureKind::kAddress, "the sender field is empty");
  }
  if (const std::string_view problem = AddressProblem(sender); !problem.empty()) {
    return Failure(ft::kFrom, FailureKind::kAddress,
                   "the sender \"" + Printable(sender) + "\" cannot be used: " + Bytes(problem));
  }
  return {};
}

SubmissionResult MailSubmission::CheckRecipients(const std::vector<Recipient>& recipients) {
  if (recipients.empty()) {
    return Failure(ft::kTo, FailureKind::kAddress, "no recipient in the To text");
  }
  for (const Recipient& recipient : recipients) {
    if (const std::string_view problem = AddressProblem(recipient.Address); !problem.empty()) {
      return Failure(ft::kTo, FailureKind::kAddress,
                     "the recipient \"" + Printable(recipient.Address) +
                         "\" cannot be used: " + Bytes(problem));
    }
  }
  return {};
}

SubmissionResult MailSubmission::OpenAttachments(std::span<MailAttachment> files) {
  for (MailAttachment& attachment : files) {
    const platform::FileOpenStatus status = attachment.File.OpenForReading(attachment.Name);
    if (status != platform::FileOpenStatus::kOpened) {
      return Failure(ft::kAttachment, FailureKind::kInput,
                     Printable(attachment.Name) + ": " + Bytes(OpenFailureReason(status)));
    }
    if (const std::string_view problem = FileSizeProblem(attachment.File); !problem.empty()) {
      return Failure(ft::kAttachment, FailureKind::kInput,
                     Printable(attachment.Name) + ": " + Bytes(problem));
    }
  }
  return {};
}

SubmissionResult MailSubmission::Open(std::string_view serverField, std::uint16_t defaultPort,
                                      const Credentials& credentials) {
  Status("Connect to server...");
  SubmissionResult result = Connect(serverField, defaultPort);
  return result.Succeeded() ? LogIn(credentials) : result;
}

SubmissionResult MailSubmission::Connect(std::string_view serverField, std::uint16_t defaultPort) {
  Session_ = std::make_unique<SmtpSession>(Settings_, Trace_);
  Session_->Watch(&Waits_);
  Secured_ = false;
  Reached_ = false;
  InsideData_ = false;
  ResetFirst_ = false;
  LastAccepted_ = false;
  DsnWarned_ = false;
  std::optional<ServerAddress> server;
  if (SubmissionResult unusable = CheckServer(serverField, defaultPort, server);
      !unusable.Succeeded()) {
    if (Settings_.Unusable.empty()) ReportCode(kCodeLookupFailed);  // the server field
    return Ended(std::move(unusable));
  }
  return Ended(Connected(*server));
}

// What stops a connection before it is tried: an unusable setting, a server field that
// names no server.
SubmissionResult MailSubmission::CheckServer(std::string_view serverField,
                                             std::uint16_t defaultPort,
                                             std::optional<ServerAddress>& server) {
  if (!Settings_.Unusable.empty()) {
    Trace_.Write("", Settings_.Unusable);
    return Failed(ft::kConnect, FailureKind::kConfig, Settings_.Unusable);
  }
  server = ParseServerAddress(Bytes(serverField), defaultPort);
  if (!server) {
    Trace_.Write("not a server address: ", serverField);
    return Failed(
        ft::kConnect, FailureKind::kConfig,
        "the server field is not a host, host:port or address: " + Printable(serverField));
  }
  return {};
}

SubmissionResult MailSubmission::Preview(std::string_view serverField, std::uint16_t defaultPort,
                                         const MailMessage& message, ByteSink& out,
                                         const std::function<void(std::uint64_t)>& sized) {
  std::optional<ServerAddress> server;
  if (SubmissionResult unusable = CheckServer(serverField, defaultPort, server);
      !unusable.Succeeded()) {
    return unusable;
  }
  const MessageHead head =
      ComposeHead(message, true, GreetingNameFor(platform::HostName(), /*localAddressLiteral=*/""));
  if (sized) {
    sized(MessageSize(head, message.Body, FileSizes(message), Settings_.Charset));
  }
  return WriteMessage(head, message, out);
}

// Connection, TLS from the first byte when the server field asks for it, greeting,
// EHLO (or HELO), then STARTTLS as the policy says.
SubmissionResult MailSubmission::Connected(const ServerAddress& server) {
  const platform::ConnectOutcome outcome = Session_->Connect(server);
  if (const auto& proxy = Session_->ProxyOutcome();
      proxy && proxy->Status != platform::SocksStatus::kConnected) {
    ReportCode(IsProxyLookupFailure(proxy->Status) ? kCodeLookupFailed : kCodeConnectFailed);
    return Failed(ft::kConnect, KindOfProxyFailure(*proxy),
                  ProxyFailureReason(*proxy, *Settings_.Proxy));
  }
  switch (outcome) {
    case platform::ConnectOutcome::kLookupFailed:
      ReportCode(kCodeLookupFailed);
      return Failed(ft::kConnect, FailureKind::kTemporary,
                    "could not find " + Printable(HostAndPort(server)) + ": " +
                        InPlainWords(Session_->ConnectFailure()));
    case platform::ConnectOutcome::kNoSuchHost:
      ReportCode(kCodeLookupFailed);
      return Failed(ft::kConnect, FailureKind::kNoHost,
                    "could not find " + Printable(HostAndPort(server)) + ": " +
                        InPlainWords(Session_->ConnectFailure()) + "; check the server name");
    case platform::ConnectOutcome::kConnectFailed:
      ReportCode(kCodeConnectFailed);
      return Failed(ft::kConnect, FailureKind::kTemporary,
                    "could not connect to " + Printable(HostAndPort(server)) + ": " +
                        InPlainWords(Session_->ConnectFailure()));
    case platform::ConnectOutcome::kConnected:
      break;
  }
  Reached_ = true;
  if (server.ImplicitTls) {
    if (SubmissionResult failed = Secure(server, ft::kConnect); !failed.Succeeded()) {
      return failed;
    }
  }
  // Only the wait for the greeting hints at smtps://: a server slow at a later step has
  // shown that it speaks plain SMTP.
  Waits_.Hint = GreetingHint(server);
  const Reply greeting = Session_->Greeting();
  Waits_.Hint.clear();
  if (!greeting.Expected) {
    if (greeting.Missing == NoReply::kTimedOut) {
      return Failed(ft::kConnect, FailureKind::kTemporary, NoGreetingReason(greeting, server));
    }
    return Refused(ft::kConnect, "the server refused the connection", greeting);
  }
  if (const Reply hello = Session_->Hello(); !hello.Expected) {
    return Refused(ft::kConnect, "the server refused our greeting", hello);
  }
  return StartTls(server);
}

// STARTTLS (RFC 3207) when the server offers it and DORVANE_TLS is not off; once it is
// sent, every fault ends the mail: there is no going back to plain text.
SubmissionResult MailSubmission::StartTls(const ServerAddress& server) {
  if (Secured_ || Settings_.Tls == TlsPolicy::kOff) {
    return {};
  }
  if (!Session_->Extensions().Has("STARTTLS")) {
    if (Settings_.Tls != TlsPolicy::kRequired) {
      return {};
    }
    const Bytes reason = "the server does not offer STARTTLS, and DORVANE_TLS=required";
    Trace_.Write("", reason);
    return Failed(ft::kStartTls, FailureKind::kPermanent, reason);
  }
  if (const Reply reply = Session_->StartTls(); !reply.Expected) {
    return Refused(ft::kStartTls, "the server refused STARTTLS", reply);
  }
  const SmtpSession::TlsUpgrade upgrade = Session_->UpgradeToTls(TlsOptionsFor(server, Settings_));
  if (upgrade.Injected) {
    const Bytes reason =
        "the server sent more after its 220 to STARTTLS, before the TLS handshake: "
        "bytes injected into the connection";
    Trace_.Write("", reason);
    return Failed(ft::kStartTls, FailureKind::kPermanent, reason);
  }
  if (!upgrade.Handshake.Succeeded()) {
    return HandshakeFailed(ft::kStartTls, upgrade.Handshake, server);
  }
  Trace_.Write("TLS: ", DescribeTlsSession(upgrade.Handshake.Facts));
  Secured_ = true;
  if (!upgrade.Hello.Expected) {
    return Refused(ft::kConnect, "the server refused our greeting over TLS", upgrade.Hello);
  }
  return {};
}

// The TLS handshake at once over the open connection; failure is the text its fault
// ends with.
SubmissionResult MailSubmission::Secure(const ServerAddress& server, std::string_view failure) {
  const TlsHandshake handshake = Session_->Secure(TlsOptionsFor(server, Settings_));
  if (!handshake.Succeeded()) {
    return HandshakeFailed(failure, handshake, server);
  }
  Trace_.Write("TLS: ", DescribeTlsSession(handshake.Facts));
  Secured_ = true;
  return {};
}

// A failed handshake, in words that name the fix where there is one.
SubmissionResult MailSubmission::HandshakeFailed(std::string_view failure,
                                                 const TlsHandshake& handshake,
                                                 const ServerAddress& server) {
  const Bytes reason =
      TlsFailureReason(handshake.Failure, handshake.Reason, handshake.Facts, server);
  Trace_.Write("TLS: ", reason);
  return Failed(failure, KindOfTlsFailure(handshake.Failure), reason);
}

SubmissionResult MailSubmission::LogIn(const Credentials& credentials) {
  return LoggingIn(credentials.Login.View(), credentials.Password.View());
}

// LOGIN, PLAIN or XOAUTH2 as chosen from the server's list.
SubmissionResult MailSubmission::LoggingIn(std::string_view login, std::string_view password) {
  if (login.empty() || password.empty()) {
    return {};
  }
  if (!IsOpen()) {
    return Ended(Failed(ft::kAuth, FailureKind::kTemporary, "no connection to log in over"));
  }
  const auto offered = OfferedMechanisms(Session_->Extensions().List());
  if (!offered && Settings_.Auth == AuthMechanism::kFromServer) {
    const Bytes reason = NoLoginOffered();
    Trace_.Write("", reason);
    return Ended(Failed(ft::kAuth, FailureKind::kPermanent, reason));
  }
  if (!Secured_ && Settings_.Tls != TlsPolicy::kOff) {
    const Bytes reason =
        "the connection is not encrypted (the server offers no STARTTLS), so the login is "
        "not sent; DORVANE_TLS=off sends it in clear";
    Trace_.Write("", reason);
    return Ended(Failed(ft::kStartTls, FailureKind::kPermanent, reason));
  }
  const auto mechanism = ChooseMechanism(Settings_.Auth, offered);
  if (!mechanism) {
    Bytes reason = "the server offers no login we use: AUTH";
    for (const Bytes& name : *offered) {
      reason += " " + Printable(name);
    }
    reason += " (LOGIN or PLAIN are used when offered; DORVANE_AUTH=xoauth2 uses XOAUTH2)";
    Trace_.Write("", reason);
    return Ended(Failed(ft::kAuth, FailureKind::kPermanent, reason));
  }
  HideCredentials(login, password);
  Status("Login...");
  switch (*mechanism) {
    case AuthMechanism::kPlain:
      return Ended(LoggedIn(Session_->AuthPlain(login, password), "PLAIN"));
    case AuthMechanism::kXoauth2:
      return Ended(LogInWithToken(login, password));
    case AuthMechanism::kFromServer:
    case AuthMechanism::kLogin:
      break;
  }
  return Ended(LogInWithLogin(login, password));
}

// Why a login cannot be made with a server whose EHLO reply has no AUTH line. The
// offers that count are those after TLS; a server seen only in clear, with STARTTLS
// offered but DORVANE_TLS=off, may offer a login once TLS runs.
Bytes MailSubmission::NoLoginOffered() const {
  if (!Secured_ && Session_->Extensions().Has("STARTTLS")) {
    return "the server offers no login before TLS (no AUTH in its reply to EHLO), and "
           "DORVANE_TLS=off keeps the STARTTLS it offers unused; without DORVANE_TLS=off the "
           "login is tried over TLS";
  }
  return "the server offers no login (no AUTH in its reply to EHLO); leave login and password "
         "empty to send without one";
}

// A server may quote what it got in any reply, during the login or long after it; none
// of what we send for the login, nor the password itself, may then reach a printed text.
// The encoded forms are made here only to be hidden, and wiped at once.
void MailSubmission::HideCredentials(std::string_view login, std::string_view password) {
  Masks_.Hide(password);
  Masks_.Hide(SecretText(Base64Encode(login)).View());
  Masks_.Hide(SecretText(Base64Encode(password)).View());
  Masks_.Hide(PlainInitialResponse(login, password).View());
  Masks_.Hide(Xoauth2InitialResponse(login, password).View());
}

// AUTH LOGIN answers the prompts as they ask: a server that asks for the password first
// gets it first and the login second, so that neither lands where servers log the other;
// prompts we cannot read get the login, then the password.
SubmissionResult MailSubmission::LogInWithLogin(std::string_view login, std::string_view password) {
  Reply prompt = Session_->AuthLogin();
  if (!prompt.Expected) {
    return Failed(ft::kAuth, KindOfAuthRefusal(prompt),
                  Refusal("the server refused AUTH LOGIN", prompt));
  }
  const bool passwordFirst = PromptOf(prompt.Text) == LoginPrompt::kPassword;
  for (const bool sendingPassword : {passwordFirst, !passwordFirst}) {
    const int expect = sendingPassword == passwordFirst ? 3 : 2;
    prompt = sendingPassword ? Session_->AuthLoginPassword(password, expect)
                             : Session_->AuthLoginUser(login, expect);
    if (!prompt.Expected) {
      return Failed(sendingPassword ? ft::kPassword : ft::kLoginData, KindOfLoginRefusal(prompt),
                    Refusal("the server refused the login", prompt));
    }
  }
  return {};
}

// XOAUTH2: the password field holds the access token. A 334 error challenge means the
// token was refused; the empty answer to it brings the final reply.
SubmissionResult MailSubmission::LogInWithToken(std::string_view login, std::string_view token) {
  const Reply reply = Session_->AuthXoauth2(login, token);
  if (reply.Code != 334) {
    return LoggedIn(reply, "XOAUTH2");
  }
  const Reply final = Session_->EndChallenge();
  return Failed(ft::kPassword, FailureKind::kCredentials,
                Refusal("the server refused the access token", final));
}

// The outcome of a login made in one command: 535 is refused credentials, anything
// else that is not 2xx a refused AUTH command.
SubmissionResult MailSubmission::LoggedIn(const Reply& reply, std::string_view mechanism) {
  if (reply.Expected) {
    return {};
  }
  if (KindOfAuthRefusal(reply) == FailureKind::kCredentials) {
    return Failed(ft::kPassword, FailureKind::kCredentials,
                  Refusal("the server refused the login", reply));
  }
  return Refused(ft::kAuth, "the server refused AUTH " + Bytes(mechanism), reply);
}

SubmissionResult MailSubmission::Send(const MailMessage& message, AfterMessage after,
                                      const MailMessage* next) {
  LastAccepted_ = false;
  Settled_ = false;
  if (!IsOpen() || InsideData_) {
    Ahead_.reset();
    SubmissionResult result =
        Failed(ft::kConnect, FailureKind::kTemporary, "no connection to send the mail over");
    result.Usable = false;
    return result;
  }
  // A "." ends the transaction whatever its reply: a message sent ahead needs no RSET.
  if (ResetFirst_ && !Ahead_) {
    if (const Reply reply = Session_->Reset(); !reply.Expected) {
      return Ended(OutOfStep(reply) ? OutOfStepBeforeDot(ft::kFrom, "RSET", reply)
                                    : Refused(ft::kFrom, "the server refused RSET", reply));
    }
  }
  SubmissionResult result = Ended(Transaction(message, after, next));
  LastAccepted_ = result.Succeeded();
  ResetFirst_ = !result.Succeeded();
  return result;
}

// The dialogue of one message, step by step: what is sent, the reply expected, the
// failure text.
SubmissionResult MailSubmission::Transaction(const MailMessage& message, AfterMessage after,
                                             const MailMessage* next) {
  LastProgress_.clear();
  if (!Ahead_ && SendsInChunks()) {
    return ChunkedTransaction(message, after);
  }
  MessageHead head;
  if (Ahead_) {
    // The envelope went out with the previous "."; its replies are read, or waiting.
    EnvelopeAhead sent = std::move(*Ahead_);
    Ahead_.reset();
    head = std::move(sent.Head);
    Boundary_ = head.Boundary;
    Status(Joined("Check MAIL From: ", message.Envelope.Sender));
    const std::vector<Reply> replies =
        sent.Replies ? std::move(*sent.Replies) : Session_->ReadGroup(sent.Group);
    if (SubmissionResult failed = JudgeEnvelope(message.Envelope, sent.Group, replies);
        !failed.Succeeded()) {
      return failed;
    }
  } else if (SubmissionResult failed = Envelope(message, head); !failed.Succeeded()) {
    return failed;
  }
  // A reply that came with the 354 answers nothing we sent: no message goes after it.
  if (const std::optional<Reply> unasked = Session_->Unasked("the message")) {
    return SaidBeforeDot(*unasked);
  }
  InsideData_ = true;
  if (SubmissionResult failed = WriteMessage(head, message, Session_->Message());
      !failed.Succeeded()) {
    return failed;
  }
  Status("Close connection");
  std::optional<EnvelopeAhead> ahead;
  if (next != nullptr && after == AfterMessage::kMore && Session_->Pipelining()) {
    ahead = PrepareAhead(*next);
  }
  const Reply reply = ahead ? Session_->EndDataThenGroup(ahead->Group)
                            : Session_->EndData(after == AfterMessage::kQuit);
  if (!Session_->DotWentOut()) {
    if (reply.Missing == NoReply::kEarly || reply.Present()) {
      return SaidBeforeDot(reply);
    }
    // A "." that could not be handed over whole (a failed or interrupted send) never
    // reached the server.
    InsideData_ = false;
    return Refused(ft::kBody, "the server refused the message", reply);
  }
  InsideData_ = false;
  if (ahead && reply.Present()) {
    Ahead_ = std::move(ahead);
  }
  return EndOfMessage(reply);
}

// The reply to the "." that went out: only a 250 in step accepts the message. Without
// a readable reply, or with one that is no answer to a ".", the server may have taken
// the message all the same.
SubmissionResult MailSubmission::EndOfMessage(const Reply& reply, std::string_view end) {
  SubmissionResult result;
  if (reply.Expected) {
    // accepted
  } else if (!reply.Present() && reply.Missing != NoReply::kInterrupted) {
    const Bytes reason = "no reply to " + Bytes(end) + " (" + DescribeMissing(reply) +
                         "); the mail may have been delivered";
    Trace_.Write("", reason);
    result = Failed(ft::kBody, FailureKind::kTemporary, reason);
  } else if (reply.Present() && !reply.InStep) {
    result = Doubtful(SaidOutOfStep(end, reply) +
                      ", which is no answer to it: its replies are out of step, so the mail may "
                      "have been delivered");
  } else {
    // A refusal in step, or a wait the user broke off: the reply's own words say which.
    result = Refused(ft::kBody, "the server refused the message", reply);
  }
  result.DotSent = true;
  return result;
}

// What the server said before the "." went out, which it then never gets: a 421 closes
// the connection, a refusal refuses the message before its end, and anything else
// answers nothing of ours. A 2xx there says the server took the message as it stood.
SubmissionResult MailSubmission::SaidBeforeDot(const Reply& reply) {
  Reply said = reply;
  said.Missing = said.Code != 0 ? NoReply::kNone : said.Missing;
  GiveUpConnection();
  if (said.Present() && said.Code == 421) {
    return Refused(ft::kBody, "the server closed the connection before the final \".\"", said);
  }
  if (said.Present() && (said.Class() == 4 || said.Class() == 5)) {
    return Refused(ft::kBody, "the server refused the message before its end", said);
  }
  if (said.Present() && said.Class() == 2) {
    return Doubtful(SaidOutOfStep("the final \".\"", reply) +
                    ": it may have taken the message as it stood, so the mail may have been "
                    "delivered");
  }
  return OutOfStepBeforeDot(ft::kBody, "the final \".\"", reply);
}

void MailSubmission::GiveUpConnection() {
  Session_->Close();
  InsideData_ = false;
  Ahead_.reset();
}

SubmissionResult MailSubmission::OutOfStepBeforeDot(std::string_view failure,
                                                    std::string_view command, const Reply& reply) {
  GiveUpConnection();
  const Bytes reason = SaidOutOfStep(command, reply) +
                       ": its replies are out of step with our commands, so the mail was not sent";
  Trace_.Write("", reason);
  SubmissionResult result = Failed(failure, FailureKind::kTemporary, reason);
  result.OutOfStep = true;
  return result;
}

SubmissionResult MailSubmission::Doubtful(const Bytes& reason) {
  GiveUpConnection();
  Trace_.Write("", reason);
  SubmissionResult result = Failed(ft::kBody, FailureKind::kTemporary, reason);
  result.DotSent = true;
  result.OutOfStep = true;
  return result;
}

// The message's header, settled before MAIL so that the message's size can be declared.
MessageHead MailSubmission::ComposeHead(const MailMessage& message, bool serverTakes8BitMime,
                                        std::string_view hostName) {
  Boundary_ = message.Multipart ? DrawBoundary(message.Body) : Bytes();
  MessageHead head;
  head.From = message.Envelope.Sender;
  // Blind recipients stay out of the header; with none other, To names no one.
  for (const Recipient& recipient : message.Envelope.Recipients) {
    if (!recipient.Blind) head.To.push_back(recipient.Address);
  }
  head.Subject = message.Envelope.Subject;
  head.Charset = Settings_.Charset;
  head.Boundary = Boundary_;
  head.Date = FormatDate(std::time(nullptr));
  head.MessageId = MakeMessageId(message.Envelope.Sender, hostName);
  head.BodyEncoding = ChooseBodyEncoding(message.Body, serverTakes8BitMime);
  return head;
}

// The head for the server of this session.
MessageHead MailSubmission::ComposeHead(const MailMessage& message) {
  return ComposeHead(message, Session_->Extensions().Has("8BITMIME"), Session_->GreetingName());
}

std::vector<AttachmentSize> MailSubmission::FileSizes(const MailMessage& message) {
  std::vector<AttachmentSize> files;
  for (const MailAttachment& attachment : message.Files) {
    files.push_back({attachment.Name, attachment.File.Size()});
  }
  return files;
}

// What MAIL FROM declares, each where the server offers its extension; what the server
// cannot take fails the send before MAIL, with the reason in the trace.
SubmissionResult MailSubmission::Declare(const MailMessage& message, const MessageHead& head,
                                         std::uint64_t size, MailParameters& parameters) {
  const ServerExtensions& server = Session_->Extensions();
  const MailEnvelope& envelope = message.Envelope;
  // The first address of the envelope, sender first, that is not ASCII.
  Bytes nonAscii = EnvelopeAddress(envelope.Sender);
  for (std::size_t i = 0; !HasBytesAbove127(nonAscii) && i < envelope.Recipients.size(); ++i) {
    nonAscii = EnvelopeAddress(envelope.Recipients[i].Address);
  }
  if (HasBytesAbove127(nonAscii)) {
    if (!server.Has("SMTPUTF8")) {
      const Bytes reason = "the address " + Printable(nonAscii) +
                           " is not ASCII and the server does not offer SMTPUTF8";
      Trace_.Write("", reason);
      return Failed(ft::kFrom, FailureKind::kPermanent, reason);
    }
    parameters.SmtpUtf8 = true;
  }
  parameters.EightBitBody = head.BodyEncoding == TransferEncoding::k8Bit;
  if (const std::optional<std::string_view> sizeParameters = server.Parameters("SIZE")) {
    parameters.Size = size;
    if (const std::optional<std::uint64_t> limit = SizeLimitOf(*sizeParameters);
        limit && size > *limit) {
      const Bytes reason = "the message is " + std::to_string(size) +
                           " bytes, over the server's limit of " + std::to_string(*limit) +
                           " bytes";
      Trace_.Write("", reason);
      return Failed(ft::kFrom, FailureKind::kPermanent, reason);
    }
  }
  return DeclareDsn(head, parameters);
}

// Delivery status notifications where the server offers DSN, the envelope id made from
// the Message-ID. Without the offer the mail goes without them, after a warning once per
// connection, unless DORVANE_DSN_REQUIRED=1 makes that a failure.
SubmissionResult MailSubmission::DeclareDsn(const MessageHead& head, MailParameters& parameters) {
  if (!Settings_.AsksForDsn()) {
    return {};
  }
  if (Session_->Extensions().Has("DSN")) {
    parameters.Return = Settings_.DsnReturn;
    parameters.EnvelopeId = EnvelopeIdOf(head.MessageId);
    parameters.Notify = Settings_.DsnNotify;
    return {};
  }
  if (Settings_.DsnRequired) {
    const Bytes reason = "the server does not offer DSN, and DORVANE_DSN_REQUIRED=1";
    Trace_.Write("", reason);
    return Failed(ft::kFrom, FailureKind::kPermanent, reason);
  }
  if (!DsnWarned_) {
    DsnWarned_ = true;
    const Bytes asked = Settings_.DsnNotify.empty() ? "DORVANE_DSN_RETURN asks"
                        : Settings_.DsnReturn.empty()
                            ? "DORVANE_DSN_NOTIFY asks"
                            : "DORVANE_DSN_NOTIFY and DORVANE_DSN_RETURN ask";
    // Loud, trace or not: the user asked for notices that will not come.
    Trace(true, Masks_)
        .Write("warning: ", "the server does not offer DSN: the mail is sent without what " +
                                asked + " for (DORVANE_DSN_REQUIRED=1 would fail it)");
  }
  return {};
}

// MAIL FROM, then one RCPT TO per recipient, each awaited; the first refusal ends the
// transaction.
SubmissionResult MailSubmission::SendEnvelope(const MailEnvelope& envelope,
                                              const MailParameters& parameters) {
  Status(Joined("Check MAIL From: ", envelope.Sender));
  const Bytes mailbox = EnvelopeAddress(envelope.Sender);
  if (const Reply reply = Session_->Mail(mailbox, FormatMailParameters(parameters));
      !reply.Expected) {
    if (OutOfStep(reply)) return OutOfStepBeforeDot(ft::kFrom, "MAIL FROM", reply);
    return Refused(ft::kFrom, "the server refused the sender " + Printable(mailbox), reply);
  }
  const Bytes rcptParameters = FormatRcptParameters(parameters);
  for (const Recipient& recipient : envelope.Recipients) {
    Status(Joined("Check RCPT To: ", recipient.Address));
    const Bytes rcpt = EnvelopeAddress(recipient.Address);
    if (const Reply reply = Session_->Rcpt(rcpt, rcptParameters); !reply.Expected) {
      if (OutOfStep(reply)) return OutOfStepBeforeDot(ft::kTo, "RCPT TO", reply);
      return RecipientRefused(envelope, rcpt, reply);
    }
  }
  return {};
}

// A refused recipient ends the transaction without the final ".": when there were
// others, the reason says that none of them got the mail either.
SubmissionResult MailSubmission::RecipientRefused(const MailEnvelope& envelope,
                                                  std::string_view rcpt, const Reply& reply) {
  SubmissionResult result =
      Refused(ft::kTo, "the server refused the recipient " + Printable(rcpt), reply);
  if (envelope.Recipients.size() > 1) {
    result.Outcome.Reason += "; nobody received the mail";
  }
  return result;
}

SubmissionResult MailSubmission::Envelope(const MailMessage& message, MessageHead& head) {
  head = ComposeHead(message);
  MailParameters declared;
  if (SubmissionResult failed =
          Declare(message, head,
                  MessageSize(head, message.Body, FileSizes(message), Settings_.Charset), declared);
      !failed.Succeeded()) {
    return failed;
  }
  if (Session_->Pipelining()) {
    Status(Joined("Check MAIL From: ", message.Envelope.Sender));
    const std::vector<SmtpSession::GroupCommand> group = EnvelopeGroup(message.Envelope, declared);
    return JudgeEnvelope(message.Envelope, group, Session_->SendGroup(group));
  }
  if (SubmissionResult failed = SendEnvelope(message.Envelope, declared); !failed.Succeeded()) {
    return failed;
  }
  Status("Send head");
  if (const Reply reply = Session_->Data(); !reply.Expected) {
    if (OutOfStep(reply)) return OutOfStepBeforeDot(ft::kHead, "DATA", reply);
    return Refused(ft::kHead, "the server refused DATA", reply);
  }
  return {};
}

// The next message's head and envelope group, when it can be declared as it stands;
// otherwise its own Send finds out why, step by step. The latest boundary stays the
// current message's.
std::optional<MailSubmission::EnvelopeAhead> MailSubmission::PrepareAhead(const MailMessage& next) {
  const Bytes boundary = Boundary_;
  EnvelopeAhead ahead;
  ahead.Head = ComposeHead(next);
  Boundary_ = boundary;
  MailParameters declared;
  if (!Declare(next, ahead.Head,
               MessageSize(ahead.Head, next.Body, FileSizes(next), Settings_.Charset), declared)
           .Succeeded()) {
    return std::nullopt;
  }
  ahead.Group = EnvelopeGroup(next.Envelope, declared);
  return ahead;
}

// MAIL FROM, every RCPT TO and DATA, for one write. DATA goes in the group because its
// reply cannot come before the recipients' replies, which saves the round trip of
// awaiting them.
std::vector<SmtpSession::GroupCommand> MailSubmission::EnvelopeGroup(
    const MailEnvelope& envelope, const MailParameters& parameters) const {
  std::vector<SmtpSession::GroupCommand> group{
      {SmtpSession::MailLine(EnvelopeAddress(envelope.Sender), FormatMailParameters(parameters)), 2,
       Settings_.Mail}};
  const Bytes rcptParameters = FormatRcptParameters(parameters);
  for (const Recipient& recipient : envelope.Recipients) {
    group.push_back({SmtpSession::RcptLine(EnvelopeAddress(recipient.Address), rcptParameters), 2,
                     Settings_.Rcpt});
  }
  group.push_back({"DATA", 3, Settings_.Data});
  return group;
}

// The replies to the envelope group, read in order: the first refusal decides as in the
// step-by-step dialogue, and the statuses fire as there, up to it. Should DATA be
// accepted although an earlier command was refused, the connection is closed without
// the final ".": the server must then discard the message, so nobody gets it.
SubmissionResult MailSubmission::JudgeEnvelope(const MailEnvelope& envelope,
                                               const std::vector<SmtpSession::GroupCommand>& group,
                                               const std::vector<Reply>& replies) {
  // The group ends with DATA, unless the message goes in BDAT chunks.
  const bool withData = group.size() > envelope.Recipients.size() + 1;
  // A reply that cannot answer its command (354 to MAIL or RCPT, 2xx to DATA) shows the
  // replies out of step: none of them can be taken for what it seems to say.
  if (const std::optional<std::size_t> off = FirstOutOfStep(replies)) {
    const std::size_t i = *off;
    const std::string_view failure = i == 0                              ? ft::kFrom
                                     : withData && i + 1 == group.size() ? ft::kHead
                                                                         : ft::kTo;
    return OutOfStepBeforeDot(failure, CommandOf(group[i].Line), replies[i]);
  }
  const Bytes mailbox = EnvelopeAddress(envelope.Sender);
  SubmissionResult result;
  if (!replies[0].Expected) {
    result = Refused(ft::kFrom, "the server refused the sender " + Printable(mailbox), replies[0]);
  }
  for (std::size_t i = 0; result.Succeeded() && i < envelope.Recipients.size(); ++i) {
    Status(Joined("Check RCPT To: ", envelope.Recipients[i].Address));
    if (const Reply& reply = replies[i + 1]; !reply.Expected) {
      result = RecipientRefused(envelope, EnvelopeAddress(envelope.Recipients[i].Address), reply);
    }
  }
  if (result.Succeeded()) {
    if (!withData) return result;
    Status("Send head");
    return replies.back().Expected ? result
                                   : Refused(ft::kHead, "the server refused DATA", replies.back());
  }
  if (withData && replies.size() == group.size() && replies.back().Class() == 3) {
    Trace_.Write("", "DATA accepted after a refusal: closing without the final \".\"");
    InsideData_ = true;  // no QUIT: it would be taken as a line of the message
  }
  return result;
}

// The message text: header, body, attachments, closing boundary. Fails when an attachment
// could not be read whole: the message must not be completed.
SubmissionResult MailSubmission::WriteMessage(const MessageHead& head, const MailMessage& message,
                                              ByteSink& out) {
  WriteHead(out, head);

  Status("Send body");
  WriteBodyPart(out, head.Boundary, Settings_.Charset, head.BodyEncoding, message.Body);
  std::uint64_t filesBefore = 0;  // the bytes of the files sent before this one
  std::uint64_t sent = 0;
  const AttachmentProgress progress = [&](const Bytes& text, std::uint64_t position) {
    sent = filesBefore + position;
    Events_.AttachmentBytesSent(sent);
    Progress(text);
  };
  for (MailAttachment& file : message.Files) {
    filesBefore = sent;
    switch (
        WriteAttachment(out, head.Boundary, file.Name, file.File, progress, Settings_.Charset)) {
      case AttachmentOutcome::kSent:
        break;
      case AttachmentOutcome::kGrown:
        Trace_.Write("the file grew after it was opened; sent as it was then: ", file.Name);
        break;
      case AttachmentOutcome::kEndedEarly:
        Trace_.Write("the file became shorter after it was opened: ", file.Name);
        return Failed(ft::kAttachment, FailureKind::kInput,
                      "the file " + Printable(file.Name) + " became shorter while it was sent");
      case AttachmentOutcome::kReadFailed:
        Trace_.Write("could not read the whole file: ", file.Name);
        return Failed(ft::kAttachment, FailureKind::kInput,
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

// Every step ends here: the server's latest text is kept, and whether the connection
// can take another command.
SubmissionResult MailSubmission::Ended(SubmissionResult result) {
  const std::optional<Reply>& last = Session_->Last();
  if (last) {
    LastReply_ = *last;
    LastReply_->Text = Masks_.Masked(last->Text);
  }
  result.ServerReached = Reached_;
  result.Usable = IsOpen() && !InsideData_ && (!last || LeavesConnectionUsable(*last));
  return result;
}

SubmissionResult MailSubmission::Settle() {
  SubmissionResult result;
  if (!LastAccepted_ || Settled_ || !IsOpen()) {
    return result;
  }
  Settled_ = true;
  if (Ahead_) {
    if (!Ahead_->Replies) {
      Ahead_->Replies = Session_->ReadGroup(Ahead_->Group);
    }
    const std::vector<Reply> replies = *Ahead_->Replies;
    if (const std::optional<std::size_t> off = FirstOutOfStep(replies)) {
      return DoubtfulAcceptance(CommandOf(Ahead_->Group[*off].Line), replies[*off]);
    }
    // The reading stops at the first reply that did not come.
    result.AheadUnanswered = replies.back().Missing == NoReply::kTimedOut;
    return result;
  }
  const Reply noop = Session_->Noop();
  if (OutOfStep(noop)) {
    return DoubtfulAcceptance("NOOP", noop);
  }
  result.Usable = IsOpen() && LeavesConnectionUsable(noop);
  return result;
}

SubmissionResult MailSubmission::DoubtfulAcceptance(std::string_view command, const Reply& reply) {
  return Doubtful(SaidOutOfStep(command, reply) +
                  " after it accepted the message: its replies are out of step, so the "
                  "acceptance may not have been for this mail; it may have been delivered");
}

bool MailSubmission::Ready() {
  if (!Session_ || InsideData_) {
    return false;
  }
  if (Ahead_ && !Ahead_->Replies && Session_->IsOpen()) {
    Ahead_->Replies = Session_->ReadGroup(Ahead_->Group);
  }
  return Session_->Idle();
}

SubmissionResult MailSubmission::Close() {
  SubmissionResult result;
  if (!Session_) {
    return result;
  }
  const bool unsettled = LastAccepted_ && !Settled_;
  if (Ahead_) {
    // The replies to an envelope sent ahead come before QUIT's; a DATA they accepted
    // leaves the server inside a message that must not be completed.
    const std::vector<Reply> replies =
        Ahead_->Replies ? *Ahead_->Replies : Session_->ReadGroup(Ahead_->Group);
    InsideData_ = replies.size() == Ahead_->Group.size() && replies.back().Class() == 3;
    if (const std::optional<std::size_t> off = FirstOutOfStep(replies); unsettled && off) {
      result = DoubtfulAcceptance(CommandOf(Ahead_->Group[*off].Line), replies[*off]);
    }
    Ahead_.reset();
  }
  std::optional<Reply> quit;
  if (!InsideData_ && IsOpen()) {
    quit = Session_->Quit();
  }
  if (unsettled && result.Succeeded() && quit && OutOfStep(*quit)) {
    result = DoubtfulAcceptance("QUIT", *quit);
  }
  Session_->Close();
  InsideData_ = false;
  result.ServerReached = Reached_;
  LastAccepted_ = false;
  Settled_ = false;
  result.Usable = false;
  return result;
}

// Every reason passes here, so that a server's text quoted in it is masked.
SubmissionResult MailSubmission::Failed(std::string_view failure, FailureKind kind,
                                        const Bytes& reason) {
  return Failure(failure, kind, Masks_.Masked(reason));
}

SubmissionResult MailSubmission::Refused(std::string_view failure, std::string_view what,
                                         const Reply& reply) {
  return Failed(failure, KindOfRefusal(reply), Refusal(what, reply));
}

Bytes MailSubmission::Refusal(std::string_view what, const Reply& reply) const {
  Reply shown = reply;
  shown.Text = Masks_.Masked(reply.Text);
  return RefusalReason(what, shown);
}

// A boundary that does not occur in the body, where a body line could end the part.
Bytes MailSubmission::DrawBoundary(std::string_view body) {
  std::uniform_int_distribution<int> numbers(0, 65535);
  Bytes boundary = BoundaryFor(static_cast<std::uint16_t>(numbers(Random_)));
  // A body that holds every number cannot hold a boundary longer than itself.
  for (int draws = 1; body.find(boundary) != std::string_view::npos; ++draws) {
    if (draws < 100) {
      boundary = BoundaryFor(static_cast<std::uint16_t>(numbers(Random_)));
    } else {
      boundary += '_';
    }
  }
  return boundary;
}

void MailSubmission::WaitReport::StillWaiting(const ReplyWait& wait) {
  if (wait.Waited < kWaitShownAfter) {
    return;
  }
  Bytes line = "waiting for " + Bytes(wait.Awaited) + ": " + std::to_string(wait.Waited.count()) +
               " s of " + WholeSeconds(wait.Limit);
  if (!Hint.empty()) {
    line += "; " + Hint;
  }
  Events_.Waiting(line);
  Shown_ = true;
}

void MailSubmission::WaitReport::WaitOver() {
  if (Shown_) {
    Shown_ = false;
    Events_.WaitOver();
  }
}

// The trace has the lookup's or each attempt's failure; the code is for the events.
void MailSubmission::ReportCode(std::int32_t code) { Events_.ConnectCode(code); }

void MailSubmission::Status(std::string_view text) {
  const Bytes shown = Masks_.Masked(text);
  Trace_.Write("status: ", shown);
  Events_.Status(shown);
}

// An attachment's progress goes out, to the events and the trace, only when its text
// changes, at a new percentage or a new file: at most about a hundred texts per file
// however large it is, where one per line would cost time and flood a trace.
void MailSubmission::Progress(const Bytes& text) {
  if (text == LastProgress_) {
    return;
  }
  LastProgress_ = text;
  Status(text);
}

}  // namespace dorvane
