#pragma once
// The connection under the SMTP dialogue: lines out through a large buffer, whole
// replies in, every wait bounded. The message composer writes into it as a ByteSink.
// It works over any ByteStream, so a secure stream can be put in place of the plain one.

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/Bytes.h"
#include "mail/ByteSink.h"
#include "mail/MailSettings.h"
#include "mail/Reply.h"
#include "mail/ReplyReader.h"
#include "mail/ServerAddress.h"
#include "platform/ByteStream.h"
#include "platform/TcpConnection.h"

namespace dorvane {

class SmtpTransport final : public ByteSink {
 public:
  using Duration = MailSettings::Duration;
  using StreamPtr = std::unique_ptr<platform::ByteStream>;
  // Takes the open stream and gives the stream to use in its place (none: failed).
  using StreamWrapper = std::function<StreamPtr(StreamPtr)>;
  // Takes the plain TCP connection and gives the stream to use over it (none: failed).
  using ConnectionWrapper = std::function<StreamPtr(platform::TcpConnection)>;

  // Bytes are handed to the server in blocks of this size, and before every reply.
  static constexpr std::size_t kBlockSize = 64 * 1024;

  explicit SmtpTransport(Duration sendTimeout);
  ~SmtpTransport() override;
  SmtpTransport(const SmtpTransport&) = delete;
  SmtpTransport& operator=(const SmtpTransport&) = delete;

  // Connects over TCP; ConnectFailure() tells why it did not.
  platform::ConnectOutcome Open(const ServerAddress& server, Duration connectTimeout);
  const Bytes& ConnectFailure() const { return ConnectFailure_; }
  // Works over a stream that is already open (an in-memory one in tests).
  void Open(StreamPtr stream);

  bool IsOpen() const { return Stream_ ? Stream_->IsOpen() : Plain_.IsOpen(); }
  void Close();

  // Hands the open stream to wrap and goes on over the stream it gives; whatever was
  // buffered either way and the extensions are forgotten. False when wrap gives none.
  bool ReplaceStream(const StreamWrapper& wrap);
  // The same for a stream that needs the TCP connection itself (TLS): secure gets the plain
  // connection Open made, or a closed one when the transport works over another stream.
  bool ReplaceConnection(const ConnectionWrapper& secure);

  // Buffered; once a send has failed, further bytes are dropped. Bytes handed to the
  // server are wiped from the buffer.
  void Write(std::string_view bytes) override;
  bool Broken() const override { return SendFailed_; }
  // The text and CR LF.
  void SendLine(std::string_view text);

  // Hands what is buffered to the server; false once a send has failed.
  bool Flush();
  // Sends what is buffered, then waits for one whole reply.
  Reply ReadReply(Duration timeout);

  // Takes in, without waiting, whatever the server has sent so far.
  void ReceivePending();
  // Bytes received and not yet read as a reply: before a command they answer nothing of ours.
  bool HasBufferedInput() const { return !Replies_.Buffered().empty(); }

  // Keeps the extensions of an EHLO reply: the text of every line after the first.
  void KeepExtensions(std::string_view ehloReply);
  void ForgetExtensions() { Extensions_.clear(); }
  const std::vector<Bytes>& Extensions() const { return Extensions_; }
  // Whether the server advertised keyword (any case), with or without parameters.
  bool HasExtension(std::string_view keyword) const;
  // The parameters of an advertised extension ("10485760" of "SIZE 10485760"), empty when
  // it has none; nothing when it was not advertised.
  std::optional<std::string_view> ExtensionParameters(std::string_view keyword) const;

  // Our end of the connection as an address literal, for greeting without a host name.
  const Bytes& LocalAddressLiteral() const { return LocalAddress_; }

 private:
  void Reset();
  void DropUnsent();
  // The stream in use: a given or layered one, else the plain connection.
  platform::ByteStream& Stream() { return Stream_ ? *Stream_ : Plain_; }

  platform::TcpConnection Plain_;  // opened by Open, until a stream takes it over
  StreamPtr Stream_;
  ReplyReader Replies_;
  Bytes Unsent_;
  std::vector<Bytes> Extensions_;
  Bytes LocalAddress_;
  Bytes ConnectFailure_;
  Duration SendTimeout_;
  bool SendFailed_ = false;
};

}  // namespace dorvane
