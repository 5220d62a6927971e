// Texts that become numbers and numbers that become texts: the readings of a command-line
// field as integer, index and real, and the text of any real, never crash or misbehave.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "FuzzCheck.h"
#include "runtime/TData.h"

namespace dorvane {
namespace {

using fuzz::Require;

// A real's text: optional "-", digits with at most one ".", no exponent, no trailing
// zeros after the point, and at most 15 significant digits.
void CheckRealText(double number) {
  const Bytes text = RealToText(number);
  if (std::isnan(number)) return Require(text == "NAN", "NaN text", text);
  if (std::isinf(number))
    return Require(text == (number < 0 ? "-INF" : "INF"), "infinity text", text);

  std::string_view digits = text;
  Require(!digits.empty(), "real text is not empty");
  if (digits.front() == '-') {
    Require(number < 0, "minus only for negative values", text);
    digits.remove_prefix(1);
  }
  Require(!digits.empty() && digits.front() != '.' && digits.back() != '.', "point between digits",
          text);
  const std::size_t point = digits.find('.');
  Require(point == std::string_view::npos || digits.find('.', point + 1) == std::string_view::npos,
          "at most one point", text);
  for (char c : digits)
    Require((c >= '0' && c <= '9') || c == '.', "digits only, no exponent", text);
  if (point != std::string_view::npos)
    Require(digits.back() != '0', "no trailing fraction zeros", text);
  Require(digits.size() == 1 || digits.front() != '0' || point == 1, "no leading zeros", text);

  std::string significant;
  for (char c : digits) {
    if (c != '.' && !(significant.empty() && c == '0')) significant += c;
  }
  while (!significant.empty() && significant.back() == '0') significant.pop_back();
  Require(significant.size() <= 15, "at most 15 significant digits", text);

  // The text reads back as the number, to the 15 digits kept (the reading's running
  // scale adds a little error on long fractions; the range avoids subnormal scales).
  const double magnitude = std::fabs(number);
  if (number == 0 || (magnitude >= 1e-290 && magnitude <= 1e300)) {
    const double back = TextToReal(text);
    Require(std::fabs(back - number) <= 1e-12 * magnitude, "text reads back as the number", text);
  }
}

void CheckIntegerText(std::int32_t number) {
  TData value;
  MakeInt(value, number);
  const Bytes text = ToText(value);
  Require(TextToInt(text) == number, "integer text reads back", text);
  Require(ToIndex(value) == number, "index of an integer is the integer", text);
}

void CheckTextReadings(std::string_view text) {
  const std::int32_t number = TextToInt(text);
  TData value;
  MakeStr(value, Bytes(text));
  Require(ToInt(value) == number, "ToInt of a text is its TextToInt", text);
  const std::int32_t index = ToIndex(value);
  Require(index == number || (number == 0 && (index == 0 || index == -1)),
          "index agrees with integer", text);
  Require(index != 0 || text.front() == '0', "index 0 only for a leading zero", text);

  const double real = TextToReal(text);
  Require(!std::isnan(real), "a text never reads as NaN", text);
  Require(ToReal(value) == real || (std::isnan(ToReal(value)) && std::isnan(real)),
          "ToReal of a text", text);
  CheckRealText(real);

  TData realValue;
  MakeReal(realValue, real);
  const std::int32_t rounded = ToInt(realValue);  // orderly for any magnitude
  if (std::fabs(real) < 2e9)
    Require(std::fabs(rounded - real) <= 0.5, "ToInt rounds to the nearest", text);
}

}  // namespace
}  // namespace dorvane

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dorvane;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckTextReadings(text);

  // The same bytes as raw numbers reach every double, subnormals and NaNs included.
  if (size >= sizeof(double)) {
    double number;
    std::memcpy(&number, data, sizeof number);
    CheckRealText(number);
  }
  if (size >= sizeof(std::int32_t)) {
    std::int32_t number;
    std::memcpy(&number, data, sizeof number);
    CheckIntegerText(number);
  }
  return 0;
}
