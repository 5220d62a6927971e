/*
 * Collects outgoing bytes in Unsent_ and sends them once a block has filled or a reply is about to
 * be read, so several short lines can share one send. A failed send sets SendFailed_, which lasts
 * until the next Open: later writes are dropped and ReadReply gives '?' without reading.
 * Extensions kept from an EHLO reply answer HasExtension until they are replaced or cleared.
 */
#include "mail/SmtpTransport.h"

#include "base/Bytes.h"

namespace dorvane {

namespace {
using Clock = std::chrono::steady_clock;
}  // namespace

platform::ConnectOutcome SmtpTransport::Open(const ServerAddress& server, Duration connectTimeout) {
  Unsent_.clear();
  Replies_ = ReplyReader();
  ServerText_.clear();
  Extensions_.clear();
  SendFailed_ = false;
  return Connection_.Connect(server.Host, server.Port, connectTimeout);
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
    SendFailed_ = !Connection_.SendAll(Unsent_, SendTimeout_);
  }
  // Cleared after a failure too, so a later flush cannot repeat bytes the server may already have.
  Unsent_.clear();
  return !SendFailed_;
}

char SmtpTransport::ReadReply(Duration timeout) {
  ServerText_.clear();
  // After a failed send the server may not have had the whole command; whatever it
  // says next cannot be taken as its answer to it.
  if (!Flush()) {
    return '?';
  }
  // One deadline covers the whole reply, so a server sending a few bytes at a time cannot stretch
  // the wait.
  const auto deadline = Clock::now() + timeout;
  const ByteSource source = [this, deadline](char* buffer, std::size_t size) -> std::size_t {
    // Rounded up, so a remainder shorter than one Duration unit still gets a wait.
    const auto left = std::chrono::ceil<Duration>(deadline - Clock::now());
    if (left <= Duration::zero()) {
      return 0;
    }
    const platform::ReceiveResult result = Connection_.Receive(buffer, size, left);
    return result.Status == platform::ReceiveStatus::kData ? result.Count : 0;
  };
  if (auto reply = Replies_.Read(source)) {
    ServerText_ = std::move(*reply);
    return ServerText_.front();
  }
  return '?';
}

void SmtpTransport::KeepExtensions(std::string_view ehloReply) {
  Extensions_.clear();
  bool first = true;
  while (!ehloReply.empty()) {
    const auto lineFeed = ehloReply.find('\n');
    std::string_view line = ehloReply.substr(0, lineFeed);
    ehloReply.remove_prefix(lineFeed == std::string_view::npos ? ehloReply.size() : lineFeed + 1);
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    // The first line names the server; the others are "250-KEYWORD params".
    if (!first && line.size() > 4) {
      // "250-SIZE 10485760" is kept as "SIZE 10485760".
      Extensions_.emplace_back(line.substr(4));
    }
    first = false;
  }
}

bool SmtpTransport::HasExtension(std::string_view keyword) const {
  for (const Bytes& extension : Extensions_) {
    // Without a space, find gives npos and the whole text is the name.
    const std::string_view name = std::string_view(extension).substr(0, extension.find(' '));
    if (CompareNoCase(name, keyword) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace dorvane
