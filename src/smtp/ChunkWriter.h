#pragma once
// The message as BDAT chunks (RFC 3030): the bytes go as the composer wrote them, no "."
// rule and no end line, each chunk after a "BDAT <size>" line that says how many bytes
// follow. The message's size is known before its first byte (the composer counts it
// exactly), so every chunk but the last has the fixed size and the last is what is left;
// nothing is held back to count it.

#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>

#include "base/ByteSink.h"

namespace dorvane {

class ChunkWriter final : public ByteSink {
 public:
  // Sends the command line of the chunk that starts now, of size bytes, the message's
  // last when last is set; false stops the message (a chunk already sent was refused):
  // what is written after that is dropped.
  using StartChunk = std::function<bool(std::uint64_t size, bool last)>;

  ChunkWriter(ByteSink& out, StartChunk start) : Out_(out), Start_(std::move(start)) {}

  // A message of size bytes in chunks of chunkSize; with markLast, its last chunk says
  // LAST, else the message stays open for a "BDAT 0 LAST" of its own.
  void Begin(std::uint64_t size, std::uint64_t chunkSize, bool markLast);
  void Write(std::string_view bytes) override;
  bool Broken() const override { return Stopped_ || Out_.Broken(); }

  // Bytes of the declared size not written yet: a message that ends with some left has
  // lost the server's count, and its connection can carry nothing more.
  std::uint64_t Left() const { return Left_; }
  // How many BDAT lines were sent.
  std::uint64_t Chunks() const { return Chunks_; }
  // More was written than declared: the message the server counts is not the one written.
  bool Overflowed() const { return Overflowed_; }

 private:
  bool StartNextChunk();

  ByteSink& Out_;
  StartChunk Start_;
  std::uint64_t Left_ = 0;  // of the message
  std::uint64_t LeftInChunk_ = 0;
  std::uint64_t ChunkSize_ = 1;
  std::uint64_t Chunks_ = 0;
  bool MarkLast_ = true;
  bool Stopped_ = false;
  bool Overflowed_ = false;
};

}  // namespace dorvane
