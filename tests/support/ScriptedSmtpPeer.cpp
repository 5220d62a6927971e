#include "support/ScriptedSmtpPeer.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <stdexcept>

#include "support/PeerSockets.h"

namespace dorvane::testing {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long the peer goes on serving once the test has asked for its records.
constexpr auto kGrace = std::chrono::seconds(10);

PeerAction DefaultAction(const std::string& keyword, int occurrence) {
  if (keyword == "GREETING") return Say("220 peer.test ESMTP ready");
  if (keyword == "EHLO") return Say("250-peer.test greets you\r\n250-8BITMIME\r\n250 AUTH LOGIN");
  if (keyword == "HELO") return Say("250 peer.test");
  if (keyword == "AUTH") return Say("334 VXNlcm5hbWU6");
  if (keyword == "AUTH-DATA")
    return Say(occurrence % 2 == 0 ? "334 UGFzc3dvcmQ6" : "235 2.7.0 accepted");
  if (keyword == "MAIL" || keyword == "RCPT" || keyword == "RSET" || keyword == "NOOP")
    return Say("250 ok");
  if (keyword == "DATA") return Say("354 go ahead");
  if (keyword == "." || keyword == "BDAT") return Say("250 2.0.0 queued");
  if (keyword == "QUIT") {
    PeerAction bye = Say("221 bye");
    bye.Close = true;
    return bye;
  }
  return Say("502 5.5.2 not implemented");
}

std::string KeywordOf(std::string_view line) {
  std::string keyword(line.substr(0, line.find_first_of(" :")));
  std::transform(keyword.begin(), keyword.end(), keyword.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return keyword;
}

// Reads lines from the client with their line ends, one poll slice at a time.
class LineSource {
 public:
  LineSource(int socket, const std::atomic<bool>& stopping, std::vector<std::string>& receipts)
      : Socket_(socket), Stopping_(stopping), Receipts_(receipts) {}

  // Whether bytes that came with the lines already given wait to be read.
  bool Buffered() const { return !Buffer_.empty(); }

  // The next count bytes as they come (a BDAT chunk); nothing when the client closed
  // before they all came.
  std::optional<std::string> Take(std::size_t count) {
    while (Buffer_.size() < count) {
      if (!Fill()) {
        return std::nullopt;
      }
    }
    std::string bytes = Buffer_.substr(0, count);
    Buffer_.erase(0, count);
    return bytes;
  }

  // The next line with its "\n"; nothing when the client closed (or stayed too long).
  std::optional<std::string> Next() {
    for (;;) {
      if (const auto end = Buffer_.find('\n'); end != std::string::npos) {
        std::string line = Buffer_.substr(0, end + 1);
        Buffer_.erase(0, end + 1);
        return line;
      }
      if (!Fill()) {
        return std::nullopt;
      }
    }
  }

 private:
  bool Fill() {
    for (;;) {
      if (Stopping_ && !GraceEnd_) {
        GraceEnd_ = Clock::now() + kGrace;
      }
      if (GraceEnd_ && Clock::now() > *GraceEnd_) {
        return false;
      }
      if (peer::WaitReadable(Socket_, 20) <= 0) {
        continue;
      }
      char chunk[4096];
      const auto count = recv(Socket_, chunk, sizeof chunk, 0);
      if (count <= 0) {
        return false;
      }
      Buffer_.append(chunk, static_cast<std::size_t>(count));
      Receipts_.emplace_back(chunk, static_cast<std::size_t>(count));
      return true;
    }
  }

  int Socket_;
  const std::atomic<bool>& Stopping_;
  std::vector<std::string>& Receipts_;
  std::optional<Clock::time_point> GraceEnd_;
  std::string Buffer_;
};

// Waits for `span`; false, at once, when the peer stops meanwhile.
bool PauseUnlessStopping(milliseconds span, const std::atomic<bool>& stopping) {
  const auto end = Clock::now() + span;
  for (auto now = Clock::now(); now < end; now = Clock::now()) {
    if (stopping) {
      return false;
    }
    std::this_thread::sleep_for(std::min<Clock::duration>(end - now, milliseconds(20)));
  }
  return true;
}

// Sends every byte; false when the client is gone, or when it stops reading and the peer
// stops (a client that reads nothing must not keep the peer blocked for ever).
bool WriteAll(int socket, std::string_view bytes, const std::atomic<bool>& stopping) {
  while (!bytes.empty()) {
    if (peer::WaitWritable(socket, 20) <= 0) {
      if (stopping) {
        return false;
      }
      continue;
    }
    const long sent = peer::SendNow(socket, bytes.data(), bytes.size());
    if (sent == 0) {
      continue;
    }
    if (sent < 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Performs the writes of an action; false when the connection is over: the client is
// gone, the action closes it, or it held the connection until the peer stopped.
bool Perform(int socket, const PeerAction& action, const std::atomic<bool>& stopping) {
  std::size_t written = 0;
  do {
    for (const std::string& piece : action.Writes) {
      if ((action.Pause.count() > 0 && !PauseUnlessStopping(action.Pause, stopping)) ||
          !WriteAll(socket, piece, stopping)) {
        return false;
      }
      written += piece.size();
    }
  } while (action.Endless && !action.Writes.empty() && !stopping &&
           (action.EndlessCap == 0 || written < action.EndlessCap));
  if (action.Hold) {
    while (!stopping) {
      std::this_thread::sleep_for(milliseconds(20));
    }
    return false;
  }
  return !action.Close;
}

}  // namespace

PeerAction Say(std::string_view reply) {
  PeerAction action;
  action.Writes = {std::string(reply) + "\r\n"};
  return action;
}

PeerAction SayInPieces(std::vector<std::string> pieces, std::chrono::milliseconds pause) {
  PeerAction action;
  action.Writes = std::move(pieces);
  action.Pause = pause;
  return action;
}

PeerAction Silence() { return PeerAction{}; }

PeerAction HangUp() {
  PeerAction action;
  action.Close = true;
  return action;
}

ScriptedSmtpPeer::ScriptedSmtpPeer(PeerScript script) : Script_(std::move(script)) {
  Listener_ = peer::OpenTcpSocket();
  sockaddr_in address = peer::LoopbackAddress();
  peer::SocketLength length = sizeof address;
  if (Listener_ < 0 ||
      bind(Listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(Listener_, 8) != 0 ||
      getsockname(Listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("the scripted peer cannot listen");
  }
  Port_ = ntohs(address.sin_port);
  Thread_ = std::thread([this] { Run(); });
}

ScriptedSmtpPeer::~ScriptedSmtpPeer() {
  Finish();
  peer::CloseSocket(Listener_);
}

std::string ScriptedSmtpPeer::Address() const { return "127.0.0.1:" + std::to_string(Port_); }

const std::vector<std::string>& ScriptedSmtpPeer::Lines() {
  Finish();
  return Lines_;
}

const std::string& ScriptedSmtpPeer::DataContent() {
  Finish();
  return DataContent_;
}

const std::vector<std::string>& ScriptedSmtpPeer::Messages() {
  Finish();
  return Messages_;
}

const std::vector<std::string>& ScriptedSmtpPeer::Receipts() {
  Finish();
  return Receipts_;
}

int ScriptedSmtpPeer::Sessions() {
  Finish();
  return Sessions_;
}

void ScriptedSmtpPeer::Finish() {
  Stopping_ = true;
  if (Thread_.joinable()) {
    Thread_.join();
  }
}

// Serves one connection after the other until the test asks for the records and no
// connection is waiting.
void ScriptedSmtpPeer::Run() {
  for (;;) {
    if (peer::WaitReadable(Listener_, 20) > 0) {
      const int client = peer::AcceptOne(Listener_);
      if (client >= 0) {
        ++Sessions_;
        ++Accepted_;
        Serve(client);
        peer::CloseSocket(client);
      }
    } else if (Stopping_) {
      return;
    }
  }
}

PeerAction ScriptedSmtpPeer::Next(const std::string& keyword) {
  const int occurrence = Counts_[keyword]++;
  const auto scripted = Script_.find(keyword);
  if (scripted != Script_.end() && occurrence < static_cast<int>(scripted->second.size())) {
    return scripted->second[static_cast<std::size_t>(occurrence)];
  }
  if (scripted != Script_.end() && !scripted->second.empty() && scripted->second.back().Always) {
    return scripted->second.back();
  }
  const int unscripted =
      occurrence - (scripted == Script_.end() ? 0 : static_cast<int>(scripted->second.size()));
  return DefaultAction(keyword, unscripted);
}

void ScriptedSmtpPeer::Serve(int client) {
  if (!Perform(client, Next("GREETING"), Stopping_)) {
    return;
  }
  enum class Mode { kCommands, kAuthData, kData } mode = Mode::kCommands;
  std::size_t contentLeft = 0;  // bytes of the message still taken before closing; 0: all
  PeerAction inData;            // the answer to the DATA that began the message
  LineSource source(client, Stopping_, Receipts_);
  bool deaf = false;      // what the client sends is received and never answered
  bool inChunks = false;  // a message in BDAT chunks has begun and not ended
  while (const auto received = source.Next()) {
    std::string line = *received;
    if (deaf) {
      line.erase(line.find_last_not_of("\r\n") + 1);
      Lines_.push_back(line);
      continue;
    }
    if (mode == Mode::kData && line != ".\r\n" && line != ".\n") {
      DataContent_ += line;
      Messages_.back() += line;
      if (!inData.EarlyAtLine.empty() && line == inData.EarlyAtLine + "\r\n" &&
          !Perform(client, SayInPieces({inData.EarlyReply}), Stopping_)) {
        return;
      }
      if (contentLeft > 0) {
        if (line.size() >= contentLeft) {
          return;
        }
        contentLeft -= line.size();
      }
      continue;
    }
    line.erase(line.find_last_not_of("\r\n") + 1);
    Lines_.push_back(line);
    const std::string keyword = mode == Mode::kData       ? std::string(".")
                                : mode == Mode::kAuthData ? std::string("AUTH-DATA")
                                                          : KeywordOf(line);
    if (keyword == "BDAT") {
      // "BDAT <size> [LAST]": the chunk's bytes come before the reply; they are the
      // message's whether or not the envelope was taken, as a server must read them.
      const std::optional<std::string> chunk = source.Take(
          static_cast<std::size_t>(std::stoull("0" + line.substr(5, line.find(' ', 5) - 5))));
      if (!chunk) {
        return;
      }
      if (!inChunks) {
        Messages_.emplace_back();
      }
      DataContent_ += *chunk;
      Messages_.back() += *chunk;
      inChunks = !line.ends_with(" LAST");
    }
    const PeerAction action = Next(keyword);
    const bool intermediate = !action.Writes.empty() && action.Writes.front().starts_with('3');
    if (!Perform(client, action, Stopping_)) {
      return;
    }
    deaf = keyword == "." && action.DeafToPipelined && source.Buffered();
    if (keyword == "DATA" && intermediate) {
      mode = Mode::kData;
      Messages_.emplace_back();
      contentLeft = action.CloseAfterContent;
      inData = action;
    } else if ((keyword == "AUTH" || keyword == "AUTH-DATA") && intermediate) {
      mode = Mode::kAuthData;
    } else {
      mode = Mode::kCommands;
    }
  }
}

std::uint16_t UnusedPort() {
  const int probe = peer::OpenTcpSocket();
  sockaddr_in address = peer::LoopbackAddress();
  peer::SocketLength length = sizeof address;
  bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  peer::CloseSocket(probe);
  return ntohs(address.sin_port);
}

}  // namespace dorvane::testing
