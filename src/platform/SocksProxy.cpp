/*
 * Opens a TCP connection to a SOCKS 5 proxy and talks it into connecting on to the server.
 * ConnectThroughProxy first settles what to ask for (an address, or a name for the proxy to look
 * up), then connects, then runs ChooseMethod and RequestConnect in that order over one
 * ProxyExchange. The exchange holds the connection, the deadline and the outcome: a step that
 * fails records why through Fail and returns false, and the false travels up until the connection
 * is closed. One deadline, fixed at the start, bounds all of it.
 */
#include "platform/SocksProxy.h"

#include <array>
#include <chrono>
#include <optional>
#include <utility>

#include "platform/HostLookup.h"
#include "platform/SocketAddress.h"

namespace dorvane::platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kVersion = 5;
constexpr char kNoLogin = 0;
constexpr char kUserPassword = 2;
constexpr unsigned char kNoAcceptableMethod = 0xFF;
constexpr char kLoginVersion = 1;  // of the user name and password exchange (RFC 1929)
constexpr char kConnect = 1;
constexpr char kTypeIPv4 = 1;
constexpr char kTypeName = 3;
constexpr char kTypeIPv6 = 4;
constexpr std::size_t kLongestField = 255;  // a name, a user name or a password

// A colon in the host can only mean an IPv6 address here, and brackets keep its colons apart from
// the port's: "::1" and 1080 give "[::1]:1080".
std::string HostPort(const std::string& host, std::uint16_t port) {
  const bool ipv6 = host.find(':') != std::string::npos;
  return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// High byte first, as the protocol wants it on every machine: 587 becomes the bytes 2 and 75.
std::string PortBytes(std::uint16_t port) {
  return {static_cast<char>(port >> 8), static_cast<char>(port & 0xFF)};
}

// One exchange with the proxy within one deadline. Reads take exactly the bytes of the
// proxy's reply: what follows it is the server's, for the layers above.
class ProxyExchange {
 public:
  // The connection is held by reference and must outlive the exchange.
  ProxyExchange(TcpConnection& connection, std::string proxyName, Clock::time_point deadline)
      : Connection_(connection), Proxy_(std::move(proxyName)), Deadline_(deadline) {}

  // Nothing is sent once the deadline has passed. After a failed send the clock is asked again:
  // time still left means the connection broke, none left means a time-out.
  bool Send(std::string_view bytes) {
    const Milliseconds left = Left();
    if (left > Milliseconds(0) && Connection_.SendAll(bytes, left)) {
      return true;
    }
    Fail(Left() > Milliseconds(0) ? SocksStatus::kClosed : SocksStatus::kTimedOut);
    return false;
  }

  // size bytes into out; false (with the outcome set) when they do not all come in time.
  bool Read(char* out, std::size_t size) {
    // TCP may deliver a reply in pieces, so each pass asks only for the bytes still missing and
    // only for the time still left. A proxy that trickles bytes therefore cannot stretch the
    // deadline.
    for (std::size_t got = 0; got < size;) {
      const Milliseconds left = Left();
      const ReceiveResult result = left > Milliseconds(0)
                                       ? Connection_.Receive(out + got, size - got, left)
                                       : ReceiveResult{ReceiveStatus::kTimedOut, 0};
      if (result.Status != ReceiveStatus::kData) {
        Fail(result.Status == ReceiveStatus::kTimedOut ? SocksStatus::kTimedOut
                                                       : SocksStatus::kClosed);
        return false;
      }
      got += result.Count;
    }
    return true;
  }

  // The first byte of every reply of the proxy is its version of the exchange.
  bool ReadVersion(char expected, char* out, std::size_t size) {
    if (!Read(out, size)) {
      return false;
    }
    // Checked only after all size bytes have come, so a peer that sends fewer ends as closed or
    // timed out instead. An answer starting with "HTTP" is reported as byte 72; the unsigned cast
    // keeps bytes above 127 from printing as negative numbers.
    if (out[0] != expected) {
      Fail(SocksStatus::kNotSocks, "the proxy " + Proxy_ +
                                       " does not speak SOCKS 5 (its answer began with byte " +
                                       std::to_string(static_cast<unsigned char>(out[0])) + ")");
      return false;
    }
    return true;
  }

  // Only records the outcome; the caller still has to return false. The built-in words fit
  // kTimedOut and kClosed alone, so any other status must bring its own.
  void Fail(SocksStatus status, std::string words = {}) {
    Outcome_.Status = status;
    if (words.empty()) {
      words = status == SocksStatus::kTimedOut
                  ? "the proxy " + Proxy_ + " did not answer in time"
                  : "the proxy " + Proxy_ + " closed the connection before the server's was made";
    }
    Outcome_.Failure = std::move(words);
  }

  SocksOutcome& Outcome() { return Outcome_; }
  const std::string& Proxy() const { return Proxy_; }

 private:
  // Rounded up, so that 0.3 ms left counts as 1 ms and not as none: zero or less means the
  // deadline has really been reached.
  Milliseconds Left() const { return std::chrono::ceil<Milliseconds>(Deadline_ - Clock::now()); }

  TcpConnection& Connection_;
  std::string Proxy_;
  Clock::time_point Deadline_;
  // Starts as kConnected, so success is simply that no step called Fail.
  SocksOutcome Outcome_;
};

// The address part of a CONNECT request: the endpoint's bytes, or the name and its length.
std::string AddressField(const std::optional<Endpoint>& endpoint, const std::string& name) {
  // A name goes out behind its type and a single length byte: "mail.example" gives 3, 12 and the
  // twelve characters. ConnectThroughProxy turns away names over 255 bytes beforehand, so the
  // length fits.
  if (!endpoint) {
    return std::string{kTypeName, static_cast<char>(name.size())} + name;
  }
  const bool v4 = endpoint->Family == AddressFamily::kIPv4;
  return (v4 ? kTypeIPv4 : kTypeIPv6) +
         std::string(reinterpret_cast<const char*>(endpoint->Address.data()), v4 ? 4 : 16);
}

// The method the proxy chose; the login when it chose user name and password.
bool ChooseMethod(ProxyExchange& exchange, const SocksProxy& proxy) {
  // An empty user switches the login off, whatever the password holds.
  const bool login = !proxy.User.empty();
  // The second byte counts the methods that follow. With a user both are offered (5, 2, 0, 2), so
  // a proxy that wants no login can say so and the password is never sent.
  const std::string offer = login ? std::string{kVersion, 2, kNoLogin, kUserPassword}
                                  : std::string{kVersion, 1, kNoLogin};
  std::array<char, 2> chosen{};
  if (!exchange.Send(offer) || !exchange.ReadVersion(kVersion, chosen.data(), chosen.size())) {
    return false;
  }
  const auto method = static_cast<unsigned char>(chosen[1]);
  if (method == kNoLogin) {
    return true;
  }
  if (method == kNoAcceptableMethod) {
    exchange.Fail(SocksStatus::kLoginNeeded,
                  "the proxy " + exchange.Proxy() +
                      (login ? " takes neither our user name and password nor no login"
                             : " asks for a login"));
    return false;
  }
  // Also catches a proxy that picks user name and password when only "no login" was offered; there
  // would be nothing to send it.
  if (method != kUserPassword || !login) {
    exchange.Fail(SocksStatus::kNotSocks, "the proxy " + exchange.Proxy() +
                                              " chose a way of logging in we did not offer (" +
                                              std::to_string(method) + ")");
    return false;
  }
  // Carries the password, hence SecretText and not a plain string. Each field follows its length:
  // "ann" and "pw" give 1, 3, "ann", 2, "pw".
  SecretText request(std::string_view(&kLoginVersion, 1));
  const char userSize = static_cast<char>(proxy.User.size());
  const char passwordSize = static_cast<char>(proxy.Password.size());
  request.Append(std::string_view(&userSize, 1));
  request.Append(proxy.User);
  request.Append(std::string_view(&passwordSize, 1));
  request.Append(proxy.Password.View());
  std::array<char, 2> status{};
  // The reply to the login begins with the login exchange's own version, 1, not with the 5 of the
  // other replies.
  if (!exchange.Send(request.View()) ||
      !exchange.ReadVersion(kLoginVersion, status.data(), status.size())) {
    return false;
  }
  if (status[1] != 0) {
    exchange.Fail(SocksStatus::kLoginRefused,
                  "the proxy " + exchange.Proxy() + " refused the user name and password");
    return false;
  }
  return true;
}

// The rest of a CONNECT reply after its first four bytes: the bound address and port.
bool ReadBound(ProxyExchange& exchange, char type) {
  // Room for the longest case, a 255-byte name and the two port bytes. The whole field must be
  // read even when its content is not used, or the rest would reach the layers above as if the
  // server had sent it.
  std::array<char, 255 + 2> bytes{};
  std::size_t size = 0;
  if (type == kTypeIPv4) {
    size = 4;
  } else if (type == kTypeIPv6) {
    size = 16;
  } else if (type == kTypeName) {
    if (!exchange.Read(bytes.data(), 1)) return false;
    // Without the unsigned cast a length such as 200 could turn negative and then into a huge
    // size. The name read next overwrites this byte.
    size = static_cast<unsigned char>(bytes[0]);
  } else {
    exchange.Fail(SocksStatus::kNotSocks, "the proxy " + exchange.Proxy() +
                                              " answered with an unknown address type " +
                                              std::to_string(static_cast<unsigned char>(type)));
    return false;
  }
  if (!exchange.Read(bytes.data(), size + 2)) {
    return false;
  }
  if (type != kTypeName) {
    Endpoint bound;
    bound.Family = type == kTypeIPv4 ? AddressFamily::kIPv4 : AddressFamily::kIPv6;
    for (std::size_t i = 0; i < size; ++i) {
      bound.Address[i] = static_cast<std::uint8_t>(bytes[i]);
    }
    bound.Port = static_cast<std::uint16_t>((static_cast<unsigned char>(bytes[size]) << 8) |
                                            static_cast<unsigned char>(bytes[size + 1]));
    // An all-zero address names no real end of the connection, so BoundAddress stays empty for it,
    // as it does for a name.
    if (bound.Address != std::array<std::uint8_t, 16>{}) {
      exchange.Outcome().BoundAddress = AddressLiteralOf(bound);
    }
  }
  return true;
}

bool RequestConnect(ProxyExchange& exchange, const std::optional<Endpoint>& endpoint,
                    const std::string& host, std::uint16_t port) {
  const std::string request =
      std::string{kVersion, kConnect, 0} + AddressField(endpoint, host) + PortBytes(port);
  std::array<char, 4> head{};
  // Only four bytes can be read blindly: the last of them is the address type, which decides how
  // long the rest is.
  if (!exchange.Send(request) || !exchange.ReadVersion(kVersion, head.data(), head.size())) {
    return false;
  }
  // On a refusal the rest of the reply is left unread, which does no harm because the caller
  // closes the connection.
  if (head[1] != 0) {
    const auto reply = static_cast<std::uint8_t>(head[1]);
    exchange.Outcome().Reply = reply;
    exchange.Fail(SocksStatus::kRefused, "the proxy " + exchange.Proxy() +
                                             " could not connect to " + HostPort(host, port) +
                                             ": " + SocksReplyText(reply));
    return false;
  }
  return ReadBound(exchange, head[3]);
}

}  // namespace

