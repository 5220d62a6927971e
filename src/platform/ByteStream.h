#pragma once
// The byte stream under the SMTP transport: every send and every receive is bounded by
// a time limit. A plain TCP connection and a TLS session over one both implement it, so
// the layers above never know whether their bytes are encrypted.

#include <chrono>
#include <cstddef>
#include <string_view>

namespace dorvane::platform {

using Milliseconds = std::chrono::milliseconds;

enum class ReceiveStatus { kData, kClosed, kTimedOut, kFailed };

struct ReceiveResult {
  ReceiveStatus Status = ReceiveStatus::kFailed;
  std::size_t Count = 0;  // bytes delivered when Status is kData
};

class ByteStream {
 public:
  virtual ~ByteStream() = default;

  // Sends every byte, or gives false when the peer is gone or the time runs out.
  virtual bool SendAll(std::string_view bytes, Milliseconds timeout) = 0;

  // Waits up to timeout for bytes and delivers at most size of them.
  virtual ReceiveResult Receive(char* buffer, std::size_t size, Milliseconds timeout) = 0;

  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
};

}  // namespace dorvane::platform
