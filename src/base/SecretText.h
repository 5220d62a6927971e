#pragma once
// Credentials in our own memory: WipeBytes overwrites bytes with the system's own call,
// which the optimiser may not drop as a store to memory about to be freed, and SecretText
// holds a login, a password or their encoded forms and wipes its storage when it lets go
// of it, so that no freed block keeps the secret.

#include <cstddef>
#include <string_view>

#include "base/Bytes.h"

namespace dorvane {

// Overwrites size bytes at data with zeros, even when the memory is freed right after.
// Each system's platform folder defines it (MemoryWipe.cpp): explicit_bzero on POSIX,
// SecureZeroMemory on Windows.
void WipeBytes(void* data, std::size_t size);

// Wipes the whole storage of a text, bytes past its end within its capacity included
// (a shorter text may have replaced a longer one), and empties it.
void WipeText(Bytes& text);

class SecretText {
 public:
  SecretText() = default;
  // Takes the bytes over; whatever stays behind in the text given (a short text is
  // copied rather than moved) is wiped.
  explicit SecretText(Bytes&& text);
  explicit SecretText(std::string_view text);
  explicit SecretText(const char* text) : SecretText(std::string_view(text)) {}
  SecretText(SecretText&& other) noexcept;
  SecretText& operator=(SecretText&& other) noexcept;
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText() { Wipe(); }

  std::string_view View() const { return Text_; }
  std::size_t size() const { return Text_.size(); }
  bool empty() const { return Text_.empty(); }

  // Adds bytes at the end; a storage that must grow is wiped before it is freed.
  void Append(std::string_view more);
  // Wipes and empties the text now.
  void Wipe() { WipeText(Text_); }

  friend bool operator==(const SecretText& a, std::string_view b) { return a.View() == b; }

 private:
  Bytes Text_;
};

}  // namespace dorvane
