#pragma once
// TQVSMTP, the mailer element: Send runs one whole SMTP exchange with the server and
// fires its outcome once on OnResult (NULL when the server accepted the message,
// a "Break from ..." text otherwise), with progress texts on OnStatus.
// A Send that arrives while an exchange is running (from one of its own outputs)
// is ignored: the element holds one connection at a time.

#include <cstdint>
#include <memory>
#include <random>
#include <string_view>
#include <vector>

#include "mail/MailParameters.h"
#include "mail/MailSettings.h"
#include "mail/MimeComposer.h"
#include "mail/SendOutcome.h"
#include "mail/SmtpSession.h"
#include "mail/Trace.h"
#include "platform/File.h"
#include "runtime/Links.h"
#include "runtime/TData.h"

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

  // Input: one exchange; the value received feeds data points that have no value.
  void Send(TData& value, std::uint16_t index);

  // Value points, for a progress display: the bytes of all listed files as opened, and
  // the bytes of them sent so far in this exchange (Real values).
  void AttachmentBytes(TData& reply, std::uint16_t index);
  void AttachmentBytesSent(TData& reply, std::uint16_t index);

  // Kept after Send returns.
  Bytes ServerText;       // the latest reply of the dialogue (not the reply to QUIT)
  Bytes Boundary;         // of the latest message; empty for a plain one
  bool Accepted = false;  // the server accepted the latest message
  SendOutcome Outcome;    // the kind of failure and its reason in plain words

 private:
  // A listed file, opened once before connecting and kept open until it is sent.
  struct TAttachment {
    Bytes Name;  // not empty, without blanks at its ends
    platform::File File;
  };

  // The attachment list as read at the start of Send.
  struct TAttachmentList {
    std::vector<TAttachment> Files;
    bool Listed = false;  // the list held at least one name: the message is multipart
  };

  // The addressed mail: body, sender and recipients read and checked before connecting,
  // the subject read before MAIL, whose declarations depend on all of it.
  struct TEnvelope {
    SharedText Body;  // shares the buffer of the value read: a long body is not copied
    Bytes Sender;     // as read; its mailbox goes into MAIL FROM
    Bytes ToText;     // as read
    std::vector<Bytes> Recipients;  // cut from ToText, each checked
    Bytes Subject;
  };

  TAttachmentList ReadAttachmentList();
  bool OpenAttachments(TAttachmentList& attachments);
  std::string_view ReadEnvelope(TData& incoming, TEnvelope& envelope);
  void EndBeforeConnecting(std::string_view failure);
  std::string_view Exchange(TData& incoming, TEnvelope& envelope, TAttachmentList& attachments);
  std::string_view Connect(const Bytes& hostText);
  std::string_view StartTls(const ServerAddress& server);
  std::string_view Secure(const ServerAddress& server, std::string_view failure);
  std::string_view LogIn(TData& incoming);
  std::string_view LogInWithToken(std::string_view login, std::string_view token);
  std::string_view LoggedIn(const Reply& reply, std::string_view mechanism);
  TMessageHead ComposeHead(const TEnvelope& envelope, std::string_view body, bool multipart);
  std::uint64_t MessageSizeOf(const TMessageHead& head, std::string_view body,
                              const TAttachmentList& attachments) const;
  std::string_view Declare(const TEnvelope& envelope, const TMessageHead& head, std::uint64_t size,
                           MailParameters& parameters);
  std::string_view SendEnvelope(const TEnvelope& envelope, std::string_view parameters);
  std::string_view SendEnvelopeAndData(const TEnvelope& envelope, std::string_view parameters);
  bool WriteMessage(const TMessageHead& head, std::string_view body, TAttachmentList& attachments);
  void End(std::string_view failure);

  std::string_view Fail(std::string_view failure, FailureKind kind, Bytes reason);
  std::string_view Refused(std::string_view failure, std::string_view what, const Reply& reply);
  Bytes DrawBoundary(std::string_view body);
  void Status(std::string_view text);
  void Progress(const Bytes& text);
  void ReportCode(std::int32_t code);

  MailSettings Settings_;
  Trace Trace_;
  std::unique_ptr<SmtpSession> Session_;
  std::mt19937 Random_;
  std::uint64_t AttachmentBytes_ = 0;
  std::uint64_t AttachmentBytesSent_ = 0;
  Bytes LastProgress_;       // the progress text the trace showed last
  bool InsideData_ = false;  // between an accepted DATA and the final "."
  bool Secured_ = false;     // the connection runs over TLS
  bool Running_ = false;
};

}  // namespace dorvane
