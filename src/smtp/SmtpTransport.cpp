#include "smtp/SmtpTransport.h"

#include <algorithm>
#include <utility>

#include "base/SecretText.h"
#include "platform/Interruption.h"

namespace dorvane {

namespace {

using Clock = std::chrono::steady_clock;

NoReply ReasonOf(ReplyReader::Failure failure, platform::ReceiveStatus lastReceive) {
  if (platform::Interrupted()) {
    return NoReply::kInterrupted;
  }
  switch (failure) {
    case ReplyReader::Failure::kMalformed:
      return NoReply::kMalformed;
    case ReplyReader::Failure::kTooLong:
      return NoReply::kTooLong;
    case ReplyReader::Failure::kNone:
    case ReplyReader::Failure::kSourceEnded:
      break;
  }
  return lastReceive == platform::ReceiveStatus::kTimedOut ? NoReply::kTimedOut : NoReply::kClosed;
}

// The schedule of one wait for a reply: its deadline and, for a watcher, a word to it
// about once a second. Without a watcher the wait is one slice up to the deadline.
class WaitTicks {
 public:
  static constexpr std::chrono::seconds kInterval{1};

  WaitTicks(WaitWatcher* watcher, ReplyWait wait)
      : Watcher_(watcher),
        Wait_(wait),
        Started_(Clock::now()),
        Deadline_(Started_ + wait.Limit),
        NextTick_(Started_ + kInterval) {}

  Clock::time_point Deadline() const { return Deadline_; }
  // Where the next slice of the wait ends: the next word to the watcher, or the deadline.
  Clock::time_point SliceEnd() const {
    return Watcher_ != nullptr ? std::min(NextTick_, Deadline_) : Deadline_;
  }
  // A word to the watcher when a second has passed since the last one (or the start).
  void Tick() {
    const Clock::time_point now = Clock::now();
    if (Watcher_ == nullptr || now < NextTick_ || now >= Deadline_) {
      return;
    }
    Wait_.Waited = std::chrono::floor<std::chrono::seconds>(now - Started_);
    Watcher_->StillWaiting(Wait_);
    Told_ = true;
    NextTick_ = now + kInterval;  // a late word moves the next one: never two within a second
  }
  void End() {
    if (Told_) {
      Watcher_->WaitOver();
    }
  }

