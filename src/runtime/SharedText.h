#pragma once
// SharedText: the text of a String value. Copies share one buffer, so a long text passes
// along a chain of elements, and into a Memory and back out, without being copied.
//
// Bytes once written to a buffer never change and a buffer never moves, so a copy or a
// view stays as it was whatever is appended to another copy. Append writes into the spare
// room after the buffer's end when this text ends there (so appending to the latest text
// of a growing one costs only the new bytes); otherwise it starts a buffer of twice the
// needed size and leaves the old one to the copies that still use it. A buffer is wiped
// when its last text lets go of it, since the mail string's credentials pass through here.

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string_view>

#include "base/Bytes.h"

namespace dorvane {

class SharedText {
 public:
  SharedText() = default;
  // Implicit: wherever a text is expected, Bytes, a view or a literal will do.
  SharedText(Bytes text);  // takes the bytes over without copying them
  SharedText(std::string_view text);
  SharedText(const char* text);

  std::string_view View() const;
  operator std::string_view() const { return View(); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  char operator[](std::size_t position) const { return View()[position]; }

  // Adds bytes at the end; other copies keep their text.
  void Append(std::string_view more);
  // The bytes from start on, at most length of them; shares the buffer.
  SharedText Slice(std::size_t start, std::size_t length) const;
  void clear();

  friend bool operator==(const SharedText& a, std::string_view b) { return a.View() == b; }

 private:
  bool EndsAtBufferEnd() const;

  std::shared_ptr<Bytes> buffer_;  // none for the empty text
  std::size_t start_ = 0;
  std::size_t size_ = 0;
};

std::ostream& operator<<(std::ostream& out, const SharedText& text);

}  // namespace dorvane
