/*
 * Tells an empty file from one that reports size 0 yet has content.
 */
#include "mail/FileSizeCheck.h"

#include <optional>

namespace dorvane {

std::string_view FileSizeProblem(platform::File& file) {
  if (file.Size() > 0) return {};
  char first = 0;
  const std::optional<std::size_t> got = file.Read(&first, 1);
  // A failed read also counts as no problem here.
  if (!got || *got == 0) return {};
  return "the file says it is empty but has content (as files under /proc and /sys do), so "
         "its size cannot be known before sending; copy it to an ordinary file and attach that";
}

}  // namespace dorvane
