// The chain is built by the system (CertGetCertificateChain) but judged here from its trust
// status: the system's SSL policy call is not trusted to refuse a partial chain, and a CA
// file's authorities are recognised by comparing the chain's top with them.

#include <windows.h>
// windows.h first: the crypto header needs its types.
#include <wincrypt.h>
#include <ws2tcpip.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/CertificateName.h"
#include "platform/windows/CertificateCheck.h"
#include "platform/windows/WideText.h"

namespace dorvane::platform::windows {

namespace {

// Judges a server certificate in a fixed order: chain, trust, dates, remaining chain faults, then
// name, and hands back the first failure met. CheckServerCertificate drives it: BuildChain gets
// the chain, ChainErrors folds its status into one bit mask, and the verdict helpers read that
// mask after a root found in the caller's extra store has been excused. LoadPemCertificates makes
// a store fit to be passed as those extra roots. The digest and name texts at the end stand apart
// from the check. System objects are held by owning pointers, so early returns release them.
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

struct ChainFree {
  void operator()(const CERT_CHAIN_CONTEXT* chain) const { CertFreeCertificateChain(chain); }
};
using ChainPtr = std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFree>;

// CRYPT_DECODE_ALLOC_FLAG makes the system allocate with LocalAlloc, so LocalFree has to release
// the block; delete or free would not match.
struct LocalFreeDeleter {
  void operator()(void* memory) const { LocalFree(memory); }
};

// A structure the system decodes into memory of its own.
template <typename T>
std::unique_ptr<T, LocalFreeDeleter> Decode(const char* type, const BYTE* data, DWORD size) {
  void* decoded = nullptr;
  DWORD decodedSize = 0;
  // With the alloc flag the output argument is the address of a pointer, not a buffer. Strings and
  // blobs inside the decoded structure live in the same block, so callers copy what they keep
  // before the result goes out of scope.
  if (!CryptDecodeObjectEx(kEncoding, type, data, size, CRYPT_DECODE_ALLOC_FLAG, nullptr, &decoded,
                           &decodedSize)) {
    return nullptr;
  }
  return std::unique_ptr<T, LocalFreeDeleter>(static_cast<T*>(decoded));
}

StorePtr OpenMemoryStore() {
  return StorePtr(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
}

// The certificates beside the leaf and the extra roots, as one store to build the chain from.
StorePtr SupportingStore(const CERT_CONTEXT& certificate, void* extraRoots) {
  // A collection only refers to its member stores: closing it leaves the certificate's store and
  // extraRoots open for their owners. If it cannot be opened, the null result means the chain is
  // built without these extras.
  StorePtr collection(CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr));
  if (collection) {
    if (certificate.hCertStore != nullptr) {
      CertAddStoreToCollection(collection.get(), certificate.hCertStore, 0, 0);
    }
    if (extraRoots != nullptr) {
      CertAddStoreToCollection(collection.get(), extraRoots, 0, 0);
    }
  }
  return collection;
}

ChainPtr BuildChain(const CERT_CONTEXT& certificate, void* extraRoots) {
  const StorePtr supporting = SupportingStore(certificate, extraRoots);
  // Asks for a chain good for server authentication. A certificate not meant for it still yields a
  // chain, but with a usage bit that OtherFaultVerdict reports. The cast is there because the
  // structure wants non-const strings.
  std::array<char*, 1> usages = {const_cast<char*>(szOID_PKIX_KP_SERVER_AUTH)};
  CERT_CHAIN_PARA parameters{};
  parameters.cbSize = sizeof parameters;
  parameters.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  parameters.RequestedUsage.Usage.cUsageIdentifier = static_cast<DWORD>(usages.size());
  parameters.RequestedUsage.Usage.rgpszUsageIdentifier = usages.data();
  const CERT_CHAIN_CONTEXT* chain = nullptr;
  // The null time means now, and the zero flags ask for no revocation check. Failure here means no
  // chain context at all; an untrusted or expired chain still succeeds and carries its faults as
  // status bits.
  if (!CertGetCertificateChain(nullptr, &certificate, nullptr, supporting.get(), &parameters, 0,
                               nullptr, &chain)) {
    return nullptr;
  }
  return ChainPtr(chain);
}

bool IsIn(void* store, const CERT_CONTEXT& certificate) {
  if (store == nullptr) {
    return false;
  }
  // The search hands back a context with a reference of its own, which must be released even
  // though only its existence matters.
  const CERT_CONTEXT* found =
      CertFindCertificateInStore(store, kEncoding, 0, CERT_FIND_EXISTING, &certificate, nullptr);
  if (found == nullptr) {
    return false;
  }
  CertFreeCertificateContext(found);
  return true;
}

// Every error the chain, its simple chains and their elements carry. No revocation check is
// asked for, so its "unknown" bits say nothing.
DWORD ChainErrors(const CERT_CHAIN_CONTEXT& chain) {
  // Bits are merged with OR, so the mask tells what is wrong but not where: an expired leaf (0x1)
  // under an unknown root (0x20) gives 0x21.
  DWORD errors = chain.TrustStatus.dwErrorStatus;
  for (DWORD c = 0; c < chain.cChain; ++c) {
    const CERT_SIMPLE_CHAIN& simple = *chain.rgpChain[c];
    errors |= simple.TrustStatus.dwErrorStatus;
    for (DWORD e = 0; e < simple.cElement; ++e) {
      errors |= simple.rgpElement[e]->TrustStatus.dwErrorStatus;
    }
  }
  return errors & ~static_cast<DWORD>(CERT_TRUST_REVOCATION_STATUS_UNKNOWN |
                                      CERT_TRUST_IS_OFFLINE_REVOCATION);
}

// A chain without elements counts as none. Callers rely on this when they index cElement - 1,
// which would wrap around at zero. The result points into the chain and must not outlive it.
const CERT_SIMPLE_CHAIN* FirstChain(const CERT_CHAIN_CONTEXT& chain) {
  return chain.cChain > 0 && chain.rgpChain[0]->cElement > 0 ? chain.rgpChain[0] : nullptr;
}

// Whether the certificate names itself as its issuer: a chain's top that does not was cut
// short, whatever status the chain was given.
bool IsSelfIssued(const CERT_CONTEXT& certificate) {
  // Only the two encoded names are compared here; a bad signature shows up as a status bit
  // instead.
  return CertCompareCertificateName(kEncoding, &certificate.pCertInfo->Subject,
                                    &certificate.pCertInfo->Issuer) != FALSE;
}

CertificateVerdict TrustVerdict(DWORD errors, const CERT_SIMPLE_CHAIN& simple) {
  // Elements run from the server's certificate at 0 up to the top at cElement - 1.
  const CERT_CONTEXT& top = *simple.rgpElement[simple.cElement - 1]->pCertContext;
  if ((errors & (CERT_TRUST_IS_PARTIAL_CHAIN | CERT_TRUST_IS_CYCLIC)) != 0 || !IsSelfIssued(top)) {
    return {TlsFailureKind::kUntrusted, "unable to get local issuer certificate"};
  }
  // The caller has already cleared this bit if the top is in extraRoots. One element means the
  // server's certificate is its own root; three, say leaf, intermediate and root, give the second
  // text.
  if ((errors & CERT_TRUST_IS_UNTRUSTED_ROOT) != 0) {
    return {TlsFailureKind::kUntrusted, simple.cElement == 1
                                            ? "self-signed certificate"
                                            : "self-signed certificate in certificate chain"};
  }
  return {};
}

CertificateVerdict DatesVerdict(DWORD errors, const CERT_CONTEXT& certificate) {
  if ((errors & CERT_TRUST_IS_NOT_TIME_VALID) == 0) {
    return {};
  }
  // The mask does not say which certificate is out of its dates, so the leaf is asked alone:
  // negative is before its start, positive after its end, and zero leaves the fault with another
  // element.
  const LONG leaf = CertVerifyTimeValidity(nullptr, certificate.pCertInfo);
  return {TlsFailureKind::kExpired, leaf < 0   ? "certificate is not yet valid"
                                    : leaf > 0 ? "certificate has expired"
                                               : "a certificate of the chain is out of its dates"};
}

// The order of the tests picks the text when several bits are set: a chain both revoked and badly
// signed is reported as revoked.
CertificateVerdict OtherFaultVerdict(DWORD errors) {
  if (errors == 0) {
    return {};
  }
  if ((errors & CERT_TRUST_IS_REVOKED) != 0) {
    return {TlsFailureKind::kCertificate, "certificate revoked"};
  }
  if ((errors & CERT_TRUST_IS_NOT_SIGNATURE_VALID) != 0) {
    return {TlsFailureKind::kCertificate, "certificate signature failure"};
  }
  if ((errors & (CERT_TRUST_IS_NOT_VALID_FOR_USAGE | CERT_TRUST_CTL_IS_NOT_VALID_FOR_USAGE)) != 0) {
    return {TlsFailureKind::kCertificate, "unsupported certificate purpose"};
  }
  if ((errors & CERT_TRUST_IS_NOT_TIME_NESTED) != 0) {
    return {};  // a leaf outliving its issuer is still valid today
  }
  // Eight digits with leading zeros, so 0x800 reads "0x00000800".
  return {TlsFailureKind::kCertificate, "certificate chain error 0x" + [errors] {
            std::array<char, 16> hex{};
            std::snprintf(hex.data(), hex.size(), "%08lx", static_cast<unsigned long>(errors));
            return std::string(hex.data());
          }()};
}

// The subject alternative names of the certificate: DNS names, and addresses as raw bytes.
struct AlternativeNames {
  std::vector<std::string> DnsNames;
  std::vector<std::string> Addresses;
};

AlternativeNames AlternativeNamesOf(const CERT_CONTEXT& certificate) {
  AlternativeNames names;
  const CERT_INFO& info = *certificate.pCertInfo;
  const CERT_EXTENSION* extension =
      CertFindExtension(szOID_SUBJECT_ALT_NAME2, info.cExtension, info.rgExtension);
  // Without the extension both lists stay empty, and NameVerdict then ends in a mismatch. An
  // extension that cannot be decoded ends the same way through the loop's condition.
  if (extension == nullptr) {
    return names;
  }
  const auto decoded = Decode<CERT_ALT_NAME_INFO>(X509_ALTERNATE_NAME, extension->Value.pbData,
                                                  extension->Value.cbData);
  for (DWORD i = 0; decoded && i < decoded->cAltEntry; ++i) {
    const CERT_ALT_NAME_ENTRY& entry = decoded->rgAltEntry[i];
    if (entry.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME) {
      names.DnsNames.push_back(Utf8FromWide(entry.pwszDNSName));
    } else if (entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS) {
      names.Addresses.emplace_back(reinterpret_cast<const char*>(entry.IPAddress.pbData),
                                   entry.IPAddress.cbData);
    }
  }
  return names;
}

// The address literal as the bytes a certificate holds: 4 for IPv4, 16 for IPv6.
std::string AddressBytes(const std::string& literal) {
  std::array<unsigned char, 16> bytes{};
  if (InetPtonA(AF_INET, literal.c_str(), bytes.data()) == 1) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), 4);
  }
  if (InetPtonA(AF_INET6, literal.c_str(), bytes.data()) == 1) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), 16);
  }
  return {};
}

