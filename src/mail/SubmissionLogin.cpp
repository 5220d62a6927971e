// The login: LOGIN, PLAIN or XOAUTH2 as chosen from the server's offer and DORVANE_AUTH,
// never in clear unless DORVANE_TLS=off. Its credentials join the run's masks before the
// first of them is sent.

#include "base/Base64.h"
#include "base/TerminalText.h"
#include "mail/SubmissionSteps.h"
#include "smtp/SmtpAuth.h"

namespace dorvane::steps {

namespace ft = failure_text;

namespace {

// Why a login cannot be made with a server whose EHLO reply has no AUTH line. The
// offers that count are those after TLS; a server seen only in clear, with STARTTLS
// offered but DORVANE_TLS=off, may offer a login once TLS runs.
Bytes NoLoginOffered(const SubmissionContext& context) {
  if (!context.Secured && context.Session->Extensions().Has("STARTTLS")) {
    return "the server offers no login before TLS (no AUTH in its reply to EHLO), and "
           "DORVANE_TLS=off keeps the STARTTLS it offers unused; without DORVANE_TLS=off the "
           "login is tried over TLS";
  }
  return "the server offers no login (no AUTH in its reply to EHLO); leave login and password "
         "empty to send without one";
}

Bytes NoMechanismInCommon(const std::vector<Bytes>& offered) {
  Bytes reason = "the server offers no login we use: AUTH";
  for (const Bytes& name : offered) {
    reason += " " + Printable(name);
  }
  reason += " (LOGIN or PLAIN are used when offered; DORVANE_AUTH=xoauth2 uses XOAUTH2)";
  return reason;
}

// A server may quote what it got in any reply, during the login or long after it; none
// of what we send for the login, nor the password itself, may then reach a printed text.
// The encoded forms are made here only to be hidden, and wiped at once.
void HideCredentials(SecretMasks& masks, std::string_view login, std::string_view password) {
  masks.Hide(password);
  masks.Hide(SecretText(Base64Encode(login)).View());
  masks.Hide(SecretText(Base64Encode(password)).View());
  masks.Hide(PlainInitialResponse(login, password).View());
  masks.Hide(Xoauth2InitialResponse(login, password).View());
}

// The reply to a login made in one command (PLAIN, XOAUTH2): 535 is refused
// credentials, anything else that is not 2xx a refused AUTH command.
SubmissionResult JudgeLoginReply(const SubmissionContext& context, const Reply& reply,
                                 std::string_view mechanism) {
  if (reply.Expected) {
    return {};
  }
  if (KindOfAuthRefusal(reply) == FailureKind::kCredentials) {
    return context.MaskedFailure(ft::kPassword, FailureKind::kCredentials,
                                 context.MaskedRefusal("the server refused the login", reply));
  }
  return context.ReplyFailure(ft::kAuth, "the server refused AUTH " + Bytes(mechanism), reply);
}

// AUTH LOGIN answers the prompts as they ask: a server that asks for the password first
// gets it first and the login second, so that neither lands where servers log the other;
// prompts we cannot read get the login, then the password.
SubmissionResult AnswerLoginPrompts(SubmissionContext& context, std::string_view login,
                                    std::string_view password) {
  SmtpSession& session = *context.Session;
  Reply prompt = session.AuthLogin();
  if (!prompt.Expected) {
    return context.MaskedFailure(ft::kAuth, KindOfAuthRefusal(prompt),
                                 context.MaskedRefusal("the server refused AUTH LOGIN", prompt));
  }
  const bool passwordFirst = PromptOf(prompt.Text) == LoginPrompt::kPassword;
  for (const bool sendingPassword : {passwordFirst, !passwordFirst}) {
    const int expect = sendingPassword == passwordFirst ? 3 : 2;
    prompt = sendingPassword ? session.AuthLoginPassword(password, expect)
                             : session.AuthLoginUser(login, expect);
    if (!prompt.Expected) {
      return context.MaskedFailure(sendingPassword ? ft::kPassword : ft::kLoginData,
                                   KindOfLoginRefusal(prompt),
                                   context.MaskedRefusal("the server refused the login", prompt));
    }
  }
  return {};
}

// XOAUTH2: the password field holds the access token. A 334 error challenge means the
// token was refused; the empty answer to it brings the final reply.
SubmissionResult SendAccessToken(SubmissionContext& context, std::string_view login,
                                 std::string_view token) {
  const Reply reply = context.Session->AuthXoauth2(login, token);
  if (reply.Code != 334) {
    return JudgeLoginReply(context, reply, "XOAUTH2");
  }
  const Reply final = context.Session->EndChallenge();
  return context.MaskedFailure(ft::kPassword, FailureKind::kCredentials,
                               context.MaskedRefusal("the server refused the access token", final));
}

}  // namespace

SubmissionResult ChooseMechanismAndLogIn(SubmissionContext& context, std::string_view login,
                                         std::string_view password) {
  const MailSettings& settings = context.Settings;
  if (!context.IsOpen()) {
    return context.MaskedFailure(ft::kAuth, FailureKind::kTemporary,
                                 "no connection to log in over");
  }
  const auto offered = OfferedMechanisms(context.Session->Extensions().List());
  if (!offered && settings.Auth == AuthMechanism::kFromServer) {
    const Bytes reason = NoLoginOffered(context);
    context.Output.Write("", reason);
    return context.MaskedFailure(ft::kAuth, FailureKind::kPermanent, reason);
  }
  if (!context.Secured && settings.Tls != TlsPolicy::kOff) {
    const Bytes reason =
        "the connection is not encrypted (the server offers no STARTTLS), so the login is "
        "not sent; DORVANE_TLS=off sends it in clear";
    context.Output.Write("", reason);
    return context.MaskedFailure(ft::kStartTls, FailureKind::kPermanent, reason);
  }
  const auto mechanism = ChooseMechanism(settings.Auth, offered);
  if (!mechanism) {
    const Bytes reason = NoMechanismInCommon(*offered);
    context.Output.Write("", reason);
    return context.MaskedFailure(ft::kAuth, FailureKind::kPermanent, reason);
  }
  HideCredentials(context.Masks, login, password);
  context.Status("Login...");
  switch (*mechanism) {
    case AuthMechanism::kPlain:
      return JudgeLoginReply(context, context.Session->AuthPlain(login, password), "PLAIN");
    case AuthMechanism::kXoauth2:
      return SendAccessToken(context, login, password);
    case AuthMechanism::kFromServer:
    case AuthMechanism::kLogin:
      break;
  }
  return AnswerLoginPrompts(context, login, password);
}

}  // namespace dorvane::steps
