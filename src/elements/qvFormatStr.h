#pragma once
// TQVFormatStr: builds a text from a template by putting the texts of the data points
// Str1 ... StrN in place of the keys "%1" ... "%N", and fires it on OnResult.
//
// Template rules: "%%" is a literal "%"; a key is "%" followed by the decimal digits of
// i (1 to N, no leading zero) with no further digit after them, so with N = 1 the text
// "%10" is no key. Inserted texts are taken verbatim and never searched for keys again.
// In the template, byte 1 is dropped and byte 0 stands for "%".

#include <cstdint>
#include <vector>

#include "runtime/Links.h"
#include "runtime/TData.h"

namespace dorvane {

class TQVFormatStr {
 public:
  // Points.
  void Format(TData& value, std::uint16_t index);  // input: builds the text, fires OnResult
  std::vector<TLink> Str;                          // data points: Str[0] is Str1
  TLink OnResult;                                  // fired with the built text as a String

  // Properties.
  std::int32_t DataCount = 0;  // N, the number of Str points; set through SetDataCount
  Bytes Mask;                  // the template
  // When not empty, the first Format since creation uses this template instead of Mask;
  // a joiner with FirstMask "%2" and Mask "%1 %2" puts blanks only between its parts.
  Bytes FirstMask;
  void SetDataCount(std::int32_t count);

  // State: the text built by the last Format, and whether Format has run yet.
  SharedText WorkText;
  bool FormattedOnce = false;
};

}  // namespace dorvane
