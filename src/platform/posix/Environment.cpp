/*
 * Copies the name to end it with a null for getenv; an unset variable gives nullopt.
 */
#include "platform/Environment.h"

#include <cstdlib>
#include <string>

namespace dorvane::platform {

std::optional<Bytes> ReadEnvironmentVariable(std::string_view name) {
  const std::string key(name);
  const char* value = std::getenv(key.c_str());
  if (value == nullptr) return std::nullopt;
  return Bytes(value);
}

}  // namespace dorvane::platform
