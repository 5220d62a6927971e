#pragma once
// A connection to the server through a SOCKS 5 proxy (RFC 1928): TCP to the proxy, the
// proxy's login when a user is given (RFC 1929), then CONNECT to the server. Written once
// over TcpConnection; afterwards the connection carries the server's bytes as a direct
// one would, so TLS and the dialogue run over it unchanged.

#include <cstdint>
#include <string>

#include "base/SecretText.h"
#include "platform/ByteStream.h"
#include "platform/TcpConnection.h"

namespace dorvane::platform {

struct SocksProxy {
  std::string Host;  // a name or an address without brackets
  std::uint16_t Port = 1080;
  bool ResolveAtProxy = false;  // socks5h: the server's name is looked up by the proxy
  std::string User;             // empty: no login is offered
  SecretText Password;
};

enum class SocksStatus : std::uint8_t {
  kConnected,
  kProxyNotFound,       // the name service says the proxy's name does not exist
  kProxyLookupFailed,   // the proxy's name gave no address in time
  kProxyUnreachable,    // no TCP connection to the proxy
  kServerNotFound,      // looked up here: the server's name does not exist
  kServerLookupFailed,  // looked up here: no address in time
  kTimedOut,            // the proxy did not finish its part in time
  kClosed,              // the proxy closed the connection before its part was done
  kNotSocks,            // the proxy's answer is no SOCKS 5
  kLoginNeeded,         // the proxy takes none of the ways of logging in we offered
  kLoginRefused,        // the proxy refused the user name and password
  kRefused,             // the proxy answered CONNECT with a failure (Reply)
};

struct SocksOutcome {
  SocksStatus Status = SocksStatus::kConnected;
  std::uint8_t Reply = 0;  // the proxy's code for kRefused
  std::string Failure;     // what went wrong, in plain words, naming the proxy
  // The proxy's own end of its connection to the server as an address literal
  // ("[192.0.2.1]"), when it names an address: what the server sees of us.
  std::string BoundAddress;
};

// Connects to the proxy and has it connect to host:port. Without ResolveAtProxy a name is
// looked up here and its first address is asked for. Every lookup, the connect and the
// whole exchange with the proxy share timeout. connection's Attempts() lists the
// addresses of the proxy tried.
SocksOutcome ConnectThroughProxy(TcpConnection& connection, const SocksProxy& proxy,
                                 const std::string& host, std::uint16_t port, Milliseconds timeout);

// The words of a failure code of a CONNECT reply: "connection refused", "host unreachable".
std::string SocksReplyText(std::uint8_t reply);

}  // namespace dorvane::platform
