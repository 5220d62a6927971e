#include "mail/SmtpSession.h"

#include "mail/MailAddress.h"
#include "mail/SmtpAuth.h"
#include "mail/qvCharset.h"
#include "platform/HostName.h"

namespace dorvane {

SmtpSession::SmtpSession(const MailSettings& settings, const Trace& trace)
    : Settings_(settings), Trace_(trace), Transport_(settings.Send) {}

platform::ConnectOutcome SmtpSession::Connect(const ServerAddress& server) {
  Last_.reset();
  return Transport_.Open(server, Settings_.Connect);
}

Reply SmtpSession::Greeting() { return ReadReply(220, Settings_.Greeting); }

Reply SmtpSession::Hello() {
  const Bytes name = GreetingName();
  Reply reply = Command(2, "EHLO " + name, Settings_.Hello);
  if (reply.Expected) {
    Transport_.KeepExtensions(reply.Text);
    return reply;
  }
  return reply.Class() == 5 ? Command(2, "HELO " + name, Settings_.Hello) : reply;
}

Reply SmtpSession::StartTls() { return Command(220, "STARTTLS", Settings_.Hello); }

TlsHandshake SmtpSession::Secure(const platform::TlsOptions& options) {
  TlsHandshake handshake;
  Transport_.ReplaceStream([&](SmtpTransport::StreamPtr plain) {
    platform::TlsOutcome outcome =
        platform::StartTls(std::move(plain), options, Settings_.Handshake);
    handshake.Facts = std::move(outcome.Facts);
    handshake.Failure = outcome.Failure;
    handshake.Reason = std::move(outcome.Reason);
    return std::move(outcome.Stream);
  });
  return handshake;
}

Reply SmtpSession::AuthLogin() { return Command(3, "AUTH LOGIN", Settings_.Hello); }

Reply SmtpSession::AuthLoginUser(std::string_view login) {
  return SecretCommand(3, Base64Encode(login), Settings_.Hello);
}

Reply SmtpSession::AuthLoginPassword(std::string_view password) {
  return SecretCommand(2, Base64Encode(password), Settings_.Hello);
}

Reply SmtpSession::AuthPlain(std::string_view login, std::string_view password) {
  return SecretCommand(2, "AUTH PLAIN " + PlainInitialResponse(login, password), Settings_.Hello,
                       "AUTH PLAIN (credentials)");
}

Reply SmtpSession::AuthXoauth2(std::string_view login, std::string_view token) {
  return SecretCommand(2, "AUTH XOAUTH2 " + Xoauth2InitialResponse(login, token), Settings_.Hello,
                       "AUTH XOAUTH2 (credentials)");
}

Reply SmtpSession::EndChallenge() { return Command(2, "", Settings_.Hello); }

Reply SmtpSession::Mail(std::string_view mailbox) {
  return Command(2, "MAIL FROM:<" + Bytes(mailbox) + ">", Settings_.Mail);
}

Reply SmtpSession::Rcpt(std::string_view mailbox) {
  return Command(2, "RCPT TO:<" + Bytes(mailbox) + ">", Settings_.Rcpt);
}

Reply SmtpSession::Data() { return Command(3, "DATA", Settings_.Data); }

Reply SmtpSession::EndData() { return Command(2, ".", Settings_.DataEnd); }

void SmtpSession::Quit() {
  if (!Transport_.IsOpen()) {
    return;
  }
  Trace_.Write("C: ", "QUIT");
  Transport_.SendLine("QUIT");
  if (Last_ && Last_->Missing == NoReply::kTimedOut) {
    Transport_.Flush();  // the server is not answering: no wait for its reply
    return;
  }
  const Reply reply = Transport_.ReadReply(Settings_.Quit);
  Trace_.Write("S: ", reply.Present() ? reply.Text : "(no reply: " + DescribeMissing(reply) + ")");
}

Bytes SmtpSession::GreetingName() const {
  Bytes name = platform::HostName();
  return IsPlausibleDomain(name) ? name : Transport_.LocalAddressLiteral();
}

Reply SmtpSession::Command(int expect, std::string_view line, Duration wait) {
  return Exchange(expect, line, line, wait);
}

Reply SmtpSession::SecretCommand(int expect, std::string_view line, Duration wait,
                                 std::string_view shown) {
  return Exchange(expect, line, shown, wait);
}

Reply SmtpSession::Exchange(int expect, std::string_view line, std::string_view shown,
                            Duration wait) {
  if (InputWaiting()) {
    Reply early;
    early.Missing = NoReply::kEarly;
    Trace_.Write("S: ", "(before " + Bytes(shown) + ": " + DescribeMissing(early) + ")");
    return Keep(std::move(early));
  }
  Trace_.Write("C: ", shown);
  Transport_.SendLine(line);
  return ReadReply(expect, wait);
}

Reply SmtpSession::ReadReply(int expect, Duration wait) {
  Reply reply = Transport_.ReadReply(wait);
  reply.Expected = reply.Present() && CodeMatches(reply.Code, expect);
  Trace_.Write("S: ", reply.Present() ? reply.Text : "(no reply: " + DescribeMissing(reply) + ")");
  return Keep(std::move(reply));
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
