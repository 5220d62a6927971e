#include "platform/LibraryVersions.h"

#include <openssl/crypto.h>

#if defined(__GLIBC__)
#include <gnu/libc-version.h>
#endif

namespace dorvane::platform {

std::vector<LibraryVersion> LinkedLibraryVersions() {
  std::vector<LibraryVersion> libraries;
#if defined(__GLIBC__)
  // The C library loaded at run time, which may be newer than the one built against.
  libraries.push_back({"glibc", gnu_get_libc_version()});
#endif
#if defined(_GLIBCXX_RELEASE)
  // libstdc++ has no run-time version call: name the release whose headers were used.
  libraries.push_back({"libstdc++", "built with GCC " + std::to_string(_GLIBCXX_RELEASE)});
#endif
  // The TLS library as loaded, which security updates may have made newer.
  libraries.push_back({"OpenSSL", OpenSSL_version(OPENSSL_VERSION_STRING)});
  return libraries;
}

}  // namespace dorvane::platform