std::string SocksReplyText(std::uint8_t reply) {
  switch (reply) {
    case 1:
      return "general failure";
    case 2:
      return "not allowed by the proxy's rules";
    case 3:
      return "network unreachable";
    case 4:
      return "host unreachable";
    case 5:
      return "connection refused";
    case 6:
      return "TTL expired";
    case 7:
      return "CONNECT not supported";
    case 8:
      return "address type not supported";
    default:
      // Keeps the number, so that a code outside 1 to 8 can still be told from the message.
      return "unknown reply code " + std::to_string(reply);
  }
}

SocksOutcome ConnectThroughProxy(TcpConnection& connection, const SocksProxy& proxy,
                                 const std::string& host, std::uint16_t port,
                                 Milliseconds timeout) {
  // Taken before the first lookup, so time spent there is missing later: with a timeout of 30 s
  // and a lookup of 2 s, connecting gets at most 28 s.
  const auto deadline = Clock::now() + timeout;
  const std::string proxyName = HostPort(proxy.Host, proxy.Port);
  SocksOutcome outcome;
  // An address is sent as one either way; a name is looked up here unless the proxy does it.
  std::optional<Endpoint> endpoint;
  // Tried even when the proxy is to resolve names, so that an address text travels as address
  // bytes and not as a name.
  if (const std::vector<Endpoint> address = LookUpAddressText(host, port); !address.empty()) {
    endpoint = address.front();
  } else if (!proxy.ResolveAtProxy) {
    HostEndpoints found = LookUpHostBefore(host, port, deadline);
    if (found.Endpoints.empty()) {
      outcome.Status =
          found.NameUnknown ? SocksStatus::kServerNotFound : SocksStatus::kServerLookupFailed;
      outcome.Failure =
          "could not find " + HostPort(host, port) + ": " + InPlainWords(found.Failure);
      return outcome;
    }
    endpoint = found.Endpoints.front();
  } else if (host.size() > kLongestField) {
    // The request has one byte for the name's length, so a longer name cannot be expressed; it is
    // refused before the proxy is contacted.
    outcome.Status = SocksStatus::kServerNotFound;
    outcome.Failure = "the name " + host + " is longer than a proxy takes (255 bytes)";
    return outcome;
  }

  const Milliseconds left = std::chrono::ceil<Milliseconds>(deadline - Clock::now());
  const ConnectOutcome connected = connection.Connect(proxy.Host, proxy.Port, left);
  const std::string why = InPlainWords(connection.ConnectFailure());
  switch (connected) {
    case ConnectOutcome::kConnected:
      break;
    case ConnectOutcome::kNoSuchHost:
      outcome.Status = SocksStatus::kProxyNotFound;
      outcome.Failure = "could not find the proxy " + proxyName + ": " + why;
      return outcome;
    case ConnectOutcome::kLookupFailed:
      outcome.Status = SocksStatus::kProxyLookupFailed;
      outcome.Failure = "could not find the proxy " + proxyName + ": " + why;
      return outcome;
    case ConnectOutcome::kConnectFailed:
      outcome.Status = SocksStatus::kProxyUnreachable;
      outcome.Failure = "could not connect to the proxy " + proxyName + ": " + why;
      return outcome;
  }

  ProxyExchange exchange(connection, proxyName, deadline);
  // CONNECT may only follow a completed choice of method, which the short-circuit ensures. After a
  // failure the stream has stopped somewhere inside the exchange and is of no use to anyone, so it
  // is closed; after success the next byte to read is the server's.
  if (!ChooseMethod(exchange, proxy) || !RequestConnect(exchange, endpoint, host, port)) {
    connection.Close();
  }
  return std::move(exchange.Outcome());
}

}  // namespace dorvane::platform