 private:
  WaitWatcher* Watcher_;
  ReplyWait Wait_;
  Clock::time_point Started_;
  Clock::time_point Deadline_;
  Clock::time_point NextTick_;
  bool Told_ = false;
};

int CodeOf(std::string_view reply) {
  return (reply[0] - '0') * 100 + (reply[1] - '0') * 10 + (reply[2] - '0');
}

}  // namespace

SmtpTransport::SmtpTransport(Duration sendTimeout) : SendTimeout_(sendTimeout) {
  // Room for a whole block and the write that fills it: a command line is appended
  // without moving the buffer, so no freed copy of a login line is left behind.
  Unsent_.reserve(2 * kBlockSize);
}

SmtpTransport::~SmtpTransport() { DropUnsent(); }

void SmtpTransport::Reset() {
  DropUnsent();
  Replies_ = ReplyReader();
  SendFailed_ = false;
  PeerGone_ = false;
}

SmtpTransport::Opening SmtpTransport::Open(const ServerAddress& server, Duration connectTimeout,
                                           const platform::SocksProxy* proxy) {
  Close();
  Opening opening;
  if (proxy == nullptr) {
    opening.Status = Plain_.Connect(server.Host, server.Port, connectTimeout);
    opening.Failure = Plain_.ConnectFailure();
    opening.LocalAddress = Plain_.LocalAddressLiteral();
  } else {
    opening.Proxy =
        platform::ConnectThroughProxy(Plain_, *proxy, server.Host, server.Port, connectTimeout);
    const bool connected = opening.Proxy->Status == platform::SocksStatus::kConnected;
    opening.Status =
        connected ? platform::ConnectOutcome::kConnected : platform::ConnectOutcome::kConnectFailed;
    opening.Failure = connected ? Bytes() : opening.Proxy->Failure;
    // The server sees the proxy's end of the connection, when the proxy names it.
    opening.LocalAddress = opening.Proxy->BoundAddress.empty() ? Plain_.LocalAddressLiteral()
                                                               : opening.Proxy->BoundAddress;
  }
  opening.Attempts = Plain_.Attempts();
  return opening;
}

void SmtpTransport::Open(StreamPtr stream) {
  Close();
  Stream_ = std::move(stream);
}

void SmtpTransport::Close() {
  if (Stream_) {
    Stream_->Close();
  }
  Stream_.reset();
  Plain_.Close();
  Reset();
}

bool SmtpTransport::ReplaceStream(const StreamWrapper& wrap) {
  Flush();
  Reset();
  Stream_ = wrap(Stream_ ? std::move(Stream_)
                         : std::make_unique<platform::TcpConnection>(std::move(Plain_)));
  return IsOpen();
}

bool SmtpTransport::ReplaceConnection(const ConnectionWrapper& secure) {
  Flush();
  Reset();
  platform::TcpConnection plain = Stream_ ? platform::TcpConnection() : std::move(Plain_);
  if (Stream_) {
    Stream_->Close();
  }
  Stream_ = secure(std::move(plain));
  return IsOpen();
}

void SmtpTransport::Write(std::string_view bytes) {
  if (SendFailed_) {
    return;
  }
  Unsent_.append(bytes);
  if (Unsent_.size() >= kBlockSize) {
    Flush();
  }
}

void SmtpTransport::SendLine(std::string_view text) {
  Write(text);
  Write("\r\n");
}

bool SmtpTransport::Flush() {
  if (!SendFailed_ && !Unsent_.empty()) {
    // Once the user has stopped the send nothing more goes out: a message cut short
    // must not be completed by its final ".".
    SendFailed_ = platform::Interrupted() || !IsOpen() || !Stream().SendAll(Unsent_, SendTimeout_);
  }
  DropUnsent();
  return !SendFailed_;
}

// What was sent may have been a login line: its bytes are overwritten, not only forgotten.
void SmtpTransport::DropUnsent() {
  WipeBytes(Unsent_.data(), Unsent_.size());
  Unsent_.clear();
}

Reply SmtpTransport::ReadReply(Duration timeout, std::string_view awaited) {
  Reply reply;
  // After a failed send the server may not have had the whole command; whatever it
  // says next cannot be taken as its answer to it.
  if (!Flush() || !IsOpen()) {
    reply.Missing = NoReply::kSendFailed;
    return reply;
  }
  if (platform::Interrupted()) {
    reply.Missing = NoReply::kInterrupted;
    return reply;
  }
  WaitTicks ticks(Watcher_, {awaited, std::chrono::seconds(0), timeout});
  platform::ReceiveStatus lastReceive = platform::ReceiveStatus::kClosed;
  const ByteSource source = [&](char* buffer, std::size_t size) -> std::size_t {
    for (;;) {
      // First the word that is due, so that a slice never ends before it begins: bytes
      // may have come just as a second was over.
      ticks.Tick();
      const Clock::time_point now = Clock::now();
      const Clock::time_point sliceEnd = ticks.SliceEnd();
      const auto slice = std::chrono::ceil<Duration>(sliceEnd - now);
      if (slice <= Duration::zero()) {
        lastReceive = platform::ReceiveStatus::kTimedOut;
        return 0;
      }
      const platform::ReceiveResult result = Stream().Receive(buffer, size, slice);
      lastReceive = result.Status;
      if (result.Status == platform::ReceiveStatus::kData) {
        return result.Count;
      }
      // A stream that gave up well before its slice was over (an in-memory one) has
      // said its last word; so has one that failed or closed.
      if (result.Status != platform::ReceiveStatus::kTimedOut || sliceEnd == ticks.Deadline() ||
          Clock::now() - now < slice / 2 || platform::Interrupted()) {
        return 0;
      }
    }
  };
  std::optional<Bytes> text = Replies_.Read(source);
  ticks.End();
  if (text) {
    reply.Code = CodeOf(*text);
    reply.Text = std::move(*text);
    return reply;
  }
  reply.Missing = ReasonOf(Replies_.LastFailure(), lastReceive);
  reply.Limit = timeout;
  return reply;
}

void SmtpTransport::ReceivePending() {
  if (!IsOpen()) {
    return;
  }
  char chunk[4096];
  for (;;) {
    const platform::ReceiveResult result =
        Stream().Receive(chunk, sizeof chunk, platform::Milliseconds(0));
    if (result.Status != platform::ReceiveStatus::kData) {
      PeerGone_ = result.Status == platform::ReceiveStatus::kClosed ||
                  result.Status == platform::ReceiveStatus::kFailed;
      return;
    }
    Replies_.Keep(std::string_view(chunk, result.Count));
    // A flood is left for the reply reader, which stops it at its cap.
    if (Replies_.Buffered().size() > ReplyReader::kMaxReplySize) {
      return;
    }
  }
}

}  // namespace dorvane