// An address is matched against the certificate's addresses only; a name against its DNS
// names, never against the subject's common name.
CertificateVerdict NameVerdict(const CERT_CONTEXT& certificate, const TlsOptions& options) {
  const AlternativeNames names = AlternativeNamesOf(certificate);
  if (options.ServerNameIsAddress) {
    const std::string address = AddressBytes(options.ServerName);
    for (const std::string& candidate : names.Addresses) {
      // The empty test keeps a literal that could not be parsed from matching a certificate entry
      // of zero length.
      if (!address.empty() && candidate == address) {
        return {};
      }
    }
    return {TlsFailureKind::kNameMismatch, "IP address mismatch"};
  }
  for (const std::string& candidate : names.DnsNames) {
    if (CertificateNameMatches(candidate, options.ServerName)) {
      return {};
    }
  }
  return {TlsFailureKind::kNameMismatch, "hostname mismatch"};
}

// RFC 4514 short names for the attributes a server certificate usually carries.
std::string AttributeName(const char* oid) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kNames = {{
      {"2.5.4.3", "CN"},
      {"2.5.4.6", "C"},
      {"2.5.4.7", "L"},
      {"2.5.4.8", "ST"},
      {"2.5.4.9", "street"},
      {"2.5.4.10", "O"},
      {"2.5.4.11", "OU"},
      {"2.5.4.5", "serialNumber"},
      {"0.9.2342.19200300.100.1.25", "DC"},
      {"0.9.2342.19200300.100.1.1", "UID"},
      {"1.2.840.113549.1.9.1", "emailAddress"},
  }};
  for (const auto& [known, name] : kNames) {
    // A string_view comparison, so the characters are compared and not the pointers. An unlisted
    // identifier falls through and is shown in its dotted form.
    if (known == oid) {
      return std::string(name);
    }
  }
  return oid;
}

