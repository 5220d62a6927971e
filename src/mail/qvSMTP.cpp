#include "mail/qvSMTP.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <limits>

#include "base/Bytes.h"
#include "mail/MimeComposer.h"
#include "mail/qvCharset.h"
#include "platform/HostName.h"
#include "runtime/ArrayInterface.h"

namespace dorvane {

namespace {

// Failure texts, one per step of the dialogue.
constexpr std::string_view kBreakAttachment = "Break from ATTACHMENT";
constexpr std::string_view kBreakConnect = "Break from CONNECT";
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

Bytes TrimBlanks(std::string_view text) { return Bytes(TrimBlanksAndTabs(text)); }

// The mailbox of an address as the user wrote it: the text inside <...> when there is
// one ("Ann <ann@example.org>"), else the whole value.
Bytes EnvelopeAddress(std::string_view value) {
  const Bytes clean = WithoutLineBreaks(value);
  const auto open = clean.find('<');
  const auto close = open == Bytes::npos ? Bytes::npos : clean.find('>', open);
  if (close != Bytes::npos) {
    return TrimBlanks(std::string_view(clean).substr(open + 1, close - open - 1));
  }
  return TrimBlanks(clean);
}

// The recipients of a To text cut at "," and ";", each without blanks at its ends;
// empty pieces are not recipients.
std::vector<Bytes> CutRecipients(std::string_view toText) {
  std::vector<Bytes> recipients;
  while (!toText.empty()) {
    const auto separator = toText.find_first_of(",;");
    Bytes piece = TrimBlanks(WithoutLineBreaks(toText.substr(0, separator)));
    if (!piece.empty()) {
      recipients.push_back(std::move(piece));
    }
    toText.remove_prefix(separator == std::string_view::npos ? toText.size() : separator + 1);
  }
  return recipients;
}

std::string_view OpenFailureText(platform::FileOpenStatus status) {
  switch (status) {
    case platform::FileOpenStatus::kMissing:
      return "no such file: ";
    case platform::FileOpenStatus::kNotRegular:
      return "not a regular file: ";
    case platform::FileOpenStatus::kUnreadable:
    case platform::FileOpenStatus::kOpened:
      break;
  }
  return "not a readable file: ";
}

// A name a server accepts after EHLO: letters, digits, "-" and ".".
bool IsDomainName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.';
  });
}

// Appends text with its control bytes shown as "?": a server's reply must not be able
// to drive the user's terminal through the trace.
void AppendPrintable(Bytes& out, std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    out.push_back(byte < 32 && c != '\t' ? '?' : byte == 127 ? '?' : c);
  }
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
    if (Bytes name = TrimBlanks(ToText(item)); !name.empty()) {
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
  Settings_ = MailSettings::FromEnvironment();

  TAttachmentList attachments = ReadAttachmentList();
  if (!OpenAttachments(attachments)) {
    Trace("", kBreakAttachment);
    FireStr(OnResult, Bytes(kBreakAttachment));
    return;
  }
  Random_.seed(static_cast<std::mt19937::result_type>(
      std::chrono::system_clock::now().time_since_epoch().count()));
  End(Exchange(value, attachments));
}

// Every listed file is opened before the server is bothered, and what is sent later is
// read from that open file: a mail without one of its attachments is not the mail the
// user asked for, and a name that points elsewhere by then cannot change what is sent.
bool TQVSMTP::OpenAttachments(TAttachmentList& attachments) {
  for (TAttachment& attachment : attachments.Files) {
    const platform::FileOpenStatus status = attachment.File.OpenForReading(attachment.Name);
    if (status != platform::FileOpenStatus::kOpened) {
      Trace(OpenFailureText(status), attachment.Name);
      return false;
    }
  }
  return true;
}

// The dialogue, step by step: what is sent, the reply expected, the failure text.
// Data points are read at the moment their step needs them, in the order
// Body, Host, Login, Password, From, To, Subject.
std::string_view TQVSMTP::Exchange(TData& incoming, TAttachmentList& attachments) {
  const Bytes body = ReadText(incoming, Body, "");
  Status("Connect to server...");
  if (!Connect(ReadText(incoming, HostPoint, Host))) {
    return kBreakConnect;
  }
  if (const std::string_view failure = LogIn(incoming); !failure.empty()) {
    return failure;
  }
  Bytes sender;
  Bytes toText;
  if (const std::string_view failure = SendEnvelope(incoming, sender, toText); !failure.empty()) {
    return failure;
  }
  Status("Send head");
  const Bytes subject = ReadText(incoming, SubjectPoint, Subject);
  if (Command("DATA", Settings_.Data) != '3') {
    return kBreakHead;
  }
  InsideData_ = true;
  if (!WriteMessage(sender, toText, subject, body, attachments)) {
    return kBreakAttachment;
  }
  Status("Close connection");
  const char reply = Command(".", Settings_.DataEnd);
  InsideData_ = false;
  return reply == '2' ? std::string_view() : kBreakBody;
}

