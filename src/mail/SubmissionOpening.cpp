// Opening a session: the connection (directly or through the proxy), TLS from the first
// byte when the server field asks for it, the greeting, EHLO (or HELO), then STARTTLS as
// DORVANE_TLS says. Every failure here ends with "Break from CONNECT" or "Break from
// STARTTLS".

#include "base/TerminalText.h"
#include "mail/ProxySetting.h"
#include "mail/SubmissionSteps.h"
#include "smtp/SmtpTls.h"

namespace dorvane::steps {

namespace ft = failure_text;

namespace {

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

// A failed handshake, in words that name the fix where there is one.
SubmissionResult HandshakeFailed(SubmissionContext& context, std::string_view breakText,
                                 const TlsHandshake& handshake, const ServerAddress& server) {
  const Bytes reason =
      TlsFailureReason(handshake.Failure, handshake.Reason, handshake.Facts, server);
  context.Output.Write("TLS: ", reason);
  return context.MaskedFailure(breakText, KindOfTlsFailure(handshake.Failure), reason);
}

// The TLS handshake at once over the open connection, for TLS from the first byte.
SubmissionResult SecureAtOnce(SubmissionContext& context, const ServerAddress& server) {
  const TlsHandshake handshake = context.Session->Secure(TlsOptionsFor(server, context.Settings));
  if (!handshake.Succeeded()) {
    return HandshakeFailed(context, ft::kConnect, handshake, server);
  }
  context.Output.Write("TLS: ", DescribeTlsSession(handshake.Facts));
  context.Secured = true;
  return {};
}

// The TCP connection, or why there is none: the proxy's failure first, then the lookup's
// or the connect's, each with its code for the events.
SubmissionResult ConnectTo(SubmissionContext& context, const ServerAddress& server) {
  SmtpSession& session = *context.Session;
  const platform::ConnectOutcome connect = session.Connect(server);
  if (const auto& proxy = session.ProxyOutcome();
      proxy && proxy->Status != platform::SocksStatus::kConnected) {
    context.ReportCode(IsProxyLookupFailure(proxy->Status) ? kCodeLookupFailed
                                                           : kCodeConnectFailed);
    return context.MaskedFailure(ft::kConnect, KindOfProxyFailure(*proxy),
                                 ProxyFailureReason(*proxy, *context.Settings.Proxy));
  }
  const Bytes where = Printable(HostAndPort(server));
  switch (connect) {
    case platform::ConnectOutcome::kLookupFailed:
      context.ReportCode(kCodeLookupFailed);
      return context.MaskedFailure(
          ft::kConnect, FailureKind::kTemporary,
          "could not find " + where + ": " + InPlainWords(session.ConnectFailure()));
    case platform::ConnectOutcome::kNoSuchHost:
      context.ReportCode(kCodeLookupFailed);
      return context.MaskedFailure(ft::kConnect, FailureKind::kNoHost,
                                   "could not find " + where + ": " +
                                       InPlainWords(session.ConnectFailure()) +
                                       "; check the server name");
    case platform::ConnectOutcome::kConnectFailed:
      context.ReportCode(kCodeConnectFailed);
      return context.MaskedFailure(
          ft::kConnect, FailureKind::kTemporary,
          "could not connect to " + where + ": " + InPlainWords(session.ConnectFailure()));
    case platform::ConnectOutcome::kConnected:
      break;
  }
  context.Reached = true;
  return {};
}

// The greeting (220), then EHLO, or HELO when EHLO is refused outright.
SubmissionResult Greet(SubmissionContext& context, const ServerAddress& server) {
  // Only the wait for the greeting hints at smtps://: a server slow at a later step has
  // shown that it speaks plain SMTP.
  context.Waits.Hint = GreetingHint(server);
  const Reply greeting = context.Session->Greeting();
  context.Waits.Hint.clear();
  if (!greeting.Expected) {
    if (greeting.Missing == NoReply::kTimedOut) {
      return context.MaskedFailure(ft::kConnect, FailureKind::kTemporary,
                                   NoGreetingReason(greeting, server));
    }
    return context.ReplyFailure(ft::kConnect, "the server refused the connection", greeting);
  }
  if (const Reply hello = context.Session->Hello(); !hello.Expected) {
    return context.ReplyFailure(ft::kConnect, "the server refused our greeting", hello);
  }
  return {};
}

// STARTTLS (RFC 3207) when the server offers it and DORVANE_TLS is not off; once it is
// sent, every fault ends the mail: there is no going back to plain text.
SubmissionResult StartTls(SubmissionContext& context, const ServerAddress& server) {
  const MailSettings& settings = context.Settings;
  if (context.Secured || settings.Tls == TlsPolicy::kOff) {
    return {};
  }
  if (!context.Session->Extensions().Has("STARTTLS")) {
    if (settings.Tls != TlsPolicy::kRequired) {
      return {};
    }
    const Bytes reason = "the server does not offer STARTTLS, and DORVANE_TLS=required";
    context.Output.Write("", reason);
    return context.MaskedFailure(ft::kStartTls, FailureKind::kPermanent, reason);
  }
  if (const Reply reply = context.Session->StartTls(); !reply.Expected) {
    return context.ReplyFailure(ft::kStartTls, "the server refused STARTTLS", reply);
  }
  const SmtpSession::TlsUpgrade upgrade =
      context.Session->UpgradeToTls(TlsOptionsFor(server, settings));
  if (upgrade.Injected) {
    const Bytes reason =
        "the server sent more after its 220 to STARTTLS, before the TLS handshake: "
        "bytes injected into the connection";
    context.Output.Write("", reason);
    return context.MaskedFailure(ft::kStartTls, FailureKind::kPermanent, reason);
  }
  if (!upgrade.Handshake.Succeeded()) {
    return HandshakeFailed(context, ft::kStartTls, upgrade.Handshake, server);
  }
  context.Output.Write("TLS: ", DescribeTlsSession(upgrade.Handshake.Facts));
  context.Secured = true;
  if (!upgrade.Hello.Expected) {
    return context.ReplyFailure(ft::kConnect, "the server refused our greeting over TLS",
                                upgrade.Hello);
  }
  return {};
}

}  // namespace

SubmissionResult OpenSession(SubmissionContext& context, const ServerAddress& server) {
  if (SubmissionResult failed = ConnectTo(context, server); !failed.Succeeded()) {
    return failed;
  }
  if (server.ImplicitTls) {
    if (SubmissionResult failed = SecureAtOnce(context, server); !failed.Succeeded()) {
      return failed;
    }
  }
  if (SubmissionResult failed = Greet(context, server); !failed.Succeeded()) {
    return failed;
  }
  return StartTls(context, server);
}

}  // namespace dorvane::steps
