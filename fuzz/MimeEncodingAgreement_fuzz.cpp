// The header encoder (RFC 2047 encoded words) and the quoted-printable writer against an
// independent decoder, GMime's: what they make must decode to the text they were given.
//
// Encoded words: each word has the declared form and fits its line; GMime's base64 decoder
// gives back the text from the words' payloads; in UTF-8 every word holds whole
// characters; a word followed by others carries 3n bytes (no padding) wherever a character
// starts there; GMime's header decoder gives back a valid UTF-8 or a Latin-1 text that holds
// no control character (C0, DEL and, in Latin-1, C1).
// Quoted-printable, the text cut into pieces: lines of at most 76 printable characters,
// the counted size equal to the written one, and GMime's decoder gives back the text with
// its line ends as CR LF.

#include <fuzzer/FuzzedDataProvider.h>
#include <gmime/gmime.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "mime/MimeEncodings.h"
#include "mime/QuotedPrintableWriter.h"

namespace dorvane {
namespace {

using fuzz::Require;

std::string Base64Decoded(std::string_view payload) {
  std::string out(payload.size() / 4 * 3 + 3, '\0');
  int state = 0;
  guint32 save = 0;
  const std::size_t n = g_mime_encoding_base64_decode_step(
      reinterpret_cast<const unsigned char*>(payload.data()), payload.size(),
      reinterpret_cast<unsigned char*>(out.data()), &state, &save);
  out.resize(n);
  return out;
}

std::string QuotedDecoded(std::string_view text) {
  std::string out(text.size() + 3, '\0');
  int state = 0;
  guint32 save = 0;
  const std::size_t n = g_mime_encoding_quoted_decode_step(
      reinterpret_cast<const unsigned char*>(text.data()), text.size(),
      reinterpret_cast<unsigned char*>(out.data()), &state, &save);
  out.resize(n);
  return out;
}

// GMime's reading of a header value, as UTF-8.
std::string HeaderDecoded(const std::string& value) {
  const std::unique_ptr<char, decltype(&g_free)> decoded(
      g_mime_utils_header_decode_text(nullptr, value.c_str()), g_free);
  return decoded ? std::string(decoded.get()) : std::string();
}

std::string Latin1AsUtf8(std::string_view text) {
  std::string utf8;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      utf8 += c;
    } else {
      utf8 += static_cast<char>(0xC0 | (byte >> 6));
      utf8 += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return utf8;
}

bool HasControlCharacter(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// Bytes 0x80 to 0x9F: control characters in Latin-1, which GMime reads as Windows-1252.
bool HasLatin1Control(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80 && static_cast<unsigned char>(c) < 0xA0) return true;
  }
  return false;
}

bool IsUtf8(std::string_view text) {
  return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

void CheckEncodedWords(std::string_view text, const std::string& charset, std::size_t used) {
  const Bytes words = EncodeHeaderWords(text, charset, used);
  const std::string prefix = "=?" + charset + "?B?";
  std::string payloads;
  std::string unfolded;
  std::size_t lineUsed = used;
  bool padded = false;  // a word before others ends in base64 padding
  for (std::size_t start = 0; start < words.size();) {
    std::size_t end = words.find("\r\n ", start);
    if (end == Bytes::npos) end = words.size();
    const std::string_view word = std::string_view(words).substr(start, end - start);
    Require(word.starts_with(prefix) && word.ends_with("?=") && word.size() >= prefix.size() + 2,
            "every word is =?charset?B?...?=", word);
    Require(word.size() <= 75, "a word holds at most 75 characters", word);
    // A first line already fuller than a word of one character leaves the word no room.
    if (used + prefix.size() + 2 + 8 <= 76) {
      Require(lineUsed + word.size() <= 76, "a line holds at most 76 characters", word);
    }
    const std::string bytes =
        Base64Decoded(word.substr(prefix.size(), word.size() - prefix.size() - 2));
    if (charset == "UTF-8" && IsUtf8(text)) {
      Require(IsUtf8(bytes), "a UTF-8 word holds whole characters", word);
    }
    if (end < words.size() && bytes.size() % 3 != 0) {
      padded = true;
      for (std::size_t cut = 3; cut < bytes.size(); cut += 3) {
        Require(charset == "UTF-8" && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80,
                "a word before others is padded only where no character starts at 3n bytes", word);
      }
    }
    payloads += bytes;
    unfolded += (start > 0 ? " " : "") + std::string(word);
    lineUsed = 1;
    start = end == words.size() ? end : end + 3;
  }
  Require(payloads == text, "the words' payloads decode to the text", text);
  // GMime's reading of a whole header value is compared for texts a header can carry:
  // it makes its own of control characters (line ends, tabs), which no value holds. It
  // joins the base64 of neighbouring words before decoding, so padding inside stops it.
  if (text.empty() || HasControlCharacter(text) || padded) return;
  if (charset == "UTF-8" && IsUtf8(text)) {
    Require(HeaderDecoded(unfolded) == text, "GMime reads the UTF-8 text back", unfolded);
  } else if (charset == "ISO-8859-1" && !HasLatin1Control(text)) {
    Require(HeaderDecoded(unfolded) == Latin1AsUtf8(text), "GMime reads the Latin-1 text back",
            unfolded);
  }
}

// Every CR LF, bare CR and bare LF as CR LF, as the writer takes them.
std::string WithCrLf(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += "\r\n";
    } else {
      out += text[i];
    }
  }
  return out;
}

void CheckQuotedPrintable(std::string_view text, std::size_t cut) {
  StringSink sink;
  QuotedPrintableWriter writer(sink);
  for (std::size_t pos = 0; pos < text.size(); pos += cut) writer.Write(text.substr(pos, cut));
  writer.Finish();
  const std::string_view encoded = sink.Text;
  Require(QuotedPrintableWriter::EncodedSize(text) == encoded.size(),
          "the counted size is the written size", text);
  std::size_t lineStart = 0;
  for (std::size_t pos = 0; pos < encoded.size(); ++pos) {
    const auto byte = static_cast<unsigned char>(encoded[pos]);
    if (byte == '\r') {
      Require(pos + 1 < encoded.size() && encoded[pos + 1] == '\n', "CR only before LF", encoded);
      Require(pos - lineStart <= 76, "a line holds at most 76 characters", encoded);
      Require(pos == lineStart || (encoded[pos - 1] != ' ' && encoded[pos - 1] != '\t'),
              "no blank ends a line", encoded);
      lineStart = pos + 2;
      ++pos;
    } else {
      Require((byte >= 32 && byte < 127) || byte == '\t', "only printable ASCII", encoded);
    }
  }
  Require(encoded.size() - lineStart <= 76, "the last line holds at most 76 characters", encoded);
  Require(QuotedDecoded(encoded) == WithCrLf(text), "GMime decodes the text back", encoded);
}

}  // namespace
}  // namespace dorvane

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  g_mime_init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dorvane;
  FuzzedDataProvider input(data, size);
  const std::string charset = input.ConsumeBool() ? "UTF-8" : "ISO-8859-1";
  const std::size_t used = input.ConsumeIntegralInRange<std::size_t>(0, 80);
  const std::size_t cut = input.ConsumeIntegralInRange<std::size_t>(1, 100);
  const std::string text = input.ConsumeRemainingBytesAsString();
  CheckEncodedWords(text, charset, used);
  CheckQuotedPrintable(text, cut);
  return 0;
}
