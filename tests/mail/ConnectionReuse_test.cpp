// The reuse policy against the hostile-server catalogue: which mails share a connection,
// which are tried once more on a new one, and which are never sent again.

#include "mail/ConnectionReuse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "mail/MailAddress.h"
#include "support/HostileServers.h"
#include "support/ScriptedSmtpPeer.h"

namespace dorvane {
namespace {

using namespace testing;  // the scripted peer and the catalogue

struct QuietEvents final : SubmissionEvents {
  void Status(std::string_view /*text*/) override {}
  void ConnectCode(std::int32_t /*code*/) override {}
};

// No TLS on the scripted peer; waits long enough for a loaded machine, short enough for
// a server that never answers.
MailSettings PeerSettings() {
  MailSettings settings;
  settings.Tls = TlsPolicy::kOff;
  for (auto* wait : {&settings.Greeting, &settings.Hello, &settings.Mail, &settings.Rcpt,
                     &settings.Data, &settings.DataEnd, &settings.Quit}) {
    *wait = std::chrono::seconds(2);
  }
  return settings;
}

// count mails to one server, "Mail 1", "Mail 2"..., each with the login given.
class Mails {
 public:
  Mails(std::string server, int count, std::string_view login = "", std::string_view password = "")
      : Server_(std::move(server)) {
    for (int n = 1; n <= count; ++n) {
      auto mail = std::make_unique<OutgoingMail>();
      mail->Server = Server_;
      mail->Login.Login = SecretText(login);
      mail->Login.Password = SecretText(password);
      MailEnvelope& envelope = mail->Message.Envelope;
      envelope.Sender = "ann@example.org";
      envelope.ToText = "bob@example.org";
      envelope.Recipients = CutRecipients(envelope.ToText);
      envelope.Subject = "Mail " + std::to_string(n);
      mail->Message.Body = "Hello";
      Mails_.push_back(std::move(mail));
    }
  }

  // Sends them one after the other as the batch does, through a reuse policy of their
  // own that is closed when they are done: each with the next one behind it, the last
  // one with QUIT.
  std::vector<SubmissionResult> SendAll() {
    const MailSettings settings = PeerSettings();
    QuietEvents events;
    SecretMasks masks;
    ConnectionReuse reuse(settings, events, masks);
    std::vector<SubmissionResult> results;
    for (std::size_t i = 0; i < Mails_.size(); ++i) {
      const bool last = i + 1 == Mails_.size();
      results.push_back(reuse.Send(*Mails_[i], last ? nullptr : Mails_[i + 1].get(), last));
    }
    return results;
  }

  // Sends them as the batch does when every record has come: as many at once as the
  // connection takes, then the rest.
  std::vector<SubmissionResult> SendInFlight() {
    const MailSettings settings = PeerSettings();
    QuietEvents events;
    SecretMasks masks;
    ConnectionReuse reuse(settings, events, masks);
    std::vector<OutgoingMail*> mails;
    for (const auto& mail : Mails_) mails.push_back(mail.get());
    std::vector<SubmissionResult> results;
    while (results.size() < mails.size()) {
      const std::vector<SubmissionResult> sent =
          reuse.SendSome(std::span(mails).subspan(results.size()), true);
      results.insert(results.end(), sent.begin(), sent.end());
    }
    return results;
  }

