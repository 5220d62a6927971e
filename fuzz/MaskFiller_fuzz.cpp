// The template filler on any template and any delivered texts: the result follows the
// template rules read left to right, delivered texts go in verbatim and are never searched
// again, and every point is read once per Format.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "elements/qvFormatStr.h"
#include "runtime/Links.h"

namespace dorvane {
namespace {

using fuzz::Require;

// A value point that answers a fixed text and counts its reads.
struct TTextSource {
  Bytes Text;
  int Reads = 0;
  void Value(TData& reply, std::uint16_t) {
    ++Reads;
    MakeStr(reply, Text);
  }
};

struct TLastResult {
  Bytes Text;
  void Take(TData& value, std::uint16_t) { Text = value.StrValue; }
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "%%" is a "%"; "%" and the decimal form of 1..N (a whole run of digits) is that text;
// any other "%" stays; in the template byte 1 is dropped and byte 0 is a "%".
Bytes ReferenceFill(std::string_view mask, const std::vector<Bytes>& texts) {
  Bytes out;
  std::size_t i = 0;
  while (i < mask.size()) {
    const char c = mask[i];
    if (c != '%') {
      if (c != '\1') out += c == '\0' ? '%' : c;
      ++i;
    } else if (mask.substr(i + 1, 1) == "%") {
      out += '%';
      i += 2;
    } else {
      std::size_t end = i + 1;
      while (end < mask.size() && IsDigit(mask[end])) ++end;
      const std::string_view digits = mask.substr(i + 1, end - i - 1);
      std::size_t key = 0;
      for (std::size_t k = 1; k <= texts.size(); ++k) {
        if (std::to_string(k) == digits) key = k;
      }
      out += key == 0 ? "%" : texts[key - 1];
      i = key == 0 ? i + 1 : end;
    }
  }
  return out;
}

// One filler whose points 1..N deliver the given texts: some through a connected point,
// the others (unconnected) from the incoming chain, in order.
class TFiller {
 public:
  TFiller(const std::vector<Bytes>& texts, const std::vector<bool>& connected) {
    Filler.SetDataCount(static_cast<std::int32_t>(texts.size()));
    Filler.OnResult = MakeLink<&TLastResult::Take>(0, Result);
    TData* last = nullptr;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      Sources.push_back(std::make_unique<TTextSource>());
      Sources[i]->Text = texts[i];
      if (connected[i]) {
        Filler.Str[i] = MakeLink<&TTextSource::Value>(0, *Sources[i]);
        continue;
      }
      TData* record = &Incoming;
      if (last != nullptr) {
        last->Next = std::make_shared<TData>();
        record = last->Next.get();
      }
      MakeStr(*record, texts[i]);
      last = record;
    }
  }

  Bytes Format() {
    FireCopy(MakeLink<&TQVFormatStr::Format>(0, Filler), Incoming);
    return Result.Text;
  }

  // Connected points were read `reads` times, unconnected ones never.
  bool EveryPointRead(int reads) const {
    for (std::size_t i = 0; i < Sources.size(); ++i) {
      if (Sources[i]->Reads != (IsConnected(Filler.Str[i]) ? reads : 0)) return false;
    }
    return true;
  }

  TQVFormatStr Filler;

 private:
  std::vector<std::unique_ptr<TTextSource>> Sources;
  TData Incoming;
  TLastResult Result;
};

}  // namespace
}  // namespace dorvane

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dorvane;
  InstallDispatchers();
  FuzzedDataProvider input(data, size);
  const std::size_t count = input.ConsumeIntegralInRange<std::size_t>(0, 12);
  std::vector<Bytes> texts;
  std::vector<bool> connected;
  for (std::size_t i = 0; i < count; ++i) {
    texts.push_back(input.ConsumeRandomLengthString(32));
    connected.push_back(input.ConsumeBool());
  }
  const Bytes firstMask = input.ConsumeRandomLengthString(128);
  const Bytes mask = input.ConsumeRandomLengthString(256);
  const std::vector<std::uint8_t> keys = input.ConsumeRemainingBytes<std::uint8_t>();

  TFiller filler(texts, connected);
  filler.Filler.FirstMask = firstMask;
  filler.Filler.Mask = mask;
  const Bytes first = filler.Format();
  Require(first == ReferenceFill(firstMask.empty() ? mask : firstMask, texts), "first Format",
          mask);
  Require(filler.Format() == ReferenceFill(mask, texts), "later Format uses Mask", mask);
  Require(filler.EveryPointRead(2), "every point is read once per Format", mask);

  // A template of keys only gives exactly the delivered texts, joined.
  if (count == 0) return 0;
  Bytes keysOnly;
  Bytes expected;
  for (std::uint8_t byte : keys) {
    const std::size_t key = byte % count + 1;
    keysOnly += "%" + std::to_string(key);
    expected += texts[key - 1];
  }
  TFiller joiner(texts, connected);
  joiner.Filler.Mask = keysOnly;
  Require(joiner.Format() == expected, "keys only: the texts verbatim", keysOnly);
  return 0;
}
