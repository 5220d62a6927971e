#include "smtp/Trace.h"

#include <algorithm>
#include <cstdio>

namespace dorvane {

Trace::Trace(bool on) : On_(on), Secrets_(std::make_shared<std::vector<SecretText>>()) {}

void Trace::Hide(std::string_view secret) {
  if (secret.empty() ||
      std::any_of(Secrets_->begin(), Secrets_->end(),
                  [secret](const SecretText& known) { return known == secret; })) {
    return;
  }
  Secrets_->emplace_back(secret);
  // The longest first: a secret inside a longer one must not leave the rest of it shown.
  std::sort(Secrets_->begin(), Secrets_->end(),
            [](const SecretText& a, const SecretText& b) { return a.size() > b.size(); });
}

Bytes Trace::Masked(std::string_view text) const {
  Bytes masked(text);
  for (const SecretText& secret : *Secrets_) {
    for (std::size_t at = masked.find(secret.View()); at != Bytes::npos;
         at = masked.find(secret.View(), at + kMask.size())) {
      masked.replace(at, secret.size(), kMask);
    }
  }
  return masked;
}

void Trace::Write(std::string_view prefix, std::string_view text) const {
  if (!On_) {
    return;
  }
  const Bytes shown = Masked(text);
  const Bytes indent(prefix.size(), ' ');
  Bytes lines;
  bool first = true;
  for (const std::string_view line : SplitLines(shown)) {
    lines.append("dorvane: ").append(first ? prefix : indent).append(Printable(line)).append("\n");
    first = false;
  }
  std::fwrite(lines.data(), 1, lines.size(), stderr);
  std::fflush(stderr);
}

}  // namespace dorvane
