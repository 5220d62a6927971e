// The reader of server replies on any byte stream cut into any reads: each call gives the
// first whole reply of what it holds (one reply, within the size cap) or nothing when
// there is none, and no byte is lost or invented on the way.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "FuzzCheck.h"
#include "smtp/ReplyReader.h"

namespace dorvane {
namespace {

using fuzz::Require;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Length of the whole reply that the data starts with, or 0 when it starts with none:
// lines ending in LF (a CR before it belongs to the line end), all with the first line's
// three-digit code; "ddd-" goes on, and the first "ddd" or "ddd ..." line ends the reply.
std::size_t WholeReplyLength(std::string_view data) {
  std::size_t start = 0;
  for (std::size_t end = data.find('\n'); end != std::string_view::npos;
       end = data.find('\n', start)) {
    std::string_view line = data.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    start = end + 1;
    if (start > ReplyReader::kMaxReplySize) return 0;
    if (line.size() < 3 || !IsDigit(line[0]) || !IsDigit(line[1]) || !IsDigit(line[2])) return 0;
    if (line.substr(0, 3) != data.substr(0, 3)) return 0;
    if (line.size() == 3 || line[3] == ' ') return start;
    if (line[3] != '-') return 0;
  }
  return 0;
}

// Hands out the stream in reads of at most the given sizes; then reports the end (0).
class TChunkedStream {
 public:
  TChunkedStream(std::string_view stream, std::vector<std::size_t> reads)
      : Stream(stream), Reads(std::move(reads)) {}

  std::size_t Give(char* buffer, std::size_t size) {
    if (NextRead == Reads.size()) return 0;
    const std::size_t count = std::min({size, Reads[NextRead++], Stream.size() - Given});
    std::memcpy(buffer, Stream.data() + Given, count);
    Given += count;
    return count;
  }

  bool Ended() const { return NextRead == Reads.size() || Given == Stream.size(); }

  std::string_view Stream;
  std::vector<std::size_t> Reads;
  std::size_t NextRead = 0;
  std::size_t Given = 0;  // bytes handed out so far
};

}  // namespace
}  // namespace dorvane

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dorvane;
  FuzzedDataProvider input(data, size);
  // Pieces of the input, a longer one repeated up to 1000 times, so that the cap is in reach.
  Bytes stream;
  std::vector<std::size_t> reads;
  while (input.remaining_bytes() > 0) {
    const auto repeat = input.ConsumeIntegralInRange<std::size_t>(1, 1000);
    const Bytes piece = input.ConsumeRandomLengthString(512);
    for (std::size_t i = 0; i < (piece.size() >= 16 ? repeat : 1); ++i) stream += piece;
    reads.push_back(input.ConsumeIntegralInRange<std::size_t>(1, 5000));
  }
  reads.resize(reads.size() * 16, 5000);  // enough reads to take in a long stream

  TChunkedStream source(stream, reads);
  const ByteSource give = [&source](char* buffer, std::size_t count) {
    return source.Give(buffer, count);
  };
  ReplyReader reader;
  for (;;) {
    const Bytes before = reader.Buffered();
    const std::size_t givenBefore = source.Given;
    const std::optional<Bytes> reply = reader.Read(give);
    const Bytes held = before + Bytes(stream.substr(givenBefore, source.Given - givenBefore));
    const std::size_t expected = WholeReplyLength(held);
    if (!reply) {
      Require(expected == 0, "no reply only when none is whole", held.substr(0, 128));
      Require(reader.Buffered().empty(), "a failed read drops what it held", held.substr(0, 128));
      if (source.Ended()) break;
      continue;
    }
    Require(reply->size() <= ReplyReader::kMaxReplySize, "no reply over the cap",
            reply->substr(0, 128));
    Require(reply->size() == expected, "exactly the first whole reply", held.substr(0, 128));
    Require(*reply + reader.Buffered() == held, "the bytes after the reply wait for the next",
            *reply);
  }
  return 0;
}