// A value escaped as a distinguished name's text needs it.
std::string EscapedValue(const std::string& value) {
  std::string escaped;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    // strchr also finds the string's terminating zero, so a zero byte has to be ruled out
    // separately. Bytes of UTF-8 sequences beyond ASCII never equal one of these characters.
    const bool special = std::strchr(",+\"\\<>;", c) != nullptr && c != '\0';
    // A space needs escaping only at either end and # only at the start: "Acme, Inc." becomes
    // "Acme\, Inc.", its inner space untouched.
    const bool edge = (i == 0 && (c == '#' || c == ' ')) || (i + 1 == value.size() && c == ' ');
    if (special || edge) {
      escaped += '\\';
    }
    escaped += c;
  }
  return escaped;
}

std::string AttributeValue(const CERT_RDN_ATTR& attribute) {
  // The first call only measures, and its count includes the terminating zero: "US" gives 3. That
  // zero is written into the text by the second call and dropped below.
  const DWORD length = CertRDNValueToStrW(
      attribute.dwValueType, const_cast<CERT_RDN_VALUE_BLOB*>(&attribute.Value), nullptr, 0);
  std::wstring text(length, L'\0');
  CertRDNValueToStrW(attribute.dwValueType, const_cast<CERT_RDN_VALUE_BLOB*>(&attribute.Value),
                     text.data(), length);
  if (!text.empty() && text.back() == L'\0') {
    text.pop_back();
  }
  return Utf8FromWide(text);
}

