#pragma once
// Where the message text goes: the SMTP transport in the program, a string in tests.

#include <string>
#include <string_view>

namespace dorvane {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void Write(std::string_view bytes) = 0;
  // True once bytes can no longer reach their destination: a writer stops making them.
  virtual bool Broken() const { return false; }
};

// Collects everything written; for tests and for measuring what a writer produces.
class StringSink final : public ByteSink {
 public:
  void Write(std::string_view bytes) override { Text.append(bytes); }
  std::string Text;
};

}  // namespace dorvane
