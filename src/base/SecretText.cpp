/*
 * Keeps a secret's bytes from outliving their use in storage this code gives up. Moves, assignment
 * and growth all end in WipeText, which covers the whole capacity because clear alone leaves the
 * old bytes in place.
 */
#include "base/SecretText.h"

#include <utility>

namespace dorvane {

void WipeText(Bytes& text) {
  WipeBytes(text.data(), text.capacity());
  text.clear();
}

SecretText::SecretText(Bytes&& text) : Text_(std::move(text)) { WipeText(text); }

SecretText::SecretText(std::string_view text) : Text_(text) {}

SecretText::SecretText(SecretText&& other) noexcept : Text_(std::move(other.Text_)) {
  other.Wipe();
}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
  if (this != &other) {
    Wipe();
    Text_ = std::move(other.Text_);
    other.Wipe();
  }
  return *this;
}

void SecretText::Append(std::string_view more) {
  if (Text_.capacity() - Text_.size() >= more.size()) {
    Text_.append(more);
    return;
  }
  // The old storage is wiped only after the copy, since more may point into it. Reserving first,
  // 32 bytes for 10 held and 6 added, keeps grown from reallocating midway.
  Bytes grown;
  grown.reserve(2 * (Text_.size() + more.size()));
  grown.append(Text_).append(more);
  Wipe();
  Text_.swap(grown);
}

}  // namespace dorvane