// The name's parts, the last (most specific) first, as the Linux build writes them.
std::string NameText(const CERT_NAME_BLOB& name) {
  const auto decoded = Decode<CERT_NAME_INFO>(X509_NAME, name.pbData, name.cbData);
  std::string text;
  // Counts down from cRDN to 1 and indexes r - 1, because an unsigned counter could not go below
  // zero to end the loop. Parts stored as C=US, O=Example, CN=localhost read
  // "CN=localhost,O=Example,C=US".
  for (DWORD r = decoded ? decoded->cRDN : 0; r > 0; --r) {
    const CERT_RDN& part = decoded->rgRDN[r - 1];
    text += text.empty() ? "" : ",";
    for (DWORD a = 0; a < part.cRDNAttr; ++a) {
      const CERT_RDN_ATTR& attribute = part.rgRDNAttr[a];
      // Attributes sharing one part are joined by a plus sign, as in "CN=a+UID=b", while commas
      // separate parts.
      text += (a == 0 ? "" : "+") + AttributeName(attribute.pszObjId) + "=" +
              EscapedValue(AttributeValue(attribute));
    }
  }
  return text;
}

}  // namespace

StorePtr LoadPemCertificates(const std::string& pem) {
  static constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  static constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  StorePtr store = OpenMemoryStore();
  bool any = false;
  for (std::size_t at = pem.find(kBegin); store && at != std::string::npos;
       at = pem.find(kBegin, at + 1)) {
    const std::size_t end = pem.find(kEnd, at);
    // A begin mark without an end mark stops the scan, but certificates already added are kept.
    if (end == std::string::npos) {
      break;
    }
    const std::string block = pem.substr(at, end + kEnd.size() - at);
    DWORD size = 0;
    // Called once for the size and once for the bytes. The header format expects the marks, which
    // is why the block includes both. A block that cannot be decoded is skipped and the rest still
    // load.
    if (!CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()),
                              CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) {
      continue;
    }
    std::vector<BYTE> der(size);
    // A certificate repeated in the text counts as added, since the existing copy is used instead
    // of a second one.
    if (CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()),
                             CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr) &&
        CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, der.data(), size,
                                         CERT_STORE_ADD_USE_EXISTING, nullptr)) {
      any = true;
    }
  }
  return any ? std::move(store) : nullptr;
}

