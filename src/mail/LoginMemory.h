#pragma once
// What the connections of a run know of its logins, shared by all of them (a batch's
// connections each run on a thread of their own). The latest login a server refused is
// not tried again on any connection: every try counts against the account, and many may
// lock it. The first try of a login goes alone: a connection that wants the same server,
// login and password while another tries them for the first time waits for that verdict,
// so that a wrong password is sent once, not once per connection. A login known to
// work goes on at once. Only keyed hashes of the logins that worked are kept, and of
// those only the latest few, so memory stays flat however many logins a batch holds.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string_view>
#include <vector>

#include "base/Bytes.h"
#include "base/SecretText.h"
#include "mail/MailTransaction.h"
#include "platform/KeyedHash.h"

namespace dorvane {

class LoginMemory {
 public:
  // How many logins that worked are remembered; one beyond them waits its turn once.
  static constexpr std::size_t kRememberedLogins = 64;

  LoginMemory() = default;
  LoginMemory(const LoginMemory&) = delete;
  LoginMemory& operator=(const LoginMemory&) = delete;

  // One connection's try of a login, begun by Begin and told its verdict. Ended without
  // one (the connection failed before the login was answered), it lets the next
  // connection try.
  class Try {
   public:
    Try(Try&& other) noexcept;
    Try& operator=(Try&&) = delete;
    Try(const Try&) = delete;
    Try& operator=(const Try&) = delete;
    ~Try();

    // The server refused this login for another connection while this one waited.
    bool RefusedBefore() const { return RefusedBefore_; }
    void Accepted();
    void Refused();

   private:
    friend class LoginMemory;
    Try(LoginMemory* memory, std::string_view server, const Credentials& login,
        platform::Digest key, bool first, bool refusedBefore);
    void End();

    LoginMemory* Memory_;  // none once the try has ended
    std::string_view Server_;
    const Credentials* Login_;
    platform::Digest Key_;
    bool First_;
    bool RefusedBefore_;
  };

  // The latest login a server refused was this one.
  bool Refused(std::string_view server, const Credentials& login) const;
  // The try of a login on a new connection; waits while another connection tries the
  // same login for the first time (or until the user's stop). A mail without a login
  // waits for nothing.
  Try Begin(std::string_view server, const Credentials& login);

 private:
  bool RefusedLocked(std::string_view server, const Credentials& login) const;
  platform::Digest KeyOf(std::string_view server, const Credentials& login) const;
  bool Known(const platform::Digest& key) const;
  bool Tried(const platform::Digest& key) const;
  void Ended(const Try& attempt, bool accepted, bool refused);

  platform::KeyedHash Hash_;
  mutable std::mutex Lock_;
  std::condition_variable Changed_;
  // The latest login refused, as a mail gives it.
  Bytes RefusedServer_;
  SecretText RefusedLogin_;
  SecretText RefusedPassword_;
  std::deque<platform::Digest> Worked_;       // the latest logins that worked
  std::vector<platform::Digest> FirstTries_;  // logins tried for the first time right now
};

}  // namespace dorvane
