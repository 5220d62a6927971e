#pragma once
// One mail through MailSubmission from plain values, as a caller runs it: the files
// opened and the envelope checked before connecting, Open, Send with QUIT beside the ".",
// Close. The tests of the transaction's steps drive it over the scripted peer and read
// what the submission said: the result, the statuses, the server's latest text.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/MailSubmission.h"
#include "support/CleanEnvironment.h"
#include "support/HostileServers.h"
#include "support/ScriptedSmtpPeer.h"

namespace dorvane::testing {

// The values of one mail; the settings come from the environment the test sets.
struct MailValues {
  Bytes Host, From = "ann@example.org", To = "bob@example.org", Subject = "Hello", Body = "Hi Bob",
              Login, Password;
  std::optional<std::vector<Bytes>> Files;  // nothing: no file list, a plain message
};

// What became of the mail.
struct MailRun {
  std::string_view BreakText;  // empty when the server accepted the mail
  FailureKind Kind = FailureKind::kNone;
  Bytes Reason;
  bool Accepted = false;
  std::vector<Bytes> Statuses;  // "#1" for a connect code
  Bytes ServerText;             // the latest reply of the dialogue (not QUIT's), masked
  Bytes Boundary;
};

// Statuses recorded, each also handed to onStatus (which may change a file in between).
class RecordedEvents final : public SubmissionEvents {
 public:
  explicit RecordedEvents(std::vector<Bytes>& statuses,
                          std::function<void(const Bytes&)> onStatus = {})
      : Statuses_(statuses), OnStatus_(std::move(onStatus)) {}
  void Status(std::string_view text) override {
    Statuses_.emplace_back(text);
    if (OnStatus_) OnStatus_(Statuses_.back());
  }
  void ConnectCode(std::int32_t code) override { Statuses_.push_back("#" + std::to_string(code)); }

 private:
  std::vector<Bytes>& Statuses_;
  std::function<void(const Bytes&)> OnStatus_;
};

inline MailRun RunMail(const MailValues& values,
                       const std::function<void(const Bytes&)>& onStatus = {}) {
  MailRun run;
  RecordedEvents events(run.Statuses, onStatus);
  SecretMasks masks;
  MailSubmission submission(MailSettings::FromEnvironment(), events, masks);
  const auto finish = [&run, &submission](const SubmissionResult& result) {
    run.BreakText = result.BreakText;
    run.Kind = result.Kind;
    run.Reason = result.Reason;
    run.Accepted = result.Succeeded();
    if (submission.LastReply()) run.ServerText = submission.LastReply()->Text;
    run.Boundary = submission.Boundary();
    return run;
  };

  std::vector<MailAttachment> files;
  if (values.Files) {
    for (const Bytes& name : *values.Files) {
      if (Bytes trimmed(TrimBlanksAndTabs(name)); !trimmed.empty()) {
        files.push_back(MailAttachment{std::move(trimmed), {}});
      }
    }
  }
  MailMessage message;
  message.Body = values.Body;
  message.Files = files;
  message.Multipart = values.Files && !values.Files->empty();
  message.Envelope.Sender = values.From;
  message.Envelope.ToText = values.To;
  message.Envelope.Recipients = CutRecipients(values.To);
  message.Envelope.Subject = values.Subject;
  if (const SubmissionResult opened = MailSubmission::OpenAttachments(files); !opened.Succeeded()) {
    return finish(opened);
  }
  if (const SubmissionResult checked = MailSubmission::CheckEnvelope(message.Envelope);
      !checked.Succeeded()) {
    return finish(checked);
  }

  Credentials credentials;
  credentials.Login = SecretText(values.Login);
  credentials.Password = SecretText(values.Password);
  SubmissionResult result = submission.Open(values.Host, 25, credentials);
  if (result.Succeeded()) {
    result = submission.Send(message, AfterMessage::kQuit);
  }
  const SubmissionResult closed = submission.Close();
  return finish(result.Succeeded() ? closed : result);
}

// The environment of the tests of the steps: no setting of the user's reaches them, and
// the login may go in clear, since the scripted peer speaks plain text only.
class SubmissionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearDorvaneVariables();
    setenv("DORVANE_TLS", "off", 1);
  }
  void TearDown() override { ClearDorvaneVariables(); }
  // The default mail, to the peer.
  static MailValues To(const ScriptedSmtpPeer& peer) {
    MailValues values;
    values.Host = peer.Address();
    return values;
  }
};

using Lines = std::vector<std::string>;

// Every line the peer received, with the greeting's argument cut off.
inline Lines Commands(ScriptedSmtpPeer& peer) {
  Lines commands = peer.Lines();
  for (std::string& command : commands) {
    if (command.starts_with("EHLO ") || command.starts_with("HELO ")) command.resize(4);
  }
  return commands;
}

// An EHLO reply offering the extensions, one per line.
inline PeerAction Offers(const std::vector<std::string>& extensions) {
  std::string reply = "250-peer.test";
  for (const std::string& extension : extensions) reply += "\r\n250-" + extension;
  reply += "\r\n250 HELP";
  return Say(reply);
}

// The script of a catalogued misbehaving server.
inline PeerScript Catalogued(std::string_view name) {
  const auto entry = FindHostileServer(name);
  EXPECT_TRUE(entry.has_value()) << name;
  return entry ? entry->Script : PeerScript{};
}

}  // namespace dorvane::testing