// Connection, greeting, EHLO (or HELO).
bool TQVSMTP::Connect(const Bytes& hostText) {
  const auto server = ParseServerAddress(hostText, Port);
  if (!server) {
    Trace("not a server address: ", hostText);
    ReportCode(kCodeLookupFailed);
    return false;
  }
  Transport_ = std::make_unique<SmtpTransport>(Settings_.Send);
  switch (Transport_->Open(*server, Settings_.Connect)) {
    case platform::ConnectOutcome::kLookupFailed:
      ReportCode(kCodeLookupFailed);
      return false;
    case platform::ConnectOutcome::kConnectFailed:
      ReportCode(kCodeConnectFailed);
      return false;
    case platform::ConnectOutcome::kConnected:
      break;
  }
  return Reply(Settings_.Greeting) == '2' && Greet();
}

// EHLO, so that the server's extensions are known; HELO for a server that refuses
// EHLO outright.
bool TQVSMTP::Greet() {
  const Bytes name = GreetingName();
  const char reply = Command("EHLO " + name, Settings_.Hello);
  if (reply == '2') {
    Transport_->KeepExtensions(ServerText);
    return true;
  }
  return reply == '5' && Command("HELO " + name, Settings_.Hello) == '2';
}

// AUTH LOGIN, only when both credentials are given.
std::string_view TQVSMTP::LogIn(TData& incoming) {
  const Bytes login = ReadText(incoming, LoginPoint, Login);
  const Bytes password = ReadText(incoming, PasswordPoint, Password);
  if (login.empty() || password.empty()) {
    return {};
  }
  Status("Login...");
  if (Command("AUTH LOGIN", Settings_.Hello) != '3') {
    return kBreakAuth;
  }
  if (SecretCommand(Base64Encode(login), Settings_.Hello) != '3') {
    return kBreakLoginData;
  }
  if (SecretCommand(Base64Encode(password), Settings_.Hello) != '2') {
    return kBreakPassword;
  }
  return {};
}

// MAIL FROM, then one RCPT TO per recipient; the first refusal ends the exchange.
std::string_view TQVSMTP::SendEnvelope(TData& incoming, Bytes& sender, Bytes& toText) {
  sender = ReadText(incoming, FromPoint, From);
  Status(Joined("Check MAIL From: ", sender));
  if (Command("MAIL FROM:<" + EnvelopeAddress(sender) + ">", Settings_.Mail) != '2') {
    return kBreakFrom;
  }
  toText = ReadText(incoming, ToPoint, To);
  const std::vector<Bytes> recipients = CutRecipients(toText);
  if (recipients.empty()) {
    Trace("", "no recipient in the To text");
    return kBreakTo;
  }
  for (const Bytes& recipient : recipients) {
    Status(Joined("Check RCPT To: ", recipient));
    if (Command("RCPT TO:<" + EnvelopeAddress(recipient) + ">", Settings_.Rcpt) != '2') {
      return kBreakTo;
    }
  }
  return {};
}

