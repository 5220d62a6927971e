#pragma once
// Every setting the program takes from the environment, read and checked here alone: the
// time limits, the trace and progress switches, the charset declared for the user's text,
// how the connection is secured and the login made, the password, and where boxes go.
//   DORVANE_TIMEOUT=<seconds>  one limit in place of every wait below (whole seconds, >= 1)
//   DORVANE_TRACE=0|1          the dialogue and every status on standard error
//   DORVANE_PROGRESS=0|1       the upload's progress line forced off or on
//   DORVANE_CHARSET=<name>     default UTF-8
//   DORVANE_TLS=auto|required|off      STARTTLS when offered (default), always, never
//   DORVANE_CAFILE=<pem file>          trusted besides the system's certificate store
//   DORVANE_TLS_VERIFY=0|1             0: accept any certificate (default 1: verify)
//   DORVANE_TLS_FINGERPRINT=<sha256>   trust the one certificate of that fingerprint alone
//   DORVANE_CLIENT_CERT=<pem file>     our certificate, for a server that asks for one,
//   DORVANE_CLIENT_KEY=<pem file>      and its key: both or neither
//   DORVANE_PROXY=socks5://host:port   connect through a SOCKS 5 proxy (socks5h://: the
//                                      proxy looks the server's name up)
//   DORVANE_AUTH=login|plain|xoauth2   the login mechanism (default: from the server's list)
//   DORVANE_PASSWORD=<password>        the password when field 6 is empty
//   DORVANE_BOX=window|console         Windows: where every box is shown
//   DORVANE_EHLO=<name>                the name declared in EHLO/HELO (default: this host's)
//   DORVANE_DSN_NOTIFY=never|<success,failure,delay>  delivery notices asked for (RFC 3461)
//   DORVANE_DSN_RETURN=full|hdrs       what a notice returns of the message
//   DORVANE_DSN_REQUIRED=0|1           1: no mail to a server that offers no DSN
//   DORVANE_CHUNKING=on|off            BDAT where the server offers CHUNKING (default on)
//   DORVANE_CONNECTIONS=<1..16>        connections a batch opens at once to one server and
//                                      login (default 1)
// An empty variable counts as unset; any other value not listed makes the settings
// unusable, and the mail is not sent.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/Bytes.h"
#include "base/SecretText.h"
#include "platform/MessageBox.h"
#include "smtp/SessionSettings.h"

namespace dorvane {

// The settings of the dialogue (SessionSettings) and those of the message, the output
// and the password.
struct MailSettings : SessionSettings {
  std::optional<bool> Progress;  // none: drawn only for a person at a terminal
  Bytes Charset = "UTF-8";
  platform::BoxPlace Box = platform::BoxPlace::kAutomatic;

  SecretText Password;  // from DORVANE_PASSWORD; empty when unset

  // Delivery status notifications, asked for where the server offers DSN; empty: not asked.
  Bytes DsnNotify;           // NOTIFY= of each RCPT TO: "NEVER", or of "SUCCESS,FAILURE,DELAY"
  Bytes DsnReturn;           // RET= of MAIL FROM: "FULL" or "HDRS"
  bool DsnRequired = false;  // a server without DSN fails the mail instead of a warning
  bool AsksForDsn() const { return !DsnNotify.empty() || !DsnReturn.empty(); }

  // The most connections a batch has open at once to the same server and login.
  static constexpr int kMostConnections = 16;
  int Connections = 1;

  // Why a setting cannot be used, naming the variable and what it takes; empty when
  // every setting is usable.
  Bytes Unusable;

  // kLeave leaves DORVANE_PASSWORD unread, for a reader that needs no password: the fewer
  // copies of it, the fewer to wipe.
  enum class Secrets : std::uint8_t { kRead, kLeave };
  static MailSettings FromEnvironment(Secrets secrets = Secrets::kRead);

  // The same settings for another reader (a submission per connection): a run reads the
  // environment once and hands its settings down. The secrets are copied as secrets.
  MailSettings Copy() const;
};

// The password a login takes: the one typed, or, for a login typed without one,
// passwordSetting (DORVANE_PASSWORD), which keeps it off the command line. The single
// send and every record of a batch take it by this rule.
SecretText LoginPassword(std::string_view login, SecretText typed, SecretText passwordSetting);

}  // namespace dorvane
