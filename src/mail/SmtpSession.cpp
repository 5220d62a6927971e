#include "mail/SmtpSession.h"

#include "base/SecretText.h"
#include "mail/MailAddress.h"
#include "mail/MimeEncodings.h"
#include "mail/SmtpAuth.h"
#include "platform/HostName.h"

namespace dorvane {

namespace {

// "AUTH", the mechanism and its initial response, as a secret text.
SecretText AuthLine(std::string_view mechanism, const SecretText& response) {
  SecretText line("AUTH ");
  line.Append(mechanism);
  line.Append(" ");
  line.Append(response.View());
  return line;
}

}  // namespace

SmtpSession::SmtpSession(const MailSettings& settings, const Trace& trace)
    : Settings_(settings), Trace_(trace), Transport_(settings.Send) {}

platform::ConnectOutcome SmtpSession::Connect(const ServerAddress& server) {
  Last_.reset();
  QuitSent_ = false;
  Extensions_.Forget();
  SmtpTransport::Opening opening = Transport_.Open(server, Settings_.Connect);
  for (const std::string& attempt : opening.Attempts) {
    Trace_.Write("connect ", attempt);
  }
  ConnectFailure_ = std::move(opening.Failure);
  LocalAddress_ = std::move(opening.LocalAddress);
  return opening.Outcome;
}

void SmtpSession::Open(SmtpTransport::StreamPtr stream) {
  Last_.reset();
  QuitSent_ = false;
  Extensions_.Forget();
  Transport_.Open(std::move(stream));
}

Reply SmtpSession::Greeting() { return ReadReply(220, Settings_.Greeting); }

Reply SmtpSession::Hello() {
  const Bytes name = GreetingName();
  Reply reply = Command(2, "EHLO " + name, Settings_.Hello);
  if (reply.Expected) {
    Extensions_.Keep(reply.Text);
    return reply;
  }
  return reply.Class() == 5 ? Command(2, "HELO " + name, Settings_.Hello) : reply;
}

Reply SmtpSession::StartTls() { return Command(220, "STARTTLS", Settings_.Hello); }

TlsHandshake SmtpSession::Secure(const platform::TlsOptions& options) {
  Extensions_.Forget();
  TlsHandshake handshake;
  Transport_.ReplaceConnection([&](platform::TcpConnection plain) {
    platform::TlsOutcome outcome =
        platform::StartTls(std::move(plain), options, Settings_.Handshake);
    handshake.Facts = std::move(outcome.Facts);
    handshake.Failure = outcome.Failure;
    handshake.Reason = std::move(outcome.Reason);
    return std::move(outcome.Stream);
  });
  return handshake;
}

SmtpSession::TlsUpgrade SmtpSession::UpgradeToTls(const platform::TlsOptions& options) {
  TlsUpgrade upgrade;
  if (InputWaiting()) {
    upgrade.Injected = true;
    Close();
    return upgrade;
  }
  upgrade.Handshake = Secure(options);
  if (upgrade.Handshake.Succeeded()) {
    upgrade.Hello = Hello();
  }
  return upgrade;
}

Reply SmtpSession::AuthLogin() { return Command(3, "AUTH LOGIN", Settings_.Hello); }

// The encoded credentials live in secret texts, wiped once the line has been handed on.
Reply SmtpSession::AuthLoginUser(std::string_view login, int expect) {
  const SecretText line(Base64Encode(login));
  return SecretCommand(expect, line.View(), Settings_.Hello);
}

Reply SmtpSession::AuthLoginPassword(std::string_view password, int expect) {
  const SecretText line(Base64Encode(password));
  return SecretCommand(expect, line.View(), Settings_.Hello);
}

Reply SmtpSession::AuthPlain(std::string_view login, std::string_view password) {
  return SecretCommand(2, AuthLine("PLAIN", PlainInitialResponse(login, password)).View(),
                       Settings_.Hello, "AUTH PLAIN (credentials)");
}

Reply SmtpSession::AuthXoauth2(std::string_view login, std::string_view token) {
  return SecretCommand(2, AuthLine("XOAUTH2", Xoauth2InitialResponse(login, token)).View(),
                       Settings_.Hello, "AUTH XOAUTH2 (credentials)");
}

Reply SmtpSession::EndChallenge() { return Command(2, "", Settings_.Hello); }

Bytes SmtpSession::MailLine(std::string_view mailbox, std::string_view parameters) {
  return "MAIL FROM:<" + Bytes(mailbox) + ">" + Bytes(parameters);
}

Bytes SmtpSession::RcptLine(std::string_view mailbox) { return "RCPT TO:<" + Bytes(mailbox) + ">"; }

Reply SmtpSession::Mail(std::string_view mailbox, std::string_view parameters) {
  return Command(2, MailLine(mailbox, parameters), Settings_.Mail);
}

Reply SmtpSession::Rcpt(std::string_view mailbox) {
  return Command(2, RcptLine(mailbox), Settings_.Rcpt);
}

Reply SmtpSession::Data() { return Command(3, "DATA", Settings_.Data); }

Reply SmtpSession::Reset() { return Command(250, "RSET", Settings_.Mail); }

ByteSink& SmtpSession::Message(MessageForm form) {
  if (form == MessageForm::kAsTheyAre) {
    return Transport_;
  }
  return DataStream_;
}

void SmtpSession::EndMessage() {
  DataStream_.FinishLine();
  Flush();
}

Reply SmtpSession::EndData(bool quitAlongside) {
  // The end of the message must reach the server before we look for early bytes: a
  // server that answers its last line before our "." can only be caught once it has it.
  EndMessage();
  if (SpokeEarly(".")) {
    return *Last_;
  }
  Put(".", ".");
  if (quitAlongside && Pipelining()) {
    // QUIT follows the "." whatever its reply, so it may go in the same write and save
    // the server a round trip; Quit reads its reply.
    Put("QUIT", "QUIT");
    QuitSent_ = true;
  }
  Flush();
  return Keep(Judged(250, Settings_.DataEnd));
}

std::optional<Reply> SmtpSession::Quit() {
  if (!Transport_.IsOpen()) {
    return std::nullopt;
  }
  if (!QuitSent_) {
    Put("QUIT", "QUIT");
    QuitSent_ = true;
  }
  Flush();
  if (Last_ && Last_->Missing == NoReply::kTimedOut) {
    return std::nullopt;  // the server is not answering: no wait for its reply
  }
  return Judged(221, Settings_.Quit);
}

Bytes SmtpSession::GreetingName() const {
  return GreetingNameFor(platform::HostName(), LocalAddress_);
}

Bytes GreetingNameFor(std::string_view hostName, std::string_view localAddressLiteral) {
  const bool qualified =
      IsPlausibleDomain(hostName) && hostName.find('.') != std::string_view::npos;
  return Bytes(qualified ? hostName : localAddressLiteral);
}

Reply SmtpSession::Command(int expect, std::string_view line, Duration wait) {
  return Exchange(expect, line, line, wait);
}

Reply SmtpSession::SecretCommand(int expect, std::string_view line, Duration wait,
                                 std::string_view shown) {
  return Exchange(expect, line, shown, wait);
}

void SmtpSession::Put(std::string_view line, std::string_view shown) {
  Trace_.Write("C: ", shown);
  Transport_.SendLine(line);
}

Reply SmtpSession::Exchange(int expect, std::string_view line, std::string_view shown,
                            Duration wait) {
  if (SpokeEarly(shown)) {
    return *Last_;
  }
  Put(line, shown);
  Flush();
  return ReadReply(expect, wait);
}

std::vector<Reply> SmtpSession::SendGroup(const std::vector<GroupCommand>& commands) {
  if (commands.empty()) {
    return {};
  }
  if (SpokeEarly(commands.front().Line)) {
    return {*Last_};
  }
  for (const GroupCommand& command : commands) {
    Put(command.Line, command.Line);
  }
  Flush();
  return ReadGroup(commands);
}

Reply SmtpSession::EndDataThenGroup(const std::vector<GroupCommand>& next) {
  EndMessage();
  if (SpokeEarly(".")) {
    return *Last_;
  }
  Put(".", ".");
  for (const GroupCommand& command : next) {
    Put(command.Line, command.Line);
  }
  Flush();
  return Keep(Judged(250, Settings_.DataEnd));
}

std::vector<Reply> SmtpSession::ReadGroup(const std::vector<GroupCommand>& commands) {
  std::vector<Reply> replies;
  if (commands.empty()) {
    return replies;
  }
  std::optional<Reply> deciding;
  for (const GroupCommand& command : commands) {
    replies.push_back(Judged(command.Expect, command.Wait));
    if (!deciding && !replies.back().Expected) {
      deciding = replies.back();
    }
    if (!replies.back().Present()) {
      break;
    }
  }
  Keep(deciding ? *deciding : replies.back());
  return replies;
}

bool SmtpSession::SpokeEarly(std::string_view shown) {
  if (!InputWaiting()) {
    return false;
  }
  Reply early;
  early.Missing = NoReply::kEarly;
  Trace_.Write("S: ", "(before " + Bytes(shown) + ": " + DescribeMissing(early) + ")");
  Keep(std::move(early));
  return true;
}

Reply SmtpSession::ReadReply(int expect, Duration wait) { return Keep(Judged(expect, wait)); }

Reply SmtpSession::Judged(int expect, Duration wait) {
  Reply reply = Transport_.ReadReply(wait);
  reply.Expected = reply.Present() && CodeMatches(reply.Code, expect);
  Trace_.Write("S: ", reply.Present() ? reply.Text : "(no reply: " + DescribeMissing(reply) + ")");
  return reply;
}

bool SmtpSession::InputWaiting() {
  Transport_.ReceivePending();
  return Transport_.HasBufferedInput();
}

Reply SmtpSession::Keep(Reply reply) {
  Last_ = reply;
  return reply;
}

}  // namespace dorvane
