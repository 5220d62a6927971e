// The message-text writer on any bytes cut into any pieces: the output holds only CR LF
// line ends, no line that could end the message, and un-stuffs to the text with its line
// ends made CR LF.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "base/DotStuffingWriter.h"

namespace dorvane {
namespace {

using fuzz::Require;

class TCountingSink final : public ByteSink {
 public:
  void Write(std::string_view bytes) override {
    Text.append(bytes);
    ++Writes;
  }
  Bytes Text;
  int Writes = 0;
};

// Every CR LF, bare CR and bare LF becomes CR LF; the text then ends with CR LF.
Bytes NormalisedText(std::string_view text) {
  Bytes out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += "\r\n";
    } else {
      out += text[i];
    }
  }
  return out + "\r\n";
}

// The output's lines, without their CR LF; the output must end with CR LF.
std::vector<std::string_view> Lines(std::string_view output) {
  std::vector<std::string_view> lines;
  for (std::size_t end = output.find("\r\n"); end != std::string_view::npos;
       end = output.find("\r\n")) {
    lines.push_back(output.substr(0, end));
    output.remove_prefix(end + 2);
  }
  Require(output.empty(), "the output ends with CR LF", output);
  return lines;
}

void CheckOutput(std::string_view text, std::string_view output) {
  Bytes unstuffed;
  for (std::string_view line : Lines(output)) {
    Require(line != ".", "no line is a lone dot", line);
    Require(line.find_first_of("\r\n") == std::string_view::npos, "no bare CR or LF", line);
    Require(line.empty() || line.front() != '.' || line.substr(0, 2) == "..",
            "a leading dot is doubled", line);
    if (!line.empty() && line.front() == '.') line.remove_prefix(1);
    unstuffed.append(line);
    unstuffed += "\r\n";
  }
  Require(unstuffed == NormalisedText(text), "un-stuffed output is the normalised text", text);
}

}  // namespace
}  // namespace dorvane

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dorvane;
  FuzzedDataProvider input(data, size);
  std::vector<Bytes> pieces;  // cut sizes come from the input's end, bytes from its start
  Bytes text;
  while (input.remaining_bytes() > 0) {
    pieces.push_back(input.ConsumeBytesAsString(input.ConsumeIntegralInRange<std::size_t>(0, 24)));
    text += pieces.back();
  }

  TCountingSink sink;
  DotStuffingWriter writer(sink);
  for (const Bytes& piece : pieces) {
    const int before = sink.Writes;
    writer.Write(piece);
    Require(sink.Writes - before <= 1, "at most one sink write per piece", piece);
  }
  writer.Finish();
  CheckOutput(text, sink.Text);

  // The same writer takes the whole text again, in one piece, with the same result.
  const Bytes firstOutput = sink.Text;
  sink.Text.clear();
  writer.Write(text);
  writer.Finish();
  Require(sink.Text == firstOutput, "cutting the text into pieces changes nothing", text);
  return 0;
}
