#include "smtp/SecretMasks.h"

#include <algorithm>
#include <mutex>
#include <type_traits>

namespace dorvane {
namespace {

// The checksum is a polynomial of the bytes modulo the largest prime below 2^32, so that
// every product fits 64 bits and it rolls over a text one byte at a time.
constexpr std::uint64_t kPrime = 4294967291u;

std::uint64_t Byte(char c) { return static_cast<unsigned char>(c); }

// Letters, digits and the bytes of non-ASCII characters make words.
bool IsWordByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 0x80 || (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
         (byte >= 'a' && byte <= 'z');
}

// Orders forms, and a checksum among them.
struct ByChecksum {
  template <typename A, typename B>
  bool operator()(const A& a, const B& b) const {
    return Sum(a) < Sum(b);
  }
  template <typename T>
  static std::uint32_t Sum(const T& value) {
    if constexpr (std::is_same_v<T, std::uint32_t>) {
      return value;
    } else {
      return value.Checksum;
    }
  }
};

bool StandsAsWord(std::string_view text, std::size_t start, std::size_t end) {
  return (start == 0 || !IsWordByte(text[start - 1])) &&
         (end == text.size() || !IsWordByte(text[end]));
}

}  // namespace

SecretMasks::SecretMasks() : Base_(256) {
  // The checksum's base comes from the key, so that it is as unknown as the key is.
  if (const std::optional<platform::Digest> seed = Hash_.Of("checksum base")) {
    std::uint64_t drawn = 0;
    for (int i = 0; i < 8; ++i) drawn = (drawn << 8) | (*seed)[i];
    Base_ = 256 + drawn % (kPrime - 512);
  }
}

std::uint32_t SecretMasks::Checksum(std::string_view bytes) const {
  std::uint64_t sum = 0;
  for (const char c : bytes) sum = (sum * Base_ + Byte(c)) % kPrime;
  return static_cast<std::uint32_t>(sum);
}

void SecretMasks::Hide(std::string_view secret) {
  if (secret.empty()) return;
  Form form{Checksum(secret), Hash_.Of(secret)};
  const std::unique_lock lock(Lock_);
  std::vector<Form>& forms = ByLength_[secret.size()];
  const bool known = std::any_of(forms.begin(), forms.end(), [&form](const Form& other) {
    return other.Checksum == form.Checksum && other.Digest == form.Digest;
  });
  if (known) return;
  // In the order of their checksums, which FindLength looks a window's up by.
  forms.insert(std::upper_bound(forms.begin(), forms.end(), form, ByChecksum{}), form);
}

// A hash that could not be made on either side counts as agreeing: that masks more,
// never less.
bool SecretMasks::Matches(const Form& form, std::string_view window) const {
  if (!form.Digest) return true;
  const std::optional<platform::Digest> digest = Hash_.Of(window);
  return !digest || *digest == *form.Digest;
}

void SecretMasks::FindLength(std::string_view text, std::size_t length,
                             const std::vector<Form>& forms,
                             std::vector<std::pair<std::size_t, std::size_t>>& found) const {
  std::uint64_t top = 1;  // Base_ to the power length - 1: the weight of the byte that leaves
  for (std::size_t i = 1; i < length; ++i) top = top * Base_ % kPrime;
  std::uint64_t sum = Checksum(text.substr(0, length));
  for (std::size_t start = 0;; ++start) {
    const std::size_t end = start + length;
    const auto [first, last] =
        std::equal_range(forms.begin(), forms.end(), static_cast<std::uint32_t>(sum), ByChecksum{});
    for (auto form = first; form != last; ++form) {
      if ((length >= kWholeWordBelow || StandsAsWord(text, start, end)) &&
          Matches(*form, text.substr(start, length))) {
        found.emplace_back(start, end);
        break;
      }
    }
    if (end == text.size()) return;
    sum = (sum + kPrime - Byte(text[start]) * top % kPrime) % kPrime;
    sum = (sum * Base_ + Byte(text[end])) % kPrime;
  }
}

Bytes SecretMasks::Masked(std::string_view text) const {
  std::vector<std::pair<std::size_t, std::size_t>> found;
  {
    const std::shared_lock lock(Lock_);
    for (const auto& [length, forms] : ByLength_) {
      if (length <= text.size()) FindLength(text, length, forms, found);
    }
  }
  if (found.empty()) return Bytes(text);
  // Overlapping or touching stretches become one mask, so that no part of a longer
  // secret stays shown beside a shorter one inside it.
  std::sort(found.begin(), found.end());
  Bytes masked;
  std::size_t shown = 0;  // the text before this is written or masked
  for (std::size_t i = 0; i < found.size();) {
    const std::size_t start = found[i].first;
    std::size_t end = found[i].second;
    for (++i; i < found.size() && found[i].first <= end; ++i) end = std::max(end, found[i].second);
    masked.append(text.substr(shown, start - shown)).append(kMask);
    shown = end;
  }
  return masked.append(text.substr(shown));
}

}  // namespace dorvane
