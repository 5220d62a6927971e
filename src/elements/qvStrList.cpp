/*
 * Keeps the strings in Items and hands them out through an array interface whose callbacks work
 * directly on that vector. Reads and writes by position both pass through ItemIndex. Changes made
 * by Add, SetStrings or the interface therefore show up in later reads of an Array value.
 */
#include "elements/qvStrList.h"

#include <cstddef>

namespace dorvane {
namespace {

constexpr char kCR = '\r';
constexpr char kLF = '\n';

// The item an index value names, or -1 when it names none.
std::int32_t ItemIndex(const TData& index, std::size_t count) {
  const std::int32_t position = ToIndex(index);
  return position >= 0 && static_cast<std::size_t>(position) < count ? position : -1;
}

}  // namespace

void TQVStrList::SetStrings(std::string_view text) {
  Items.clear();
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(kCR, start);
    if (end == std::string_view::npos) end = text.size();
    Items.emplace_back(text.substr(start, end - start));
    // For "a\r\nb", end is 1 and start becomes 2, then 3 past the LF. Without a CR, start passes
    // the size and the loop ends.
    start = end + 1;
    if (start < text.size() && text[start] == kLF) ++start;
  }
}

void TQVStrList::Add(TData& value, std::uint16_t) {
  Items.push_back(ReadText(value, Str, ""));
  ForwardNull(value, OnAdd);
}

void TQVStrList::Array(TData& reply, std::uint16_t) {
  if (!ArrayInterface) {
    ArrayInterface = MakeArrayInterface(
        [this](const TData& index, const TData& item) {
          // A write outside the list is dropped; it never grows Items.
          const std::int32_t position = ItemIndex(index, Items.size());
          if (position >= 0) Items[static_cast<std::size_t>(position)] = ToText(item);
        },
        [this](const TData& index, TData& item) {
          const std::int32_t position = ItemIndex(index, Items.size());
          if (position < 0) return false;
          MakeStr(item, Items[static_cast<std::size_t>(position)]);
          return true;
        },
        [this] { return static_cast<std::int32_t>(Items.size()); },
        [this](const TData& item) { Items.push_back(ToText(item)); });
  }
  MakeArray(reply, ArrayInterface.get());
}

}  // namespace dorvane
