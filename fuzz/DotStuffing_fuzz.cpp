// The DATA stream's writer on any bytes cut into any pieces: the output holds only CR LF
// line ends, no line that could end the message, and un-stuffs to the text with its line
// ends made CR LF; without the doubled dots it is that text itself.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "base/Bytes.h"
#include "base/LineEndWriter.h"

namespace dorvane {
namespace {

using fuzz::Require;

// Every CR LF, bare CR and bare LF becomes CR LF; the text then ends with CR LF unless it
// is empty.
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
  if (!out.empty() && !out.ends_with("\r\n")) out += "\r\n";
  return out;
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

  StringSink sink;
  LineEndWriter writer(sink, LeadingDots::kDoubled);
  for (const Bytes& piece : pieces) writer.Write(piece);
  writer.FinishLine();
  CheckOutput(text, sink.Text);

  // The same writer takes the whole text again, in one piece, with the same result.
  const Bytes firstOutput = sink.Text;
  sink.Text.clear();
  writer.Write(text);
  writer.FinishLine();
  Require(sink.Text == firstOutput, "cutting the text into pieces changes nothing", text);

  // Leading dots as they are: only the line ends change.
  StringSink plain;
  LineEndWriter lines(plain);
  for (const Bytes& piece : pieces) lines.Write(piece);
  lines.FinishLine();
  Require(plain.Text == NormalisedText(text), "line ends alone are made CR LF", text);
  return 0;
}
