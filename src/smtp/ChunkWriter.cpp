#include "smtp/ChunkWriter.h"

#include <algorithm>

namespace dorvane {

void ChunkWriter::Begin(std::uint64_t size, std::uint64_t chunkSize, bool markLast) {
  Left_ = size;
  LeftInChunk_ = 0;
  ChunkSize_ = std::max<std::uint64_t>(chunkSize, 1);
  Chunks_ = 0;
  MarkLast_ = markLast;
  Stopped_ = false;
  Overflowed_ = false;
  // An empty message still needs its one chunk to end it.
  if (size == 0 && markLast) StartNextChunk();
}

void ChunkWriter::Write(std::string_view bytes) {
  while (!bytes.empty() && !Broken()) {
    if (LeftInChunk_ == 0) {
      // More than was declared cannot go: the server would read it as commands.
      if (Left_ == 0) {
        Stopped_ = true;
        Overflowed_ = true;
        return;
      }
      if (!StartNextChunk()) return;
    }
    const std::size_t piece =
        static_cast<std::size_t>(std::min<std::uint64_t>(LeftInChunk_, bytes.size()));
    Out_.Write(bytes.substr(0, piece));
    bytes.remove_prefix(piece);
    LeftInChunk_ -= piece;
    Left_ -= piece;
  }
}

bool ChunkWriter::StartNextChunk() {
  const std::uint64_t size = std::min(Left_, ChunkSize_);
  const bool last = MarkLast_ && size == Left_;
  ++Chunks_;
  if (!Start_(size, last)) {
    Stopped_ = true;
    return false;
  }
  LeftInChunk_ = size;
  return true;
}

}  // namespace dorvane
