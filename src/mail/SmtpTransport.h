#pragma once
// The connection under the SMTP dialogue: lines out through a large buffer, whole
// replies in, every wait bounded. The message composer writes into it as a ByteSink.
// A secure layer would fit here, between the lines and the TCP connection.

#include <string_view>
#include <vector>

#include "mail/ByteSink.h"
#include "mail/MailSettings.h"
#include "mail/ReplyReader.h"
#include "mail/ServerAddress.h"
#include "platform/TcpConnection.h"
#include "base/Bytes.h"

namespace dorvane {

class SmtpTransport final : public ByteSink {
 public:
  using Duration = MailSettings::Duration;

  // Bytes are handed to the server in blocks of this size, and before every reply.
  static constexpr std::size_t kBlockSize = 64 * 1024;

  explicit SmtpTransport(Duration sendTimeout) : SendTimeout_(sendTimeout) {}

  platform::ConnectOutcome Open(const ServerAddress& server, Duration connectTimeout);
  bool IsOpen() const { return Connection_.IsOpen(); }
  void Close() { Connection_.Close(); }

  // Buffered; once a send has failed, further bytes are dropped.
  void Write(std::string_view bytes) override;
  // The text and CR LF.
  void SendLine(std::string_view text);

  // Sends what is buffered, then waits for one whole reply. Gives its first byte, or
  // '?' when there is none (closed, timed out, malformed, too long, or a send failed).
  char ReadReply(Duration timeout);
  // The whole text of the latest reply; empty after a '?'.
  const Bytes& ServerText() const { return ServerText_; }

  // Keeps the extensions of an EHLO reply: the text of every line after the first.
  void KeepExtensions(std::string_view ehloReply);
  const std::vector<Bytes>& Extensions() const { return Extensions_; }
  // Whether the server advertised keyword (any case), with or without parameters.
  bool HasExtension(std::string_view keyword) const;

  // Our end of the connection as an address literal, for greeting without a host name.
  Bytes LocalAddressLiteral() const { return Connection_.LocalAddressLiteral(); }

 private:
  bool Flush();

  platform::TcpConnection Connection_;
  ReplyReader Replies_;
  Bytes Unsent_;
  Bytes ServerText_;
  std::vector<Bytes> Extensions_;
  Duration SendTimeout_;
  bool SendFailed_ = false;
};

}  // namespace dorvane
