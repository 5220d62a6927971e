#pragma once
// The connection under the SMTP dialogue: lines out through a large buffer, whole
// replies in, every wait bounded. The message reaches it as a ByteSink, through the
// session's DATA stream.
// It works over any ByteStream, so a secure stream can be put in place of the plain one.
// Whoever shows the user what is going on may watch the waits for replies: the transport
// says about once a second that it is still waiting, and never writes anywhere itself.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ByteSink.h"
#include "base/Bytes.h"
#include "platform/ByteStream.h"
#include "platform/SocksProxy.h"
#include "platform/TcpConnection.h"
#include "smtp/Reply.h"
#include "smtp/ReplyReader.h"
#include "smtp/ServerAddress.h"
#include "smtp/SessionSettings.h"

namespace dorvane {

// A wait for a reply that goes on, as a WaitWatcher hears of it.
struct ReplyWait {
  std::string_view Awaited;        // "the server's reply to DATA"
  std::chrono::seconds Waited{0};  // whole seconds so far
  std::chrono::milliseconds Limit{0};
};

class WaitWatcher {
 public:
  virtual ~WaitWatcher() = default;
  // At most once a second, from the first second of a wait on, while no reply has come.
  virtual void StillWaiting(const ReplyWait& wait) = 0;
  // The wait that StillWaiting told of is over, whichever way it ended.
  virtual void WaitOver() = 0;
};

class SmtpTransport final : public ByteSink {
 public:
  using Duration = SessionSettings::Duration;
  using StreamPtr = std::unique_ptr<platform::ByteStream>;
  // Takes the open stream and gives the stream to use in its place (none: failed).
  using StreamWrapper = std::function<StreamPtr(StreamPtr)>;
  // Takes the plain TCP connection and gives the stream to use over it (none: failed).
  using ConnectionWrapper = std::function<StreamPtr(platform::TcpConnection)>;

  // Bytes are handed to the server in blocks of this size, and before every reply.
  static constexpr std::size_t kBlockSize = std::size_t{64} * 1024;

  explicit SmtpTransport(Duration sendTimeout);
  ~SmtpTransport() override;
  SmtpTransport(const SmtpTransport&) = delete;
  SmtpTransport& operator=(const SmtpTransport&) = delete;

  // What became of a TCP connect: why it failed, or our end's address literal.
  struct Opening {
    platform::ConnectOutcome Status = platform::ConnectOutcome::kConnectFailed;
    Bytes Failure;                      // the system's words, when it failed
    Bytes LocalAddress;                 // "[127.0.0.1]", when it succeeded
    std::vector<std::string> Attempts;  // each address tried, with what became of it
    // Through a proxy: what became of it. Status is kConnected only when it connected.
    std::optional<platform::SocksOutcome> Proxy;
  };
  // Directly, or through the proxy when one is given; the proxy's part shares the timeout.
  Opening Open(const ServerAddress& server, Duration connectTimeout,
               const platform::SocksProxy* proxy = nullptr);
  // Works over a stream that is already open (an in-memory one in tests).
  void Open(StreamPtr stream);

  bool IsOpen() const { return Stream_ ? Stream_->IsOpen() : Plain_.IsOpen(); }
  void Close();

  // Hands the open stream to wrap and goes on over the stream it gives; whatever was
  // buffered either way is forgotten. False when wrap gives none.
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
  // Sends what is buffered, then waits for one whole reply; awaited names it for the
  // watcher ("the server's reply to DATA").
  Reply ReadReply(Duration timeout, std::string_view awaited = {});

  // The watcher of every later wait for a reply; none stops the watching. It must
  // outlive the transport or be replaced first.
  void Watch(WaitWatcher* watcher) { Watcher_ = watcher; }

  // Takes in, without waiting, whatever the server has sent so far.
  void ReceivePending();
  // The latest ReceivePending found the connection closed (or failed) by the other end.
  bool PeerGone() const { return PeerGone_; }
  // Bytes received and not yet read as a reply: before a command they answer nothing of ours.
  bool HasBufferedInput() const { return !Replies_.Buffered().empty(); }

 private:
  void Reset();
  void DropUnsent();
  // The stream in use: a given or layered one, else the plain connection.
  platform::ByteStream& Stream() { return Stream_ ? *Stream_ : Plain_; }

  platform::TcpConnection Plain_;  // opened by Open, until a stream takes it over
  StreamPtr Stream_;
  ReplyReader Replies_;
  Bytes Unsent_;
  Duration SendTimeout_;
  WaitWatcher* Watcher_ = nullptr;
  bool SendFailed_ = false;
  bool PeerGone_ = false;
};

}  // namespace dorvane
