/*
 * Runs the client's side of an SMTP dialogue over one transport. Most steps are thin wrappers that
 * pass through Exchange, which looks for early input, queues the line, flushes it and reads its
 * reply. Pipelined groups take the same path in two halves, QueueGroup or QueueBehind before the
 * flush and ReadGroup after it. Awaiting_ pairs replies with commands purely by order, so each
 * queued line needs its reply read in turn, and Last_ holds the reply that decides the outcome.
 * Connect or Open starts the dialogue afresh.
 */
#include "smtp/SmtpSession.h"

#include <algorithm>

#include "base/Base64.h"
#include "base/DomainName.h"
#include "base/SecretText.h"
#include "platform/HostName.h"
#include "smtp/SmtpAuth.h"

namespace dorvane {

namespace {

// The longest wait for the rest of a reply whose first bytes came before its command.
constexpr SessionSettings::Duration kEarlyReplyWait = std::chrono::seconds(5);

// "AUTH", the mechanism and its initial response, as a secret text.
SecretText AuthLine(std::string_view mechanism, const SecretText& response) {
  SecretText line("AUTH ");
  line.Append(mechanism);
  line.Append(" ");
  line.Append(response.View());
  return line;
}

// What the reply to a line we sent answers, for a person who watches the wait: "the
// server's reply to MAIL FROM". The lines of a login show no text of their own.
Bytes AwaitedReplyTo(std::string_view shown) {
  // An empty line answers a challenge, and "(credentials)" stands in for a secret line; neither
  // has a verb to name.
  if (shown.empty() || shown.front() == '(') {
    return "the server's reply to the login";
  }
  // Without a space or colon the find gives npos, so min takes the whole text: "DATA" stays
  // "DATA", while "MAIL FROM:<a@b>" is cut to "MAIL" and its address is left out.
  const std::size_t verbEnd = std::min(shown.find_first_of(" :"), shown.size());
  const std::string_view verb = shown.substr(0, verbEnd);
  Bytes command(verb);
  if (verb == "MAIL") {
    command = "MAIL FROM";
  } else if (verb == "RCPT") {
    command = "RCPT TO";
  } else if (verb == "AUTH" && verbEnd < shown.size()) {
    // "AUTH PLAIN (credentials)" becomes "AUTH PLAIN": the word after the verb is kept, the
    // placeholder is dropped.
    const std::string_view rest = shown.substr(verbEnd + 1);
    command.append(" ").append(rest.substr(0, rest.find(' ')));
  }
  return "the server's reply to " + command;
}

}  // namespace

// Settings_ is a reference, so the settings must outlive the session; the trace is held by value.
SmtpSession::SmtpSession(const SessionSettings& settings, const Trace& trace)
    : Settings_(settings), Trace_(trace), Transport_(settings.Send) {}

platform::ConnectOutcome SmtpSession::Connect(const ServerAddress& server) {
  // Nothing learned on an earlier connection may carry over: an old reply, a queued fit or a sent
  // QUIT would be taken for this one's.
  Last_.reset();
  Awaiting_.clear();
  QuitSent_ = false;
  Extensions_.Forget();
  const platform::SocksProxy* proxy = Settings_.Proxy ? &*Settings_.Proxy : nullptr;
  SmtpTransport::Opening opening = Transport_.Open(server, Settings_.Connect, proxy);
  for (const std::string& attempt : opening.Attempts) {
    Trace_.Write(proxy != nullptr ? "connect to the proxy " : "connect ", attempt);
  }
  if (opening.Proxy) {
    const bool connected = opening.Proxy->Status == platform::SocksStatus::kConnected;
    Trace_.Write("proxy: ", connected ? "connected to " + HostAndPort(server) + " through " +
                                            HostAndPort({proxy->Host, proxy->Port, false})
                                      : opening.Proxy->Failure);
  }
  // Moved only now, since the trace lines above still read the proxy outcome.
  ProxyOutcome_ = std::move(opening.Proxy);
  ConnectFailure_ = std::move(opening.Failure);
  LocalAddress_ = std::move(opening.LocalAddress);
  return opening.Status;
}

void SmtpSession::Open(SmtpTransport::StreamPtr stream) {
  Last_.reset();
  Awaiting_.clear();
  QuitSent_ = false;
  Extensions_.Forget();
  Transport_.Open(std::move(stream));
}

Reply SmtpSession::Greeting() {
  return ReadReply(220, Settings_.Greeting, "the server's greeting");
}

Reply SmtpSession::Hello() {
  const Bytes name = GreetingName();
  // An exact 5xx class is needed for the second try with HELO; a 4xx goes back to the caller as it
  // is. HELO stores no extensions, so after a fresh connection or handshake the set stays empty.
  Reply reply = Command(2, "EHLO " + name, Settings_.Hello);
  if (reply.Expected) {
    Extensions_.Keep(reply.Text);
    return reply;
  }
  return reply.Class() == 5 ? Command(2, "HELO " + name, Settings_.Hello) : reply;
}

Reply SmtpSession::StartTls() { return Command(220, "STARTTLS", Settings_.Hello); }

TlsHandshake SmtpSession::Secure(const platform::TlsOptions& options) {
  // Dropped before the handshake, so they are gone even when it fails.
  Extensions_.Forget();
  TlsHandshake handshake;
  // The callback takes over the plain connection and gives back the stream that replaces it. It
  // fills handshake by reference, so the result is complete only because the callback runs before
  // ReplaceConnection returns.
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
  // This has to come before Secure, which discards what was received earlier and would hide such
  // bytes. In this case Handshake keeps its defaults, for which Succeeded() is true, so callers
  // must look at Injected first.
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
  // The temporary secret text lives until the end of the full expression, so the view into it
  // stays valid for the whole exchange.
  return SecretCommand(2, AuthLine("PLAIN", PlainInitialResponse(login, password)).View(),
                       Settings_.Hello, "AUTH PLAIN (credentials)");
}

Reply SmtpSession::AuthXoauth2(std::string_view login, std::string_view token) {
  return SecretCommand(2, AuthLine("XOAUTH2", Xoauth2InitialResponse(login, token)).View(),
                       Settings_.Hello, "AUTH XOAUTH2 (credentials)");
}

// The empty shown text also makes the watcher's wording speak of the login.
Reply SmtpSession::EndChallenge() { return Exchange(2, "", "", ReplyFit::kAny, Settings_.Hello); }

Bytes SmtpSession::MailLine(std::string_view mailbox, std::string_view parameters) {
  return "MAIL FROM:<" + Bytes(mailbox) + ">" + Bytes(parameters);
}

Bytes SmtpSession::RcptLine(std::string_view mailbox, std::string_view parameters) {
  return "RCPT TO:<" + Bytes(mailbox) + ">" + Bytes(parameters);
}

Reply SmtpSession::Mail(std::string_view mailbox, std::string_view parameters) {
  return Command(2, MailLine(mailbox, parameters), Settings_.Mail);
}

Reply SmtpSession::Rcpt(std::string_view mailbox, std::string_view parameters) {
  return Command(2, RcptLine(mailbox, parameters), Settings_.Rcpt);
}

Reply SmtpSession::Data() { return Command(3, "DATA", Settings_.Data); }

Reply SmtpSession::Reset() { return Command(250, "RSET", Settings_.Mail); }

Reply SmtpSession::Noop() { return Command(250, "NOOP", Settings_.Mail); }

std::optional<Reply> SmtpSession::Quit() {
  if (!Transport_.IsOpen()) {
    return std::nullopt;
  }
  // When QUIT already went out with the end of a message, only its reply is left to read; a second
  // QUIT would add a reply nobody reads.
  if (!QuitSent_) {
    Put("QUIT", "QUIT", ReplyFit::kCheck);
    QuitSent_ = true;
  }
  // Flushed before the timeout check, so a silent server is still sent the QUIT.
  Flush();
  if (Last_ && Last_->Missing == NoReply::kTimedOut) {
    return std::nullopt;  // the server is not answering: no wait for its reply
  }
  // Bypasses Keep, which leaves Last() on the reply that decided the dialogue. Replies to earlier
  // commands must have been read by now, or the head of the queue would not be QUIT's.
  return ReadReplyAndCheckFit(221, Settings_.Quit, "the server's reply to QUIT");
}

Bytes SmtpSession::GreetingName() const {
  if (!Settings_.Ehlo.empty()) return Settings_.Ehlo;
  return GreetingNameFor(platform::HostName(), LocalAddress_);
}

Bytes GreetingNameFor(std::string_view hostName, std::string_view localAddressLiteral) {
  const bool qualified =
      IsPlausibleDomain(hostName) && hostName.find('.') != std::string_view::npos;
  return Bytes(qualified ? hostName : localAddressLiteral);
}

// The line is traced word for word and its fit is worked out from its text, so credentials must go
// through SecretCommand instead.
Reply SmtpSession::Command(int expect, std::string_view line, Duration wait) {
  return Exchange(expect, line, line, FitOf(line), wait);
}

// Credentials and the answers of a login may be any text: their replies fit by step.
Reply SmtpSession::SecretCommand(int expect, std::string_view line, Duration wait,
                                 std::string_view shown) {
  return Exchange(expect, line, shown, ReplyFit::kAny, wait);
}

void SmtpSession::Put(std::string_view line, std::string_view shown, ReplyFit fit) {
  Trace_.Write("C: ", shown);
  Transport_.SendLine(line);
  // One entry per line sent, in sending order; a line that skipped this would shift every later
  // reply onto the wrong command.
  Awaiting_.push_back(fit);
}

Reply SmtpSession::Exchange(int expect, std::string_view line, std::string_view shown, ReplyFit fit,
                            Duration wait) {
  // When the server spoke first, the command is not sent, and SpokeEarly has just filled Last_, so
  // it can be dereferenced.
  if (SpokeEarly(shown, wait)) {
    return *Last_;
  }
  Put(line, shown, fit);
  Flush();
  return ReadReply(expect, wait, AwaitedReplyTo(shown));
}

void SmtpSession::Close() {
  Transport_.Close();
  Awaiting_.clear();
}

bool SmtpSession::Idle() {
  // InputWaiting takes in pending bytes before it answers, so this is more than a look at flags;
  // the cheap tests come first and spare that work.
  return IsOpen() && Awaiting_.empty() && !InputWaiting() && !Transport_.PeerGone();
}

std::vector<Reply> SmtpSession::SendGroup(const std::vector<GroupCommand>& commands) {
  if (commands.empty()) {
    return {};
  }
  if (!QueueGroup(commands)) {
    return {*Last_};
  }
  Flush();
  return ReadGroup(commands);
}

bool SmtpSession::QueueGroup(const std::vector<GroupCommand>& commands) {
  // Asked once, before the first command: after that, incoming bytes may be genuine replies to the
  // group.
  if (!commands.empty() && SpokeEarly(commands.front().Line, commands.front().Wait)) {
    return false;
  }
  QueueBehind(commands);
  return true;
}

// Makes no SpokeEarly check, which would read a due reply as an early one and empty Awaiting_.
void SmtpSession::QueueBehind(const std::vector<GroupCommand>& commands) {
  for (const GroupCommand& command : commands) {
    Put(command.Line, command.Line, FitOf(command.Line));
  }
}

std::vector<Reply> SmtpSession::ReadGroup(const std::vector<GroupCommand>& commands) {
  std::vector<Reply> replies;
  if (commands.empty()) {
    return replies;
  }
  std::optional<Reply> deciding;
  for (const GroupCommand& command : commands) {
    // Read without Keep, so that a later reply in the group cannot replace the deciding one. With
    // replies 250, 550, 250, Last() ends up as the 550.
    replies.push_back(
        ReadReplyAndCheckFit(command.Expect, command.Wait, AwaitedReplyTo(command.Line)));
    if (!deciding && !replies.back().Expected) {
      deciding = replies.back();
    }
    // The result may thus be shorter than commands; callers must check its size before pairing the
    // two by index.
    if (!replies.back().Present()) {
      break;
    }
  }
  // replies cannot be empty here, since commands was not and the loop adds a reply before it can
  // break.
  Keep(deciding ? *deciding : replies.back());
  return replies;
}

std::optional<Reply> SmtpSession::Unasked(std::string_view before) {
  if (!SpokeEarly(before, kEarlyReplyWait)) {
    return std::nullopt;
  }
  return Last_;
}

// Must be called only with no replies due, since whatever is waiting is taken as unasked. The text
// passed as shown reaches the trace, so it must hold no credentials.
bool SmtpSession::SpokeEarly(std::string_view shown, Duration wait) {
  if (!InputWaiting()) {
    return false;
  }
  // Its bytes are here already; the rest of a reply that follows them is not far behind.
  Reply early = Transport_.ReadReply(std::min(wait, kEarlyReplyWait));
  // The order of replies can no longer be relied on, so no old fit may be applied to a later one.
  Awaiting_.clear();
  if (early.Present() && early.Code == 421) {
    // The server is closing: it may say so at any time, and the command is not sent.
    Trace_.Write("S: ", early.Text);
    Keep(std::move(early));
    return true;
  }
  // Set before DescribeMissing below, so the trace gives this as the reason. Code and Text are
  // kept, which lets the trace quote what the server said.
  early.Missing = NoReply::kEarly;
  early.InStep = false;
  Bytes said = "(before ";
  said.append(shown).append(": ").append(DescribeMissing(early)).append(")");
  if (early.Code != 0) said.append(" ").append(OneLine(early.Text));
  Trace_.Write("S: ", said);
  Keep(std::move(early));
  return true;
}

Reply SmtpSession::ReadReply(int expect, Duration wait, std::string_view awaited) {
  return Keep(ReadReplyAndCheckFit(expect, wait, awaited));
}

Reply SmtpSession::ReadReplyAndCheckFit(int expect, Duration wait, std::string_view awaited) {
  // The greeting comes unasked; any other reply answers the head of the queue.
  const ReplyFit fit = Awaiting_.empty() ? ReplyFit::kAny : Awaiting_.front();
  if (!Awaiting_.empty()) Awaiting_.pop_front();
  Reply reply = Transport_.ReadReply(wait, awaited);
  // An expect of 2 takes 250 or 235 alike, while 220 takes 220 alone.
  reply.Expected = reply.Present() && CodeMatches(reply.Code, expect);
  // A reply that did not come counts as in step: InStep turns false only for one that came and
  // cannot answer its command.
  reply.InStep = !reply.Present() || CanAnswer(fit, reply.Code);
  if (!reply.Present()) {
    Awaiting_.clear();  // nothing after a missing reply can be matched to its command
  }
  Trace_.Write("S: ", reply.Present() ? reply.Text : "(no reply: " + DescribeMissing(reply) + ")");
  return reply;
}

bool SmtpSession::InputWaiting() {
  // Bytes still held by the connection would go unseen if only the buffer were asked.
  Transport_.ReceivePending();
  return Transport_.HasBufferedInput();
}

Reply SmtpSession::Keep(Reply reply) {
  // Stores a copy, so the caller's reply stays unchanged when the next one overwrites Last_.
  Last_ = reply;
  return reply;
}

}  // namespace dorvane
