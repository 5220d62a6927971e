// The main scheme's elements and the password masking of the command line must agree on
// where field 6 of the mail string lies. The input is cut at line feeds into parameters;
// the elements join and cut them as the scheme does, the masking overwrites its spans, and
// the elements cut the masked parameters again: only field 6 may change, and only to the
// mask and the blanks that join parameters.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "elements/qvFormatStr.h"
#include "elements/qvMT_String.h"
#include "mailstring/MailString.h"
#include "mailstring/PasswordArguments.h"
#include "platform/ArgumentMemory.h"
#include "runtime/Links.h"

namespace dorvane {
namespace {

using fuzz::Require;

// The text joined so far, as the scheme's Memory keeps it.
struct TJoined {
  Bytes Text;
  void Store(TData& value, std::uint16_t) { Text = ToText(value); }
  void Value(TData& reply, std::uint16_t) { MakeStr(reply, Text); }
};

struct TPieces {
  std::vector<Bytes> Texts;
  void Take(TData& value, std::uint16_t) {
    for (const TData* record = &value; record != nullptr; record = record->Next.get()) {
      Texts.push_back(ToText(*record));
    }
  }
};

// The fields as the main scheme's joiner and splitter make them.
std::vector<Bytes> SchemeFields(const std::vector<std::string>& params) {
  TJoined joined;
  TQVFormatStr joiner;
  joiner.SetDataCount(2);
  joiner.FirstMask = "%2";
  joiner.Mask = "%1 %2";
  joiner.Str[0] = MakeLink<&TJoined::Value>(0, joined);
  joiner.OnResult = MakeLink<&TJoined::Store>(0, joined);
  // Through the dispatcher, as a link delivers it: the joiner may pass its result on by
  // the forward mark, which only the dispatcher follows.
  const TLink format = MakeLink<&TQVFormatStr::Format>(0, joiner);
  for (const std::string& param : params) {
    TData value;
    MakeStr(value, Bytes(param));
    FireCopy(format, value);
  }
  TQVMT_String splitter;
  splitter.Delimiter = kMailStringRule.Delimiter;
  splitter.Escape = kMailStringRule.Escape;
  splitter.Limit = kMailStringRule.Limit;
  splitter.KeepText = true;
  TPieces pieces;
  splitter.OnSplit = MakeLink<&TPieces::Take>(0, pieces);
  TData text;
  MakeStr(text, joined.Text);
  splitter.Split(text, 0);
  return pieces.Texts;
}

std::vector<std::string> Masked(std::vector<std::string> params, std::size_t& maskedBytes) {
  const std::vector<std::string_view> views(params.begin(), params.end());
  const std::vector<platform::ArgumentSpan> spans = PasswordSpans(views);
  maskedBytes = 0;
  for (const platform::ArgumentSpan& span : spans) {
    Require(span.Param >= 1 && static_cast<std::size_t>(span.Param) <= params.size(),
            "a span names a parameter");
    std::string& param = params[span.Param - 1];
    Require(span.Length > 0 && span.Offset + span.Length <= param.size(), "a span lies inside");
    std::fill_n(param.begin() + static_cast<std::ptrdiff_t>(span.Offset), span.Length, 'x');
    maskedBytes += span.Length;
  }
  return params;
}

}  // namespace
}  // namespace dorvane

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dorvane;
  InstallDispatchers();
  std::vector<std::string> params;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (!rest.empty()) {
    const std::size_t cut = std::min(rest.find('\n'), rest.size());
    params.emplace_back(rest.substr(0, cut));
    rest.remove_prefix(std::min(cut + 1, rest.size()));
  }
  // Masking never writes "#" or "\", so a "\#" in the password turns into two mask bytes
  // and a "#" that is part of it disappears; the mask must stay inside field 6 all the same.
  const std::vector<Bytes> before = SchemeFields(params);
  std::size_t maskedBytes = 0;
  const std::vector<Bytes> after = SchemeFields(Masked(params, maskedBytes));
  const std::string_view detail(reinterpret_cast<const char*>(data), size);
  Require(before.size() == after.size(), "masking keeps the number of fields", detail);
  for (std::size_t field = 0; field < before.size(); ++field) {
    if (field == kPasswordField) continue;
    Require(before[field] == after[field], "masking changes no other field", detail);
  }
  if (before.size() <= kPasswordField) {
    Require(maskedBytes == 0, "no password field, nothing masked", detail);
    return 0;
  }
  const Bytes& password = after[kPasswordField];
  Require(password.find_first_not_of("x ") == Bytes::npos, "field 6 is all mask", detail);
  Require(
      static_cast<std::size_t>(std::count(password.begin(), password.end(), 'x')) == maskedBytes,
      "every masked byte lies in field 6", detail);
  // Joining blanks are the only bytes of field 6 that lie in no parameter.
  const Bytes& typed = before[kPasswordField];
  Require(typed.find_first_not_of(' ') == Bytes::npos || maskedBytes > 0,
          "a typed password is masked", detail);
  return 0;
}
