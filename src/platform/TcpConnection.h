#pragma once
// A TCP client connection: every wait is bounded by a time limit,
// the socket never raises SIGPIPE, and the descriptor is owned by the object.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ByteStream.h"
#include "platform/Endpoint.h"

namespace dorvane::platform {

enum class ConnectOutcome {
  kConnected,
  kLookupFailed,   // the name gave no address within the time limit
  kNoSuchHost,     // the name service answered that the name has no address (NXDOMAIN)
  kConnectFailed,  // no address accepted the connection within the time limit
};

class TcpConnection final : public ByteStream {
 public:
  TcpConnection() = default;
  ~TcpConnection() override;
  TcpConnection(TcpConnection&& other) noexcept;
  TcpConnection& operator=(TcpConnection&& other) noexcept;
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  // Looks the host up (IPv4 and IPv6) and races its addresses, families interleaved
  // (see ConnectRace.h). The lookup and every attempt share the one timeout; a lookup
  // still unanswered when it runs out counts as failed.
  ConnectOutcome Connect(const std::string& host, std::uint16_t port, Milliseconds timeout);

  // Races the endpoints in the order given, by the rules of AttemptSchedule: the first to
  // connect is kept and the others are closed. kConnectFailed when none connects within
  // timeout (also for an empty list).
  ConnectOutcome Connect(const std::vector<Endpoint>& endpoints, Milliseconds timeout);

  // Why the latest Connect failed, in the system's words ("connection refused"): the
  // latest attempt's failure, or a time-out when attempts were still pending at the end.
  const std::string& ConnectFailure() const { return ConnectFailure_; }
  // One line per address tried by the latest Connect, with what became of it (see
  // RaceConnectAttempts).
  const std::vector<std::string>& Attempts() const { return Attempts_; }

  // Sends every byte, or gives false when the peer is gone or the time runs out.
  bool SendAll(std::string_view bytes, Milliseconds timeout) override;

  // Waits up to timeout for bytes and delivers at most size of them.
  ReceiveResult Receive(char* buffer, std::size_t size, Milliseconds timeout) override;

  void Close() override;
  bool IsOpen() const override { return Descriptor_ >= 0; }

  // The socket, for a TLS stream layered over this connection; -1 when closed.
  int NativeHandle() const { return Descriptor_; }

  // Our end of the connection as an address literal: "[192.0.2.1]" or "[IPv6:2001:db8::1]";
  // empty when not connected.
  std::string LocalAddressLiteral() const;

 private:
  int Descriptor_ = -1;
  std::string ConnectFailure_;
  std::vector<std::string> Attempts_;
};

}  // namespace dorvane::platform