CertificateVerdict CheckServerCertificate(const CERT_CONTEXT& certificate, void* extraRoots,
                                          const TlsOptions& options) {
  // Must live to the end of the function: simple and top point into it.
  const ChainPtr chain = BuildChain(certificate, extraRoots);
  const CERT_SIMPLE_CHAIN* simple = chain ? FirstChain(*chain) : nullptr;
  if (simple == nullptr) {
    return {TlsFailureKind::kCertificate, "no certificate chain could be built"};
  }
  DWORD errors = ChainErrors(*chain);
  // A chain ending at an authority of the CA file is trusted, as one ending in the system's
  // store is; a partial chain never is.
  const CERT_CONTEXT& top = *simple->rgpElement[simple->cElement - 1]->pCertContext;
  if ((errors & CERT_TRUST_IS_PARTIAL_CHAIN) == 0 && IsIn(extraRoots, top)) {
    errors &= ~static_cast<DWORD>(CERT_TRUST_IS_UNTRUSTED_ROOT);
  }
  // Both verdicts are made before the loop starts, and trust comes first: an expired certificate
  // under an unknown root is reported as untrusted.
  for (const CertificateVerdict& verdict :
       {TrustVerdict(errors, *simple), DatesVerdict(errors, certificate)}) {
    if (verdict.Kind != TlsFailureKind::kNone) {
      return verdict;
    }
  }
  errors &= ~static_cast<DWORD>(CERT_TRUST_IS_NOT_TIME_VALID);
  if (CertificateVerdict verdict = OtherFaultVerdict(errors);
      verdict.Kind != TlsFailureKind::kNone) {
    return verdict;
  }
  // Reached only when the chain has passed, so a name mismatch never hides a trust or date
  // failure.
  return NameVerdict(certificate, options);
}

std::string Sha256Of(const CERT_CONTEXT& certificate) {
  std::array<BYTE, 32> digest{};
  DWORD size = static_cast<DWORD>(digest.size());
  // size goes in as the buffer's capacity and comes back as the bytes written. The result is raw
  // bytes, not hex text.
  if (!CryptHashCertificate2(L"SHA256", 0, nullptr, certificate.pbCertEncoded,
                             certificate.cbCertEncoded, digest.data(), &size)) {
    return {};
  }
  return std::string(reinterpret_cast<const char*>(digest.data()), size);
}

// A name that cannot be decoded and one without parts both give empty text, here and in
// IssuerText.
std::string SubjectText(const CERT_CONTEXT& certificate) {
  return NameText(certificate.pCertInfo->Subject);
}

std::string IssuerText(const CERT_CONTEXT& certificate) {
  return NameText(certificate.pCertInfo->Issuer);
}

}  // namespace dorvane::platform::windows