// The message text after an accepted DATA: header, body, attachments, closing boundary.
// False when an attachment could not be read whole: the message must not be completed.
bool TQVSMTP::WriteMessage(const Bytes& sender, const Bytes& toText, const Bytes& subject,
                           const Bytes& body, TAttachmentList& attachments) {
  Boundary = attachments.Listed ? DrawBoundary(body) : Bytes();
  TMessageHead head;
  head.From = sender;
  head.To = CutRecipients(toText);
  head.Subject = subject;
  head.Charset = Settings_.Charset;
  head.Boundary = Boundary;
  head.Date = FormatDate(std::time(nullptr));
  head.MessageId = MakeMessageId(sender, GreetingName());
  // 8BITMIME is not asked for on MAIL FROM, so 8-bit text goes out quoted-printable.
  head.BodyEncoding = ChooseBodyEncoding(body, false);
  WriteHead(*Transport_, head);

  Status("Send body");
  WriteBodyPart(*Transport_, Boundary, Settings_.Charset, head.BodyEncoding, body);
  const TProgress progress = [this](const Bytes& text) { Status(text); };
  for (TAttachment& file : attachments.Files) {
    switch (
        WriteAttachment(*Transport_, Boundary, file.Name, file.File, progress, Settings_.Charset)) {
      case TAttachmentOutcome::kSent:
        break;
      case TAttachmentOutcome::kGrown:
        Trace("the file grew after it was opened; sent as it was then: ", file.Name);
        break;
      case TAttachmentOutcome::kEndedEarly:
        Trace("the file became shorter after it was opened: ", file.Name);
        return false;
      case TAttachmentOutcome::kReadFailed:
        Trace("could not read the whole file: ", file.Name);
        return false;
    }
    file.File.Close();
  }
  if (!Boundary.empty()) {
    WriteClosingBoundary(*Transport_, Boundary);
  }
  return true;
}

// The end of every exchange: QUIT where the dialogue allows it, the connection closed,
// then the outcome. After a failure the last server reply follows as a status, except
// when the final "." was refused.
void TQVSMTP::End(std::string_view failure) {
  if (Transport_ && Transport_->IsOpen() && !InsideData_) {
    Quit();
  }
  Transport_.reset();
  InsideData_ = false;
  if (failure.empty()) {
    Accepted = true;
    FireNull(OnResult);
    return;
  }
  Trace("", Joined(failure, ServerText.empty() ? Bytes(" (no reply)") : Joined(": ", ServerText)));
  FireStr(OnResult, Bytes(failure));
  if (failure != kBreakBody) {
    Status(Joined("Connect close:", ServerText));
  }
}

// The reply to QUIT is awaited briefly and kept out of ServerText, which still holds
// the reply that decided the outcome.
void TQVSMTP::Quit() {
  Trace("C: ", "QUIT");
  Transport_->SendLine("QUIT");
  Transport_->ReadReply(Settings_.Quit);
  Trace("S: ", Transport_->ServerText().empty() ? Bytes("(no reply)") : Transport_->ServerText());
}

char TQVSMTP::Command(std::string_view line, Duration wait) {
  Trace("C: ", line);
  Transport_->SendLine(line);
  return Reply(wait);
}

// A command carrying credentials: never traced.
char TQVSMTP::SecretCommand(std::string_view line, Duration wait) {
  Trace("C: ", "(credentials)");
  Transport_->SendLine(line);
  return Reply(wait);
}

char TQVSMTP::Reply(Duration wait) {
  const char reply = Transport_->ReadReply(wait);
  ServerText = Transport_->ServerText();
  Trace("S: ", ServerText.empty() ? Bytes("(no reply)") : ServerText);
  return reply;
}

// The computer's name, or the address literal of our end where it has no usable name.
Bytes TQVSMTP::GreetingName() const {
  Bytes name = platform::HostName();
  return IsDomainName(name) ? name : Transport_->LocalAddressLiteral();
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
  Trace("status: ", text);
  FireStr(OnStatus, Bytes(text));
}

void TQVSMTP::ReportCode(std::int32_t code) {
  Trace("status: ", code == kCodeLookupFailed
                        ? "1 (the server address gave no address to connect to)"
                        : "2 (no address of the server accepted the connection)");
  FireInt(OnStatus, code);
}

// With DORVANE_TRACE=1, one line on standard error per line of text.
void TQVSMTP::Trace(std::string_view prefix, std::string_view text) const {
  if (!Settings_.Trace) {
    return;
  }
  // Further lines of a text (a multi-line reply) are indented under the first.
  const Bytes indent(prefix.size(), ' ');
  Bytes lines;
  for (bool first = true; !text.empty(); first = false) {
    const auto lineFeed = text.find('\n');
    std::string_view line = text.substr(0, lineFeed);
    text.remove_prefix(lineFeed == std::string_view::npos ? text.size() : lineFeed + 1);
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    lines.append("dorvane: ").append(first ? prefix : indent);
    AppendPrintable(lines, line);
    lines.append("\n");
  }
  std::fwrite(lines.data(), 1, lines.size(), stderr);
  std::fflush(stderr);
}

}  // namespace dorvane
