#pragma once
// TQVSMTP, the mailer element: Send runs one whole SMTP exchange with the server and
// fires its outcome once on OnResult (NULL when the server accepted the message,
// a "Break from ..." text otherwise), with progress texts on OnStatus and, while a
// reply is long in coming, a line about the wait on OnWait. The exchange
// itself is a MailSubmission; the element reads its points when the exchange needs
// each value and turns the submission's events into its outputs.
// A Send that arrives while an exchange is running (from one of its own outputs)
// is ignored: the element holds one connection at a time.

#include <cstdint>
#include <string_view>
#include <vector>

#include "mail/MailSubmission.h"
#include "mail/SendOutcome.h"
#include "runtime/Links.h"
#include "runtime/TData.h"
#include "smtp/SecretMasks.h"

namespace dorvane {

class TQVSMTP {
 public:
  // Properties: fallbacks of the data points of the same name.
  Bytes Host;
  Bytes From;
  Bytes To;
  Bytes Subject;
  std::uint16_t Port = 25;
  Bytes Login;
  Bytes Password;

  // Data points, each read as text when the exchange needs it; Attachments as an array.
  TLink SubjectPoint;
  TLink ToPoint;
  TLink FromPoint;
  TLink HostPoint;
  TLink Body;
  TLink Attachments;
  TLink LoginPoint;
  TLink PasswordPoint;

  // Outputs.
  TLink OnResult;
  TLink OnStatus;
  // About once a second while a reply has been awaited for 5 s or more, a String:
  // "waiting for the server's reply to DATA: 12 s of 120 s"; NULL when the wait is over.
  TLink OnWait;

  // Input: one exchange; the value received feeds data points that have no value.
  void Send(TData& value, std::uint16_t index);

  // Value points, for a progress display: the bytes of all listed files as opened, and
  // the bytes of them sent so far in this exchange (Real values).
  void AttachmentBytes(TData& reply, std::uint16_t index);
  void AttachmentBytesSent(TData& reply, std::uint16_t index);

  // The run's masks, which every text the element prints or fires passes; set by the
  // scheme that owns them. Without them the element masks with its own.
  SecretMasks* Masks = nullptr;
  // The run's settings, read once by the entry; set by the scheme that owns them. Send
  // takes the password (DORVANE_PASSWORD) out of them, so that no copy of it outlives the
  // login. Without them the element reads the environment at each Send.
  MailSettings* Settings = nullptr;

  // Kept after Send returns.
  Bytes ServerText;       // the latest reply of the dialogue (not the reply to QUIT), masked
  Bytes Boundary;         // of the latest message; empty for a plain one
  bool Accepted = false;  // the server accepted the latest message
  SendOutcome Outcome;    // the kind of failure and its reason in plain words, masked
  // The latest Send made a connection to the server: false after a failure found
  // before one (a check, a file, the server field, a failed lookup or connect).
  bool ServerReached = false;

 private:
  // The element's side of a submission: its events become statuses and counts.
  class ElementEvents final : public SubmissionEvents {
   public:
    explicit ElementEvents(TQVSMTP& owner) : Owner_(owner) {}
    void Status(std::string_view text) override;
    void ConnectCode(std::int32_t code) override;
    void AttachmentBytesSent(std::uint64_t bytes) override { Owner_.AttachmentBytesSent_ = bytes; }
    void Waiting(std::string_view line) override;
    void WaitOver() override;

   private:
    TQVSMTP& Owner_;
  };

  // The attachment list as read at the start of Send.
  struct AttachmentList {
    std::vector<MailAttachment> Files;
    bool Listed = false;  // the list held at least one name: the message is multipart
  };

  AttachmentList ReadAttachmentList();
  SubmissionResult ReadEnvelope(TData& incoming, MailEnvelope& envelope);
  SubmissionResult Exchange(TData& incoming, MailSubmission& submission, MailMessage& message,
                            SecretText passwordSetting);
  Credentials ReadCredentials(TData& incoming, SecretText passwordSetting);
  void EndBeforeConnecting(const MailSubmission& submission, const SubmissionResult& result);
  void End(const MailSubmission& submission, const SubmissionResult& result);
  static SubmissionResult InterruptedSend(SubmissionResult result);
  static void TraceFailure(const MailSubmission& submission, const SubmissionResult& result);
  void Status(const MailSubmission& submission, std::string_view text);

  SecretMasks OwnMasks_;
  std::uint64_t AttachmentBytes_ = 0;
  std::uint64_t AttachmentBytesSent_ = 0;
  bool Running_ = false;
};

}  // namespace dorvane
