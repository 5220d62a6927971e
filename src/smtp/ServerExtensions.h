#pragma once
// The extensions a server listed in its EHLO reply ("SIZE 10485760", "PIPELINING", ...),
// kept for the session they were offered in.

#include <optional>
#include <string_view>
#include <vector>

#include "base/Bytes.h"

namespace dorvane {

class ServerExtensions {
 public:
  // Keeps the extensions of an EHLO reply: the text of every line after the first.
  void Keep(std::string_view ehloReply);
  void Forget() { List_.clear(); }
  const std::vector<Bytes>& List() const { return List_; }
  // Whether the server advertised keyword (any case), with or without parameters.
  bool Has(std::string_view keyword) const { return Parameters(keyword).has_value(); }
  // The parameters of an advertised extension ("10485760" of "SIZE 10485760"), empty when
  // it has none; nothing when it was not advertised.
  std::optional<std::string_view> Parameters(std::string_view keyword) const;

 private:
  std::vector<Bytes> List_;
};

}  // namespace dorvane
