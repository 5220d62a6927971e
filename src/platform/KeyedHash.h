#pragma once
// HMAC-SHA256 under a key drawn from the system's random source when the object is made,
// computed by the system's own cryptography: two texts can be told equal by their hashes
// without either being kept, and nobody without the key can test a guess against a hash.
// The key is wiped when the object goes.

#include <array>
#include <optional>
#include <string_view>

namespace dorvane::platform {

using Digest = std::array<unsigned char, 32>;

class KeyedHash {
 public:
  KeyedHash();
  ~KeyedHash();
  KeyedHash(const KeyedHash&) = delete;
  KeyedHash& operator=(const KeyedHash&) = delete;

  // Nothing when the system's cryptography fails.
  std::optional<Digest> Of(std::string_view bytes) const;

 private:
  std::array<unsigned char, 32> Key_{};
};

}  // namespace dorvane::platform
