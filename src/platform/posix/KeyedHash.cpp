#include "platform/KeyedHash.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/random.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "base/SecretText.h"

namespace dorvane::platform {
namespace {

bool FromGetrandom(unsigned char* bytes, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = getrandom(bytes + got, size - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// For a kernel without getrandom.
bool FromDevice(unsigned char* bytes, std::size_t size) {
  const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = read(fd, bytes + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fd);
  return got == size;
}

}  // namespace

// Without a key nobody else can guess, the masks would be no better than the clear
// secrets they replace: a process that cannot have one does not go on.
KeyedHash::KeyedHash() {
  if (!FromGetrandom(Key_.data(), Key_.size()) && !FromDevice(Key_.data(), Key_.size())) {
    std::fputs("dorvane: the system's random source cannot be read\n", stderr);
    std::abort();
  }
}

KeyedHash::~KeyedHash() { WipeBytes(Key_.data(), Key_.size()); }

// OpenSSL wipes its own copies of the key and the data when it frees its contexts.
std::optional<Digest> KeyedHash::Of(std::string_view bytes) const {
  Digest digest{};
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), Key_.data(), static_cast<int>(Key_.size()),
           reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data(),
           &length) == nullptr ||
      length != digest.size()) {
    return std::nullopt;
  }
  return digest;
}

}  // namespace dorvane::platform
