// The text helpers that format command-line fields and cut recipient lists, checked
// against plain reference versions on any bytes (zero bytes and bytes above 127 included).

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "runtime/TextHelpers.h"

namespace dorvane {
namespace {

using fuzz::Require;

// Positions count from 1 and 0 means not found: "b" in "abcb" from position 3 gives 4. An empty
// pattern or a start of 0 finds nothing.
std::size_t ReferenceFind(const Bytes& pattern, const Bytes& text, std::size_t start) {
  if (pattern.empty() || start == 0) return 0;
  // The sum stays on the left because text.size() - pattern.size() would wrap around for a pattern
  // longer than the text.
  for (std::size_t i = start - 1; i + pattern.size() <= text.size(); ++i) {
    if (text.compare(i, pattern.size(), pattern) == 0) return i + 1;
  }
  return 0;
}

// Left to right, one byte on after a refused match; accept[k] decides the k-th offered match.
Bytes ReferenceReplace(const Bytes& text, const Bytes& pattern, const Bytes& replacement,
                       const std::vector<bool>* accept, std::vector<std::size_t>& offered) {
  // An empty pattern would match everywhere and, once accepted, never move i on, so the loop would
  // not end.
  if (pattern.empty()) return text;
  Bytes result;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text.compare(i, pattern.size(), pattern) == 0) {
      // With "X" replaced by "YY" in "aXbX", the offers are 2 and 5, since the result holds "aYYb"
      // by then; had the first been refused, the second would be 4.
      offered.push_back(result.size() + 1);  // the match's position in the text as it is now
      // The offer is already in the list, so its index is the size less one. The decisions start
      // over when there are more matches than decisions, which needs a list that is not empty.
      const bool replace = accept == nullptr || (*accept)[(offered.size() - 1) % accept->size()];
      if (replace) {
        // The replacement goes to the result and the search goes on in the text, so a pattern
        // inside the replacement is not matched again.
        result += replacement;
        i += pattern.size();
        continue;
      }
    }
    // After a refusal an overlapping match can still come up: "aa" in "aaa", refused at 1, is
    // offered again at 2.
    result += text[i];
    ++i;
  }
  return result;
}

Bytes Upper(Bytes text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// Reduces a comparison to -1, 0 or 1, as two comparisons may agree on the order and still return
// different amounts.
int Sign(int number) { return (number > 0) - (number < 0); }

void CheckFindFrom(const Bytes& pattern, const Bytes& text, std::size_t start) {
  Require(FindFrom(pattern, text, start) == ReferenceFind(pattern, text, start), "FindFrom", text);
}

void CheckReplaceAll(const Bytes& text, const Bytes& pattern, const Bytes& replacement,
                     const std::vector<bool>& accept) {
  std::vector<std::size_t> expectedOffers;
  Bytes plain = text;
  ReplaceAll(plain, pattern, replacement);
  Require(plain == ReferenceReplace(text, pattern, replacement, nullptr, expectedOffers),
          "ReplaceAll without a filter", text);

  // Both the reference and the filter below take a remainder by accept.size(), which must not be
  // zero.
  if (accept.empty()) return;
  // The run without a filter has recorded its matches here too.
  expectedOffers.clear();
  const Bytes expected = ReferenceReplace(text, pattern, replacement, &accept, expectedOffers);
  std::vector<std::size_t> offers;
  Bytes filtered = text;
  // Records the offer before choosing the answer, as the reference does, so that the k-th offer
  // gets the same decision on both sides.
  ReplaceAll(filtered, pattern, replacement, [&](std::size_t position) {
    offers.push_back(position);
    return static_cast<bool>(accept[(offers.size() - 1) % accept.size()]);
  });
  Require(filtered == expected, "ReplaceAll with a filter", text);
  Require(offers == expectedOffers, "the filter sees every match once, in order", text);
}

void CheckCutToken(const Bytes& original, char separator) {
  Bytes text = original;
  Bytes token;
  CutToken(text, separator, token);
  const std::size_t p = original.find(separator);
  if (p == Bytes::npos) {
    Require(token == original && text == original, "no separator: whole text, text kept", original);
  } else {
    Require(token + separator + text == original, "token, separator and rest make the text",
            original);
    // Joining back is not enough: "a;b;c" cut into "a;b" and "c" would also give the text, but not
    // at the first separator.
    Require(token.find(separator) == Bytes::npos, "token holds no separator", original);
  }
}

void CheckCompareNoCase(const Bytes& a, const Bytes& b) {
  const int ab = CompareNoCase(a, b);
  Require(Sign(ab) == -Sign(CompareNoCase(b, a)), "CompareNoCase is antisymmetric", a);
  Require(CompareNoCase(a, a) == 0 && CompareNoCase(a, Upper(a)) == 0,
          "a text equals itself in any case", a);
  // std::string compares its bytes as unsigned, so this also fixes the order of bytes above 127,
  // and puts a text before any longer one that starts with it.
  Require(Sign(ab) == Sign(Upper(a).compare(Upper(b))), "CompareNoCase orders as upper-cased bytes",
          a);
}

}  // namespace
}  // namespace dorvane

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dorvane;
  FuzzedDataProvider input(data, size);
  const Bytes text = input.ConsumeRandomLengthString(2048);
  const Bytes pattern = input.ConsumeRandomLengthString(32);
  const Bytes replacement = input.ConsumeRandomLengthString(32);
  // The range takes in 0 and two positions past the last byte, where nothing can be found.
  const std::size_t start = input.ConsumeIntegralInRange<std::size_t>(0, text.size() + 2);
  std::vector<bool> accept;
  // Taken last, as it uses up the input; each byte left gives eight decisions, lowest bit first.
  for (std::uint8_t byte : input.ConsumeRemainingBytes<std::uint8_t>()) {
    for (int bit = 0; bit < 8; ++bit) accept.push_back(((byte >> bit) & 1) != 0);
  }

  CheckFindFrom(pattern, text, 1);
  CheckFindFrom(pattern, text, start);
  CheckReplaceAll(text, pattern, replacement, accept);
  CheckCutToken(text, pattern.empty() ? ';' : pattern.front());
  CheckCompareNoCase(text, pattern);
  return 0;
}
