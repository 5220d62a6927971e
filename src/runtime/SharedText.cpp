#include "runtime/SharedText.h"

#include <algorithm>
#include <ostream>
#include <utility>

#include "base/SecretText.h"

namespace dorvane {
namespace {

constexpr std::size_t kSmallestBuffer = 32;

// A buffer's bytes are wiped when its last text lets go of it: the texts of a run hold
// the mail string, credentials included, and a freed block must not keep them.
std::shared_ptr<Bytes> MakeBuffer(Bytes text) {
  return std::shared_ptr<Bytes>(new Bytes(std::move(text)), [](Bytes* buffer) {
    WipeBytes(buffer->data(), buffer->size());
    delete buffer;
  });
}

}  // namespace

SharedText::SharedText(Bytes text) {
  if (text.empty()) return;
  size_ = text.size();
  buffer_ = MakeBuffer(std::move(text));
}

SharedText::SharedText(std::string_view text) : SharedText(Bytes(text)) {}

SharedText::SharedText(const char* text) : SharedText(std::string_view(text)) {}

std::string_view SharedText::View() const {
  if (!buffer_) return {};
  return std::string_view(*buffer_).substr(start_, size_);
}

bool SharedText::EndsAtBufferEnd() const {
  if (start_ + size_ == buffer_->size()) return true;
  // Bytes after the end that no other copy can see may be dropped.
  if (buffer_.use_count() == 1) {
    const std::size_t end = start_ + size_;
    WipeBytes(buffer_->data() + end, buffer_->size() - end);
    buffer_->resize(end);
    return true;
  }
  return false;
}

void SharedText::Append(std::string_view more) {
  if (more.empty()) return;
  if (buffer_ && EndsAtBufferEnd() && buffer_->capacity() - buffer_->size() >= more.size()) {
    buffer_->append(more);  // within capacity: the buffer does not move
    size_ += more.size();
    return;
  }
  // A new buffer; more may lie in the old one, which stays alive until the end.
  Bytes bytes;
  bytes.reserve(std::max(2 * (size_ + more.size()), kSmallestBuffer));
  bytes.append(View());
  bytes.append(more);
  buffer_ = MakeBuffer(std::move(bytes));
  start_ = 0;
  size_ = buffer_->size();
}

SharedText SharedText::Slice(std::size_t start, std::size_t length) const {
  SharedText slice;
  if (start >= size_) return slice;
  slice.size_ = std::min(length, size_ - start);
  if (slice.size_ == 0) return slice;
  slice.buffer_ = buffer_;
  slice.start_ = start_ + start;
  return slice;
}

void SharedText::clear() {
  buffer_.reset();
  start_ = 0;
  size_ = 0;
}

std::ostream& operator<<(std::ostream& out, const SharedText& text) { return out << text.View(); }

}  // namespace dorvane
