#include "mail/qvSMTP.h"

#include <chrono>
#include <ctime>
#include <limits>
#include <string>

#include "base/Bytes.h"
#include "base/SecretText.h"
#include "mail/FileSizeCheck.h"
#include "mail/MailAddress.h"
#include "mail/MimeComposer.h"
#include "mail/SmtpAuth.h"
#include "mail/SmtpTls.h"
#include "mail/qvCharset.h"
#include "platform/Environment.h"
#include "runtime/ArrayInterface.h"

namespace dorvane {

namespace {

// Failure texts, one per step of the dialogue.
constexpr std::string_view kBreakAttachment = "Break from ATTACHMENT";
constexpr std::string_view kBreakConnect = "Break from CONNECT";
constexpr std::string_view kBreakStartTls = "Break from STARTTLS";
constexpr std::string_view kBreakAuth = "Break from AUTH LOGIN";
constexpr std::string_view kBreakLoginData = "Break from LoginData-sending";
constexpr std::string_view kBreakPassword = "Break from Password-sending";
constexpr std::string_view kBreakFrom = "Break from FROM-sending";
constexpr std::string_view kBreakTo = "Break from TO-sending";
constexpr std::string_view kBreakHead = "Break from HEAD-sending";
constexpr std::string_view kBreakBody = "Break from BODY-sending";

// Codes on OnStatus when the connection cannot be made.
constexpr std::int32_t kCodeLookupFailed = 1;
constexpr std::int32_t kCodeConnectFailed = 2;

Bytes Joined(std::string_view a, std::string_view b) {
  Bytes text(a);
  text.append(b);
  return text;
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

// Clears a flag when the exchange ends, whichever way it ends.
class RunningFlag {
 public:
  explicit RunningFlag(bool& flag) : Flag_(flag) { Flag_ = true; }
  ~RunningFlag() { Flag_ = false; }
  RunningFlag(const RunningFlag&) = delete;
  RunningFlag& operator=(const RunningFlag&) = delete;

 private:
  bool& Flag_;
};

}  // namespace

// The names of the attachment list, without blanks at their ends; empty ones are skipped.
TQVSMTP::TAttachmentList TQVSMTP::ReadAttachmentList() {
  TAttachmentList list;
  TArrayInterface* const array = ReadArray(Attachments);
  if (array == nullptr) {
    return list;
  }
  for (std::int32_t index = 0; index < std::numeric_limits<std::int32_t>::max(); ++index) {
    TData position;
    MakeInt(position, index);
    TData item;
    if (!array->GetItem(position, item)) {
      break;
    }
    list.Listed = true;
    if (Bytes name(TrimBlanksAndTabs(ToText(item))); !name.empty()) {
      list.Files.push_back(TAttachment{std::move(name), {}});
    }
  }
  return list;
}

void TQVSMTP::Send(TData& value, std::uint16_t /*index*/) {
  if (Running_) {
    return;
  }
  const RunningFlag running(Running_);
  Accepted = false;
  Outcome = SendOutcome();
  LastProgress_.clear();
  AttachmentBytes_ = 0;
  AttachmentBytesSent_ = 0;
  Settings_ = MailSettings::FromEnvironment();
  Trace_ = Trace(Settings_.Trace);
  Secured_ = false;
  if (!Settings_.VerifyCertificates) {
    // Loud at every run, trace or not: the user must not forget it is set.
    Trace(true).Write("warning: ",
                      "DORVANE_TLS_VERIFY=0: the server's certificate is not checked, so "
                      "anyone on the way can pose as the server and read the mail and the login");
  }

  // Every listed file is opened before the server is bothered, and kept open until it is
  // sent: a mail without one of its attachments is not the mail the user asked for.
  TAttachmentList attachments = ReadAttachmentList();
  if (!OpenAttachments(attachments)) {
    EndBeforeConnecting(kBreakAttachment);
    return;
  }
  TEnvelope envelope;
  envelope.Body = ReadSharedText(value, Body, "");
  if (const std::string_view failure = ReadEnvelope(value, envelope); !failure.empty()) {
    EndBeforeConnecting(failure);
    return;
  }
  Random_.seed(static_cast<std::mt19937::result_type>(
      std::chrono::system_clock::now().time_since_epoch().count()));
  Session_ = std::make_unique<SmtpSession>(Settings_, Trace_);
  End(Exchange(value, envelope, attachments));
}

// Sender and recipients, read and checked before the server is bothered: an address
// that could carry an ESMTP parameter or a command never reaches the wire.
std::string_view TQVSMTP::ReadEnvelope(TData& incoming, TEnvelope& envelope) {
  envelope.Sender = ReadText(incoming, FromPoint, From);
  if (const std::string_view problem = AddressProblem(envelope.Sender); !problem.empty()) {
    return Fail(
        kBreakFrom, FailureKind::kAddress,
        "the sender \"" + Printable(envelope.Sender) + "\" cannot be used: " + Bytes(problem));
  }
  envelope.ToText = ReadText(incoming, ToPoint, To);
  envelope.Recipients = CutRecipients(envelope.ToText);
  if (envelope.Recipients.empty()) {
    return Fail(kBreakTo, FailureKind::kAddress, "no recipient in the To text");
  }
  for (const Bytes& recipient : envelope.Recipients) {
    if (const std::string_view problem = AddressProblem(recipient); !problem.empty()) {
      return Fail(
          kBreakTo, FailureKind::kAddress,
          "the recipient \"" + Printable(recipient) + "\" cannot be used: " + Bytes(problem));
    }
  }
  return {};
}

// A failure found before connecting: no status, no connection, the outcome at once.
void TQVSMTP::EndBeforeConnecting(std::string_view failure) {
  Trace_.Write("", Outcome.Reason);
  Trace_.Write("", failure);
  FireStr(OnResult, Bytes(failure));
}

// Every listed file is opened before the server is bothered, and what is sent later is
// read from that open file: a mail without one of its attachments is not the mail the
// user asked for, and a name that points elsewhere by then cannot change what is sent.
bool TQVSMTP::OpenAttachments(TAttachmentList& attachments) {
  for (TAttachment& attachment : attachments.Files) {
    const platform::FileOpenStatus status = attachment.File.OpenForReading(attachment.Name);
    if (status != platform::FileOpenStatus::kOpened) {
      Fail(kBreakAttachment, FailureKind::kInput,
           Printable(attachment.Name) + ": " + Bytes(OpenFailureReason(status)));
      return false;
    }
    if (const std::string_view problem = FileSizeProblem(attachment.File); !problem.empty()) {
      Fail(kBreakAttachment, FailureKind::kInput,
           Printable(attachment.Name) + ": " + Bytes(problem));
      return false;
    }
    AttachmentBytes_ += attachment.File.Size();
  }
  return true;
}

// The dialogue, step by step: what is sent, the reply expected, the failure text.
// Data points are read at the moment their step needs them, in the order Body, From,
// To, Host, Login, Password, Subject: sender and recipients are checked before
// connecting, the subject is read before MAIL, whose declarations depend on the whole
// message.
std::string_view TQVSMTP::Exchange(TData& incoming, TEnvelope& envelope,
                                   TAttachmentList& attachments) {
  const std::string_view body = envelope.Body;
  Status("Connect to server...");
  if (const std::string_view failure = Connect(ReadText(incoming, HostPoint, Host));
      !failure.empty()) {
    return failure;
  }
  if (const std::string_view failure = LogIn(incoming); !failure.empty()) {
    return failure;
  }
  envelope.Subject = ReadText(incoming, SubjectPoint, Subject);
  const TMessageHead head = ComposeHead(envelope, body, attachments.Listed);
  MailParameters declared;
  if (const std::string_view failure =
          Declare(envelope, head, MessageSizeOf(head, body, attachments), declared);
      !failure.empty()) {
    return failure;
  }
  const Bytes parameters = FormatMailParameters(declared);
  if (Session_->Pipelining() && !envelope.Recipients.empty()) {
    if (const std::string_view failure = SendEnvelopeAndData(envelope, parameters);
        !failure.empty()) {
      return failure;
    }
  } else {
    if (const std::string_view failure = SendEnvelope(envelope, parameters); !failure.empty()) {
      return failure;
    }
    Status("Send head");
    if (const Reply reply = Session_->Data(); !reply.Expected) {
      return Refused(kBreakHead, "the server refused DATA", reply);
    }
  }
  InsideData_ = true;
  if (!WriteMessage(head, body, attachments)) {
    return kBreakAttachment;
  }
  Status("Close connection");
  const Reply reply = Session_->EndData();
  // A "." refused unsent leaves the server inside the message.
  InsideData_ = reply.Missing == NoReply::kEarly;
  return reply.Expected ? std::string_view()
                        : Refused(kBreakBody, "the server refused the message", reply);
}

// Connection, TLS from the first byte when the server field asks for it, greeting,
// EHLO (or HELO), then STARTTLS as the policy says.
std::string_view TQVSMTP::Connect(const Bytes& hostText) {
  if (!Settings_.Unusable.empty()) {
    Trace_.Write("", Settings_.Unusable);
    return Fail(kBreakConnect, FailureKind::kConfig, Settings_.Unusable);
  }
  const auto server = ParseServerAddress(hostText, Port);
  if (!server) {
    Trace_.Write("not a server address: ", hostText);
    ReportCode(kCodeLookupFailed);
    return Fail(kBreakConnect, FailureKind::kConfig,
                "the server field is not a host, host:port or address: " + Printable(hostText));
  }
  switch (Session_->Connect(*server)) {
    case platform::ConnectOutcome::kLookupFailed:
      ReportCode(kCodeLookupFailed);
      return Fail(kBreakConnect, FailureKind::kTemporary,
                  "could not find " + Printable(HostAndPort(*server)) + ": " +
                      InPlainWords(Session_->Transport().ConnectFailure()));
    case platform::ConnectOutcome::kConnectFailed:
      ReportCode(kCodeConnectFailed);
      return Fail(kBreakConnect, FailureKind::kTemporary,
                  "could not connect to " + Printable(HostAndPort(*server)) + ": " +
                      InPlainWords(Session_->Transport().ConnectFailure()));
    case platform::ConnectOutcome::kConnected:
      break;
  }
  if (server->ImplicitTls) {
    if (const std::string_view failure = Secure(*server, kBreakConnect); !failure.empty()) {
      return failure;
    }
  }
  if (const Reply greeting = Session_->Greeting(); !greeting.Expected) {
    return Refused(kBreakConnect, "the server refused the connection", greeting);
  }
  if (const Reply hello = Session_->Hello(); !hello.Expected) {
    return Refused(kBreakConnect, "the server refused our greeting", hello);
  }
  return StartTls(*server);
}

// STARTTLS (RFC 3207) when the server offers it and DORVANE_TLS is not off; once it is
// sent, every fault ends the mail: there is no going back to plain text.
std::string_view TQVSMTP::StartTls(const ServerAddress& server) {
  if (Secured_ || Settings_.Tls == TlsPolicy::kOff) {
    return {};
  }
  if (!Session_->Transport().HasExtension("STARTTLS")) {
    if (Settings_.Tls != TlsPolicy::kRequired) {
      return {};
    }
    const Bytes reason = "the server does not offer STARTTLS, and DORVANE_TLS=required";
    Trace_.Write("", reason);
    return Fail(kBreakStartTls, FailureKind::kPermanent, reason);
  }
  if (const Reply reply = Session_->StartTls(); !reply.Expected) {
    return Refused(kBreakStartTls, "the server refused STARTTLS", reply);
  }
  if (Session_->InputWaiting()) {
    // Only someone on the way has a reason to put a reply there, to be read as the
    // server's after the handshake.
    const Bytes reason =
        "the server sent more after its 220 to STARTTLS, before the TLS handshake: "
        "bytes injected into the connection";
    Trace_.Write("", reason);
    Session_->Close();
    return Fail(kBreakStartTls, FailureKind::kPermanent, reason);
  }
  if (const std::string_view failure = Secure(server, kBreakStartTls); !failure.empty()) {
    return failure;
  }
  if (const Reply hello = Session_->Hello(); !hello.Expected) {
    return Refused(kBreakConnect, "the server refused our greeting over TLS", hello);
  }
  return {};
}

// The TLS handshake over the open connection; failure is the text its fault ends with.
std::string_view TQVSMTP::Secure(const ServerAddress& server, std::string_view failure) {
  const TlsHandshake handshake = Session_->Secure(TlsOptionsFor(server, Settings_));
  if (!handshake.Succeeded()) {
    Trace_.Write("TLS: ", handshake.Reason);
    return Fail(failure, KindOfTlsFailure(handshake.Failure), handshake.Reason);
  }
  Trace_.Write("TLS: ", DescribeTlsSession(handshake.Facts));
  Secured_ = true;
  return {};
}

// The login, only when both credentials are given, and never in clear unless
// DORVANE_TLS=off: LOGIN, PLAIN or XOAUTH2 as chosen from the server's list. A login
// without a password takes it from DORVANE_PASSWORD, which keeps it off the command line;
// a typed password wins. Our copies of the credentials are wiped when this step ends.
std::string_view TQVSMTP::LogIn(TData& incoming) {
  const SecretText login(ReadText(incoming, LoginPoint, Login));
  SecretText password(ReadText(incoming, PasswordPoint, Password));
  if (password.empty() && !login.empty()) {
    if (std::optional<Bytes> fromEnvironment =
            platform::ReadEnvironmentVariable("DORVANE_PASSWORD")) {
      password = SecretText(std::move(*fromEnvironment));
    }
  }
  if (login.empty() || password.empty()) {
    return {};
  }
  if (!Secured_ && Settings_.Tls != TlsPolicy::kOff) {
    const Bytes reason =
        "the connection is not encrypted (the server offers no STARTTLS), so the login is "
        "not sent; DORVANE_TLS=off sends it in clear";
    Trace_.Write("", reason);
    return Fail(kBreakStartTls, FailureKind::kPermanent, reason);
  }
  const auto offered = OfferedMechanisms(Session_->Transport().Extensions());
  const auto mechanism = ChooseMechanism(Settings_.Auth, offered);
  if (!mechanism) {
    Bytes reason = "the server offers no login we use: AUTH";
    for (const Bytes& name : *offered) {
      reason += " " + Printable(name);
    }
    reason += " (LOGIN or PLAIN are used when offered; DORVANE_AUTH=xoauth2 uses XOAUTH2)";
    Trace_.Write("", reason);
    return Fail(kBreakAuth, FailureKind::kPermanent, reason);
  }
  Status("Login...");
  switch (*mechanism) {
    case AuthMechanism::kPlain:
      return LoggedIn(Session_->AuthPlain(login.View(), password.View()), "PLAIN");
    case AuthMechanism::kXoauth2:
      return LogInWithToken(login.View(), password.View());
    case AuthMechanism::kFromServer:
    case AuthMechanism::kLogin:
      break;
  }
  if (const Reply reply = Session_->AuthLogin(); !reply.Expected) {
    return Refused(kBreakAuth, "the server refused AUTH LOGIN", reply);
  }
  if (const Reply reply = Session_->AuthLoginUser(login.View()); !reply.Expected) {
    return Fail(kBreakLoginData, KindOfLoginRefusal(reply),
                RefusalReason("the server refused the login", reply));
  }
  if (const Reply reply = Session_->AuthLoginPassword(password.View()); !reply.Expected) {
    return Fail(kBreakPassword, KindOfLoginRefusal(reply),
                RefusalReason("the server refused the login", reply));
  }
  return {};
}

// XOAUTH2: the password field holds the access token. A 334 error challenge means the
// token was refused; the empty answer to it brings the final reply.
std::string_view TQVSMTP::LogInWithToken(std::string_view login, std::string_view token) {
  const Reply reply = Session_->AuthXoauth2(login, token);
  if (reply.Code != 334) {
    return LoggedIn(reply, "XOAUTH2");
  }
  const Reply final = Session_->EndChallenge();
  return Fail(kBreakPassword, FailureKind::kCredentials,
              RefusalReason("the server refused the access token", final));
}

// The outcome of a login made in one command: 535 is refused credentials, anything
// else that is not 2xx a refused AUTH command.
std::string_view TQVSMTP::LoggedIn(const Reply& reply, std::string_view mechanism) {
  if (reply.Expected) {
    return {};
  }
  if (reply.Code == 535) {
    return Fail(kBreakPassword, FailureKind::kCredentials,
                RefusalReason("the server refused the login", reply));
  }
  return Refused(kBreakAuth, "the server refused AUTH " + Bytes(mechanism), reply);
}

// The message's header, settled before MAIL so that the message's size can be declared.
TMessageHead TQVSMTP::ComposeHead(const TEnvelope& envelope, std::string_view body,
                                  bool multipart) {
  Boundary = multipart ? DrawBoundary(body) : Bytes();
  TMessageHead head;
  head.From = envelope.Sender;
  head.To = envelope.Recipients;
  head.Subject = envelope.Subject;
  head.Charset = Settings_.Charset;
  head.Boundary = Boundary;
  head.Date = FormatDate(std::time(nullptr));
  head.MessageId = MakeMessageId(envelope.Sender, Session_->GreetingName());
  head.BodyEncoding = ChooseBodyEncoding(body, Session_->Transport().HasExtension("8BITMIME"));
  return head;
}

// The bytes the message will take between DATA and the final ".", the files at their
// size when opened (which is what is sent of them).
std::uint64_t TQVSMTP::MessageSizeOf(const TMessageHead& head, std::string_view body,
                                     const TAttachmentList& attachments) const {
  std::vector<TAttachmentSize> files;
  for (const TAttachment& attachment : attachments.Files) {
    files.push_back({attachment.Name, attachment.File.Size()});
  }
  return MessageSize(head, body, files, Settings_.Charset);
}

// What MAIL FROM declares, each where the server offers its extension; what the server
// cannot take fails the send before MAIL, with the reason in the trace.
std::string_view TQVSMTP::Declare(const TEnvelope& envelope, const TMessageHead& head,
                                  std::uint64_t size, MailParameters& parameters) {
  const SmtpTransport& server = Session_->Transport();
  // The first address of the envelope, sender first, that is not ASCII.
  Bytes nonAscii = EnvelopeAddress(envelope.Sender);
  for (std::size_t i = 0; !HasBytesAbove127(nonAscii) && i < envelope.Recipients.size(); ++i) {
    nonAscii = EnvelopeAddress(envelope.Recipients[i]);
  }
  if (HasBytesAbove127(nonAscii)) {
    if (!server.HasExtension("SMTPUTF8")) {
      const Bytes reason = "the address " + Printable(nonAscii) +
                           " is not ASCII and the server does not offer SMTPUTF8";
      Trace_.Write("", reason);
      return Fail(kBreakFrom, FailureKind::kPermanent, reason);
    }
    parameters.SmtpUtf8 = true;
  }
  parameters.EightBitBody = head.BodyEncoding == TBodyEncoding::k8Bit;
  if (const std::optional<std::string_view> sizeParameters = server.ExtensionParameters("SIZE")) {
    parameters.Size = size;
    if (const std::optional<std::uint64_t> limit = SizeLimitOf(*sizeParameters);
        limit && size > *limit) {
      const Bytes reason = "the message is " + std::to_string(size) +
                           " bytes, over the server's limit of " + std::to_string(*limit) +
                           " bytes";
      Trace_.Write("", reason);
      return Fail(kBreakFrom, FailureKind::kPermanent, reason);
    }
  }
  return {};
}

// MAIL FROM, then one RCPT TO per recipient, each awaited; the first refusal ends the
// exchange.
std::string_view TQVSMTP::SendEnvelope(const TEnvelope& envelope, std::string_view parameters) {
  Status(Joined("Check MAIL From: ", envelope.Sender));
  const Bytes mailbox = EnvelopeAddress(envelope.Sender);
  if (const Reply reply = Session_->Mail(mailbox, parameters); !reply.Expected) {
    return Refused(kBreakFrom, "the server refused the sender " + Printable(mailbox), reply);
  }
  for (const Bytes& recipient : envelope.Recipients) {
    Status(Joined("Check RCPT To: ", recipient));
    const Bytes rcpt = EnvelopeAddress(recipient);
    if (const Reply reply = Session_->Rcpt(rcpt); !reply.Expected) {
      return Refused(kBreakTo, "the server refused the recipient " + Printable(rcpt), reply);
    }
  }
  return {};
}

// MAIL FROM, every RCPT TO and DATA in one write, their replies read in order: the
// first refusal decides as in the step-by-step dialogue, and the statuses fire as
// there, up to it. DATA goes in the group because its reply cannot come before the
// recipients' replies, which saves the round trip of awaiting them. Should DATA be
// accepted although an earlier command was refused, the connection is closed without
// the final ".": the server must then discard the message, so nobody gets it.
std::string_view TQVSMTP::SendEnvelopeAndData(const TEnvelope& envelope,
                                              std::string_view parameters) {
  const Bytes mailbox = EnvelopeAddress(envelope.Sender);
  std::vector<Bytes> rcpts;
  std::vector<SmtpSession::GroupCommand> group{
      {SmtpSession::MailLine(mailbox, parameters), 2, Settings_.Mail}};
  for (const Bytes& recipient : envelope.Recipients) {
    rcpts.push_back(EnvelopeAddress(recipient));
    group.push_back({SmtpSession::RcptLine(rcpts.back()), 2, Settings_.Rcpt});
  }
  group.push_back({"DATA", 3, Settings_.Data});

  Status(Joined("Check MAIL From: ", envelope.Sender));
  const std::vector<Reply> replies = Session_->SendGroup(group);
  std::string_view failure;
  if (!replies[0].Expected) {
    failure =
        Refused(kBreakFrom, "the server refused the sender " + Printable(mailbox), replies[0]);
  }
  for (std::size_t i = 0; failure.empty() && i < rcpts.size(); ++i) {
    Status(Joined("Check RCPT To: ", envelope.Recipients[i]));
    if (const Reply& reply = replies[i + 1]; !reply.Expected) {
      failure = Refused(kBreakTo, "the server refused the recipient " + Printable(rcpts[i]), reply);
    }
  }
  if (failure.empty()) {
    Status("Send head");
    if (!replies.back().Expected) {
      failure = Refused(kBreakHead, "the server refused DATA", replies.back());
    }
    return failure;
  }
  if (replies.size() == group.size() && replies.back().Class() == 3) {
    Trace_.Write("", "DATA accepted after a refusal: closing without the final \".\"");
    InsideData_ = true;  // no QUIT: it would be taken as a line of the message
  }
  return failure;
}

// The message text after an accepted DATA: header, body, attachments, closing boundary.
// False when an attachment could not be read whole: the message must not be completed.
bool TQVSMTP::WriteMessage(const TMessageHead& head, std::string_view body,
                           TAttachmentList& attachments) {
  ByteSink& out = Session_->Message();
  WriteHead(out, head);

  Status("Send body");
  WriteBodyPart(out, head.Boundary, Settings_.Charset, head.BodyEncoding, body);
  std::uint64_t filesBefore = 0;  // the bytes of the files sent before this one
  const TProgress progress = [this, &filesBefore](const Bytes& text, std::uint64_t position) {
    AttachmentBytesSent_ = filesBefore + position;
    Progress(text);
  };
  for (TAttachment& file : attachments.Files) {
    filesBefore = AttachmentBytesSent_;
    switch (
        WriteAttachment(out, head.Boundary, file.Name, file.File, progress, Settings_.Charset)) {
      case TAttachmentOutcome::kSent:
        break;
      case TAttachmentOutcome::kGrown:
        Trace_.Write("the file grew after it was opened; sent as it was then: ", file.Name);
        break;
      case TAttachmentOutcome::kEndedEarly:
        Trace_.Write("the file became shorter after it was opened: ", file.Name);
        Fail(kBreakAttachment, FailureKind::kInput,
             "the file " + Printable(file.Name) + " became shorter while it was sent");
        return false;
      case TAttachmentOutcome::kReadFailed:
        Trace_.Write("could not read the whole file: ", file.Name);
        Fail(kBreakAttachment, FailureKind::kInput,
             "could not read the whole file " + Printable(file.Name));
        return false;
      case TAttachmentOutcome::kSinkBroken:
        // The connection is gone: the final "." gets no reply and tells why.
        return true;
    }
    file.File.Close();
  }
  if (!head.Boundary.empty()) {
    WriteClosingBoundary(out, head.Boundary);
  }
  return true;
}

// The end of every exchange: QUIT where the dialogue allows it, the connection closed,
// then the outcome. After a failure the last server reply follows as a status, except
// when the final "." was refused.
void TQVSMTP::End(std::string_view failure) {
  std::optional<Reply> last;
  if (Session_) {
    last = Session_->Last();
    if (!InsideData_) {
      Session_->Quit();
    }
    Session_.reset();
  }
  InsideData_ = false;
  if (last) {
    ServerText = last->Text;
  }
  if (failure.empty()) {
    Accepted = true;
    Outcome = SendOutcome();
    FireNull(OnResult);
    return;
  }
  const bool noReply = !last || !last->Present();
  Trace_.Write("", Joined(failure, !noReply ? Joined(": ", ServerText)
                                   : last   ? " (no reply: " + DescribeMissing(*last) + ")"
                                            : Bytes(" (no reply)")));
  FireStr(OnResult, Bytes(failure));
  if (failure != kBreakBody) {
    Status(Joined("Connect close:", ServerText));
  }
}

// Keeps the outcome of a failed send; gives the failure text back.
std::string_view TQVSMTP::Fail(std::string_view failure, FailureKind kind, Bytes reason) {
  Outcome.Kind = kind;
  Outcome.Reason = std::move(reason);
  return failure;
}

std::string_view TQVSMTP::Refused(std::string_view failure, std::string_view what,
                                  const Reply& reply) {
  return Fail(failure, KindOfRefusal(reply), RefusalReason(what, reply));
}

// A boundary that does not occur in the body, where a body line could end the part.
Bytes TQVSMTP::DrawBoundary(std::string_view body) {
  std::uniform_int_distribution<int> numbers(0, 65535);
  Bytes boundary = BoundaryFor(static_cast<std::uint16_t>(numbers(Random_)));
  // A body that holds every number cannot hold a boundary longer than itself.
  for (int draws = 1; body.find(boundary) != std::string_view::npos; ++draws) {
    boundary =
        draws < 100 ? BoundaryFor(static_cast<std::uint16_t>(numbers(Random_))) : boundary + "_";
  }
  return boundary;
}

void TQVSMTP::Status(std::string_view text) {
  Trace_.Write("status: ", text);
  FireStr(OnStatus, Bytes(text));
}

// An attachment's progress goes out, to OnStatus and the trace, only when its text
// changes, at a new percentage or a new file: at most about a hundred texts per file
// however large it is, where one per line would cost time and flood a trace.
void TQVSMTP::Progress(const Bytes& text) {
  if (text == LastProgress_) {
    return;
  }
  LastProgress_ = text;
  Status(text);
}

void TQVSMTP::AttachmentBytes(TData& reply, std::uint16_t /*index*/) {
  MakeReal(reply, static_cast<double>(AttachmentBytes_));
}

void TQVSMTP::AttachmentBytesSent(TData& reply, std::uint16_t /*index*/) {
  MakeReal(reply, static_cast<double>(AttachmentBytesSent_));
}

void TQVSMTP::ReportCode(std::int32_t code) {
  Trace_.Write("status: ", code == kCodeLookupFailed
                               ? "1 (the server address gave no address to connect to)"
                               : "2 (no address of the server accepted the connection)");
  FireInt(OnStatus, code);
}

}  // namespace dorvane