 private:
  std::string Server_;
  std::vector<std::unique_ptr<OutgoingMail>> Mails_;
};

int Count(const std::vector<std::string>& lines, std::string_view command) {
  return static_cast<int>(std::count_if(lines.begin(), lines.end(), [command](const auto& line) {
    return line.starts_with(command);
  }));
}

struct ReuseCase {
  const char* Server;      // the catalogue's entry
  std::vector<bool> Sent;  // each mail's outcome; a failed one may have been delivered
  int Sessions;            // connections made
  int DataCommands;        // DATA sent over all of them
};

// Nothing of a mail was taken before its "." went out: it goes again on a new connection.
// Once its "." went out it is never sent again, whatever the server did next.
TEST(ConnectionReuse, RetriesOnlyWhatTheServerCannotHaveTaken) {
  const ReuseCase cases[] = {
      {"polite", {true, true, true}, 1, 3},
      {"batch(421_at_second_mail)", {true, true, true}, 2, 3},
      {"batch(421_after_second_dot)", {true, false, true}, 2, 3},
      {"batch(closes_after_second_dot)", {true, false, true}, 2, 3},
      // A stated limit of messages per connection: the envelope sent ahead got 452.
      {"batch(452_after_one_mail)", {true, true, true}, 2, 4},
      // The first "." answered after the next envelope: its 250 was doubtful. The second
      // mail's envelope, sent ahead on the connection given up, goes again on the new one.
      {"batch(354_before_dot_reply)", {false, true, true}, 2, 4},
      {"batch(421_with_second_354)", {true, true, true}, 2, 4},
      // QUIT refused after the last mail was accepted: not known to be delivered.
      {"end_of_message(quit_554)", {true, false}, 1, 2},
  };
  for (const ReuseCase& test : cases) {
    SCOPED_TRACE(test.Server);
    ScriptedSmtpPeer peer(FindHostileServer(test.Server)->Script);
    Mails mails(peer.Address(), static_cast<int>(test.Sent.size()));
    const std::vector<SubmissionResult> results = mails.SendAll();
    for (std::size_t i = 0; i < results.size(); ++i) {
      EXPECT_EQ(results[i].Succeeded(), test.Sent[i])
          << "mail " << i + 1 << ": " << results[i].Reason;
      if (!test.Sent[i]) {
        EXPECT_EQ(results[i].Kind, FailureKind::kTemporary) << "mail " << i + 1;
      }
    }
    EXPECT_EQ(peer.Sessions(), test.Sessions);
    EXPECT_EQ(Count(peer.Lines(), "DATA"), test.DataCommands);
  }
}

// Mails in flight on one connection each get their own verdict from their own replies:
// after a lost connection or replies out of step every mail whose chunk went out may have
// been delivered and is never sent again; a mail the server did not judge (a 421 before
// it, a refused transaction it still held) goes once more.
TEST(ConnectionReuse, JudgesEachMailInFlightByItsOwnReplies) {
  struct InFlightCase {
    const char* Server;
    std::vector<int> Outcomes;  // 0 sent, 69 refused, 75 may have been delivered or retried
    int Sessions;
    int MailCommands;  // MAIL FROM read by the peer over all connections
  };
  const InFlightCase cases[] = {
      {"chunking(polite)", {0, 0, 0}, 1, 3},
      {"batch(chunking_refuses_second_chunk)", {0, 69, 0}, 1, 3},
      // The peer reads nothing after it closed: the third MAIL went out, unread.
      {"batch(chunking_lost_inside_window)", {0, 75, 75}, 1, 2},
      // The second and third mail go again on a new connection.
      {"batch(chunking_421_at_second_mail)", {0, 0, 0}, 2, 4},
      // The 354 shows the replies out of step: the first 250 may not have been its own.
      {"batch(chunking_354_to_second_mail)", {75, 75, 75}, 1, 3},
      // QUIT went with the last chunk: the mail left untried goes on a new connection.
      {"batch(chunking_holds_refused_transaction)", {69, 0}, 2, 3},
  };
  for (const InFlightCase& test : cases) {
    SCOPED_TRACE(test.Server);
    ScriptedSmtpPeer peer(FindHostileServer(test.Server)->Script);
    Mails mails(peer.Address(), static_cast<int>(test.Outcomes.size()));
    const std::vector<SubmissionResult> results = mails.SendInFlight();
    ASSERT_EQ(results.size(), test.Outcomes.size());
    for (std::size_t i = 0; i < results.size(); ++i) {
      const int outcome = results[i].Succeeded()                       ? 0
                          : results[i].Kind == FailureKind::kTemporary ? 75
                                                                       : 69;
      EXPECT_EQ(outcome, test.Outcomes[i]) << "mail " << i + 1 << ": " << results[i].Reason;
      EXPECT_FALSE(results[i].Untried) << "mail " << i + 1;
    }
    EXPECT_EQ(peer.Sessions(), test.Sessions);
    EXPECT_EQ(Count(peer.Lines(), "MAIL"), test.MailCommands);
  }
}

// A server that drops what follows a "." in the same write costs one wait: after it, the
// mails to that server go one by one, and only the mail after it needs a new connection.
TEST(ConnectionReuse, StopsSendingTheEnvelopeAheadToAServerThatDropsIt) {
  ScriptedSmtpPeer peer(FindHostileServer("batch(drops_envelope_after_dot)")->Script);
  Mails mails(peer.Address(), 4);
  const std::vector<SubmissionResult> results = mails.SendAll();
  for (const SubmissionResult& result : results) {
    EXPECT_TRUE(result.Succeeded()) << result.Reason;
  }
  EXPECT_EQ(peer.Sessions(), 2);
}

// A refused login is not tried again for the mails with the same login: no second
// connection, no second AUTH.
TEST(ConnectionReuse, RemembersARefusedLogin) {
  ScriptedSmtpPeer peer(FindHostileServer("echoes_credentials(password_base64)")->Script);
  Mails mails(peer.Address(), 2, "user", "Pw0rd-XyZ");
  const std::vector<SubmissionResult> results = mails.SendAll();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].Kind, FailureKind::kCredentials);
  EXPECT_EQ(results[1].Kind, FailureKind::kCredentials);
  EXPECT_NE(results[1].Reason.find("refused this login for an earlier mail"), std::string::npos)
      << results[1].Reason;
  EXPECT_EQ(peer.Sessions(), 1);
  EXPECT_EQ(Count(peer.Lines(), "AUTH"), 1);
}

// A login that cannot be made on a connection that stays usable (no AUTH offered) keeps
// the connection: the mails with that login fail alike on it.
TEST(ConnectionReuse, KeepsAUsableConnectionWhereTheLoginCannotBeMade) {
  ScriptedSmtpPeer peer(FindHostileServer("auth(none_answers_250)")->Script);
  Mails mails(peer.Address(), 2, "user", "Pw0rd-XyZ");
  const std::vector<SubmissionResult> results = mails.SendAll();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_FALSE(results[0].Succeeded());
  EXPECT_EQ(results[1].BreakText, results[0].BreakText);
  EXPECT_EQ(results[1].Reason, results[0].Reason);
  EXPECT_EQ(peer.Sessions(), 1);
  EXPECT_EQ(Count(peer.Lines(), "MAIL"), 0);
}

// Mails to other servers, or with another login, do not share a connection.
TEST(ConnectionReuse, SameConnectionNeedsTheSameServerLoginAndPassword) {
  OutgoingMail same;
  same.Server = "127.0.0.1:2525";
  same.Login.Login = SecretText("user");
  same.Login.Password = SecretText("pw");
  OutgoingMail other;
  other.Server = "127.0.0.1:2525";
  other.Login.Login = SecretText("user");
  other.Login.Password = SecretText("other");
  OutgoingMail elsewhere;
  elsewhere.Server = "127.0.0.2:2525";
  elsewhere.Login.Login = SecretText("user");
  elsewhere.Login.Password = SecretText("pw");
  EXPECT_TRUE(SameConnection(same, same));
  EXPECT_FALSE(SameConnection(same, other));
  EXPECT_FALSE(SameConnection(same, elsewhere));
}

}  // namespace
}  // namespace dorvane
