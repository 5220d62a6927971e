#pragma once
// The SMTP dialogue, one method per step, each sending its command through one door
// (Command, SecretCommand, ReadReply) and giving the reply as a value, with the code
// the step expects stated where the command is sent. The door traces every line and
// never a credential, and refuses to send a command while the server has already said
// something: a reply belongs to the command it follows.

#include <optional>
#include <string_view>
#include <vector>

#include "base/Bytes.h"
#include "mail/ByteSink.h"
#include "mail/MailSettings.h"
#include "mail/Reply.h"
#include "mail/ServerAddress.h"
#include "mail/SmtpTransport.h"
#include "mail/Trace.h"
#include "platform/TlsStream.h"

namespace dorvane {

// What became of a TLS handshake; the session goes on over TLS when it succeeded.
struct TlsHandshake {
  platform::TlsFacts Facts;
  platform::TlsFailureKind Failure = platform::TlsFailureKind::kNone;
  Bytes Reason;  // in plain words, when it failed
  bool Succeeded() const { return Failure == platform::TlsFailureKind::kNone; }
};

class SmtpSession {
 public:
  using Duration = MailSettings::Duration;

  SmtpSession(const MailSettings& settings, const Trace& trace);

  // TCP to the server; the transport tells why it failed.
  platform::ConnectOutcome Connect(const ServerAddress& server);
  SmtpTransport& Transport() { return Transport_; }

  Reply Greeting();  // 220
  // EHLO with our name, keeping the extensions; HELO when EHLO is refused outright (5xx).
  Reply Hello();
  Reply StartTls();  // "STARTTLS": 220
  // TLS over the open connection, after a 220 to StartTls or at once for TLS from the
  // first byte; whatever was received before it and the extensions are forgotten.
  TlsHandshake Secure(const platform::TlsOptions& options);
  Reply AuthLogin();                                   // "AUTH LOGIN": 3xx
  Reply AuthLoginUser(std::string_view login);         // base64 of the login: 3xx
  Reply AuthLoginPassword(std::string_view password);  // base64 of the password: 2xx
  // "AUTH PLAIN" with the credentials as its initial response: 2xx.
  Reply AuthPlain(std::string_view login, std::string_view password);
  // "AUTH XOAUTH2" with the login and the access token as its initial response: 2xx, or
  // a 334 error challenge when the token is refused.
  Reply AuthXoauth2(std::string_view login, std::string_view token);
  // The empty line that answers an error challenge; the server's final reply follows.
  Reply EndChallenge();
  // "MAIL FROM:<...>" and the parameters (see FormatMailParameters): 2xx
  Reply Mail(std::string_view mailbox, std::string_view parameters = {});
  Reply Rcpt(std::string_view mailbox);  // "RCPT TO:<...>": 2xx
  Reply Data();                          // 3xx
  // Where the message text goes between an accepted Data and EndData.
  ByteSink& Message() { return Transport_; }
  // The final ".": 2xx. When the server pipelines, QUIT shares its write (see Quit).
  Reply EndData();
  // QUIT (unless EndData sent it already), its reply awaited briefly and kept out of
  // Last(); not awaited at all when the latest reply timed out, since the server is
  // not answering.
  void Quit();

  // Whether the server takes a group of commands in one write.
  bool Pipelining() const { return Transport_.HasExtension("PIPELINING"); }
  // One command of a pipelined group: its line, the code it expects, its wait.
  struct GroupCommand {
    Bytes Line;
    int Expect;
    Duration Wait;
  };
  // Sends the commands in one write, then reads one reply per command, in order; the
  // reading stops at the first reply that did not come. The first unexpected reply is
  // the dialogue's latest (Last()), since it decides the outcome. When the server had
  // spoken before the group, nothing is sent and the one reply is that early one.
  std::vector<Reply> SendGroup(const std::vector<GroupCommand>& commands);
  static Bytes MailLine(std::string_view mailbox, std::string_view parameters = {});
  static Bytes RcptLine(std::string_view mailbox);
  void Close() { Transport_.Close(); }
  bool IsOpen() const { return Transport_.IsOpen(); }

  // The latest reply of the dialogue (QUIT's excepted), none before the first: the one
  // owner of the server's text.
  const std::optional<Reply>& Last() const { return Last_; }

  // The name we greet with: the computer's name, or our address literal when the
  // computer has no usable name (see GreetingNameFor).
  Bytes GreetingName() const;

  // The door. expect is a class (2: any 2xx) or an exact code (220).
  Reply Command(int expect, std::string_view line, Duration wait);
  // A command carrying credentials: the trace shows shown in its place.
  Reply SecretCommand(int expect, std::string_view line, Duration wait,
                      std::string_view shown = "(credentials)");
  // One reply, for a command already sent (or the greeting).
  Reply ReadReply(int expect, Duration wait);
  // Whether the server has sent bytes that no command asked for; a pipelined group
  // asks once before it is sent, then reads one reply per command.
  bool InputWaiting();

 private:
  Reply Exchange(int expect, std::string_view line, std::string_view shown, Duration wait);
  // Whether the server spoke before a command; if so the early "reply" is kept.
  bool SpokeEarly(std::string_view shown);
  Reply Judged(int expect, Duration wait);
  Reply Keep(Reply reply);

  const MailSettings& Settings_;
  Trace Trace_;
  SmtpTransport Transport_;
  std::optional<Reply> Last_;
  bool QuitSent_ = false;
};

// A fully qualified host name greets as it is; anything else (no dot, as "laptop", or
// characters a server refuses) greets as our end's address literal.
Bytes GreetingNameFor(std::string_view hostName, std::string_view localAddressLiteral);

}  // namespace dorvane
