/*
 * Lets connections on several threads share the verdicts on their logins. Begin waits out another
 * first try of the same login, then hands out a Try that carries the verdict back. Accepted,
 * Refused or the destructor passes it to Ended once, which updates the shared lists under Lock_
 * and wakes the waiting connections.
 */
#include "mail/LoginMemory.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "platform/Interruption.h"

namespace dorvane {

namespace {

// How often a connection waiting for another's verdict looks for the user's stop.
constexpr std::chrono::milliseconds kStopLook{50};

}  // namespace

// The server text and the credentials are referred to, not copied: both must outlive the try, as
// Ended reads them for a refusal.
LoginMemory::Try::Try(LoginMemory* memory, std::string_view server, const Credentials& login,
                      platform::Digest key, bool first, bool refusedBefore)
    : Memory_(memory),
      Server_(server),
      Login_(&login),
      Key_(key),
      First_(first),
      RefusedBefore_(refusedBefore) {}

// Emptying the source's Memory_ keeps its destructor from reporting an end for a try that goes on.
LoginMemory::Try::Try(Try&& other) noexcept
    : Memory_(std::exchange(other.Memory_, nullptr)),
      Server_(other.Server_),
      Login_(other.Login_),
      Key_(other.Key_),
      First_(other.First_),
      RefusedBefore_(other.RefusedBefore_) {}

LoginMemory::Try::~Try() { End(); }

void LoginMemory::Try::Accepted() {
  if (Memory_ != nullptr) std::exchange(Memory_, nullptr)->Ended(*this, true, false);
}

void LoginMemory::Try::Refused() {
  if (Memory_ != nullptr) std::exchange(Memory_, nullptr)->Ended(*this, false, true);
}

void LoginMemory::Try::End() {
  if (Memory_ != nullptr) std::exchange(Memory_, nullptr)->Ended(*this, false, false);
}

bool LoginMemory::Refused(std::string_view server, const Credentials& login) const {
  const std::lock_guard lock(Lock_);
  return RefusedLocked(server, login);
}

// The caller holds Lock_, which is not recursive. An empty RefusedServer_ means no refusal is
// stored yet.
bool LoginMemory::RefusedLocked(std::string_view server, const Credentials& login) const {
  return !RefusedServer_.empty() && RefusedServer_ == server &&
         RefusedLogin_ == login.Login.View() && RefusedPassword_ == login.Password.View();
}

platform::Digest LoginMemory::KeyOf(std::string_view server, const Credentials& login) const {
  // Each length before its text, so that no two logins join into the same text.
  SecretText joined;
  // "ab" and "c" join as "2:ab1:c", "a" and "bc" as "1:a2:bc".
  for (const std::string_view part : {server, login.Login.View(), login.Password.View()}) {
    joined.Append(std::to_string(part.size()) + ':');
    joined.Append(part);
  }
  // Without a hash every login counts as one: first tries wait for each other, no more.
  return Hash_.Of(joined.View()).value_or(platform::Digest{});
}

bool LoginMemory::Known(const platform::Digest& key) const {
  return std::find(Worked_.begin(), Worked_.end(), key) != Worked_.end();
}

bool LoginMemory::Tried(const platform::Digest& key) const {
  return std::find(FirstTries_.begin(), FirstTries_.end(), key) != FirstTries_.end();
}

LoginMemory::Try LoginMemory::Begin(std::string_view server, const Credentials& login) {
  if (login.Login.empty()) return Try(nullptr, server, login, {}, false, false);
  const platform::Digest key = KeyOf(server, login);
  std::unique_lock lock(Lock_);
  while (Tried(key) && !platform::Interrupted()) Changed_.wait_for(lock, kStopLook);
  // Looked up after the wait, since the try waited for may just have been refused.
  if (RefusedLocked(server, login)) return Try(nullptr, server, login, key, false, true);
  const bool first = !Known(key);
  if (first) FirstTries_.push_back(key);
  return Try(this, server, login, key, first, false);
}

void LoginMemory::Ended(const Try& attempt, bool accepted, bool refused) {
  {
    const std::lock_guard lock(Lock_);
    if (attempt.First_) {
      // Begin added one entry for this try, so one is found; after a stop the same key may be
      // listed twice, and the other try's entry stays.
      FirstTries_.erase(std::find(FirstTries_.begin(), FirstTries_.end(), attempt.Key_));
    }
    if (accepted && !Known(attempt.Key_)) {
      Worked_.push_back(attempt.Key_);
      // The oldest goes first; if used again, it counts as a first try.
      if (Worked_.size() > kRememberedLogins) Worked_.pop_front();
    }
    if (refused) {
      RefusedServer_ = Bytes(attempt.Server_);
      RefusedLogin_ = SecretText(attempt.Login_->Login.View());
      RefusedPassword_ = SecretText(attempt.Login_->Password.View());
    }
  }
  // Waiters may want different keys, so all are woken and look again.
  Changed_.notify_all();
}

}  // namespace dorvane
