// Puts a PEM certificate into the machine's root store, or takes it out again:
//   root_store add|remove <pem file>
// The Windows end-to-end tests trust their test authority the way a user's system would.
// Exits with 0 when done, 1 when the file or the store would not do, 64 on wrong use.

#include <windows.h>
// windows.h first: the crypto header needs its types.
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<BYTE> DerOfPem(const std::string& pem) {
  DWORD size = 0;
  if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                            nullptr, &size, nullptr, nullptr)) {
    return {};
  }
  std::vector<BYTE> der(size);
  if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                            der.data(), &size, nullptr, nullptr)) {
    return {};
  }
  der.resize(size);
  return der;
}

bool Remove(HCERTSTORE store, const CERT_CONTEXT& certificate) {
  bool removed = false;
  while (const CERT_CONTEXT* found = CertFindCertificateInStore(
             store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, &certificate, nullptr)) {
    removed = CertDeleteCertificateFromStore(found) != FALSE;  // frees found
    if (!removed) break;
  }
  return removed;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string action = argc == 3 ? argv[1] : "";
  if (action != "add" && action != "remove") {
    std::fprintf(stderr, "usage: root_store add|remove <pem file>\n");
    return 64;
  }
  std::ifstream file(argv[2], std::ios::binary);
  const std::string pem((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::vector<BYTE> der = DerOfPem(pem);
  const CERT_CONTEXT* certificate =
      der.empty() ? nullptr
                  : CertCreateCertificateContext(X509_ASN_ENCODING, der.data(),
                                                 static_cast<DWORD>(der.size()));
  const HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0,
                                         CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
  bool done = false;
  if (certificate != nullptr && store != nullptr) {
    done = action == "add"
               ? CertAddCertificateContextToStore(store, certificate,
                                                  CERT_STORE_ADD_REPLACE_EXISTING, nullptr) != FALSE
               : Remove(store, *certificate);
  }
  if (!done) {
    std::fprintf(stderr, "root_store: could not %s %s (error %lu)\n", action.c_str(), argv[2],
                 GetLastError());
  }
  if (certificate != nullptr) CertFreeCertificateContext(certificate);
  if (store != nullptr) CertCloseStore(store, 0);
  return done ? 0 : 1;
}
