#include "platform/KeyedHash.h"

#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <cstdio>
#include <cstdlib>

#include "base/SecretText.h"

namespace dorvane::platform {
namespace {

// NTSTATUS values below zero are failures (the BCRYPT_SUCCESS macro, without its cast).
bool Succeeded(NTSTATUS status) { return status >= 0; }

}  // namespace

// Without a key nobody else can guess, the masks would be no better than the clear
// secrets they replace: a process that cannot have one does not go on.
KeyedHash::KeyedHash() {
  if (!Succeeded(BCryptGenRandom(nullptr, Key_.data(), static_cast<ULONG>(Key_.size()),
                                 BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    std::fputs("dorvane: the system's random source cannot be read\n", stderr);
    std::abort();
  }
}

KeyedHash::~KeyedHash() { WipeBytes(Key_.data(), Key_.size()); }

// The hash object lives inside the provider, which wipes it when it is destroyed.
std::optional<Digest> KeyedHash::Of(std::string_view bytes) const {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (!Succeeded(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr,
                                             BCRYPT_ALG_HANDLE_HMAC_FLAG))) {
    return std::nullopt;
  }
  Digest digest{};
  bool done = false;
  BCRYPT_HASH_HANDLE hash = nullptr;
  // The API takes the key and the data as non-const pointers but only reads them.
  if (Succeeded(BCryptCreateHash(algorithm, &hash, nullptr, 0, const_cast<UCHAR*>(Key_.data()),
                                 static_cast<ULONG>(Key_.size()), 0))) {
    done = Succeeded(BCryptHashData(hash, reinterpret_cast<UCHAR*>(const_cast<char*>(bytes.data())),
                                    static_cast<ULONG>(bytes.size()), 0)) &&
           Succeeded(BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
    BCryptDestroyHash(hash);
  }
  BCryptCloseAlgorithmProvider(algorithm, 0);
  if (!done) return std::nullopt;
  return digest;
}

}  // namespace dorvane::platform
