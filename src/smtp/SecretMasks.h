#pragma once
// The masks of one run: every secret the run has used (a password, a token, their base64,
// the initial response of a login) is shown as "****" in every text the run prints, until
// the run ends. The secrets themselves are not kept, so that no copy of a password stays
// in memory once its login is over: only what finding one needs, for each its length, a
// keyed checksum of its bytes and its keyed hash (HMAC-SHA256 under a key of this object's
// own). A window of a text that has a secret's length and checksum is hashed, and masked
// when the hashes agree.
//
// A secret shorter than kWholeWordBelow bytes is masked only where it stands as a whole
// word. Short strings turn up inside ordinary words and numbers of a server's reply by
// chance, and a mask there shows by the letters around the gap which letters the secret
// is: a one-letter password masked inside "reply" reads "re****ly". Below 8 bytes lie the
// words and numbers of every day ("account", "1234567"); a password of 8 bytes or more, the
// least most providers take, is rarely inside another word unless it was quoted there.
//
// The connections of a batch share one run's masks from their own threads: a secret one
// hides is masked in the texts of every other from then on.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string_view>
#include <vector>

#include "base/Bytes.h"
#include "platform/KeyedHash.h"

namespace dorvane {

class SecretMasks {
 public:
  static constexpr std::string_view kMask = "****";
  static constexpr std::size_t kWholeWordBelow = 8;

  SecretMasks();
  SecretMasks(const SecretMasks&) = delete;
  SecretMasks& operator=(const SecretMasks&) = delete;

  // From now on every occurrence of secret is masked; an empty one is ignored.
  void Hide(std::string_view secret);
  // The text with each stretch that holds a hidden secret replaced by one kMask.
  Bytes Masked(std::string_view text) const;

 private:
  struct Form {
    std::uint32_t Checksum;
    std::optional<platform::Digest> Digest;  // none when the hash could not be made
  };

  std::uint32_t Checksum(std::string_view bytes) const;
  bool Matches(const Form& form, std::string_view window) const;
  // Where the forms of one length lie in the text, as [start, end) stretches.
  void FindLength(std::string_view text, std::size_t length, const std::vector<Form>& forms,
                  std::vector<std::pair<std::size_t, std::size_t>>& found) const;

  mutable std::shared_mutex Lock_;  // over ByLength_: one Hide, or any number of Masked
  platform::KeyedHash Hash_;
  std::uint64_t Base_;                                 // of the checksum, from the key
  std::map<std::size_t, std::vector<Form>> ByLength_;  // the forms by their length
};

}  // namespace dorvane
