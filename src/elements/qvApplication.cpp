#include "elements/qvApplication.h"

#include "platform/CommandLine.h"

namespace dorvane {
namespace {

// Item i is parameter i + 1; any other index gives NULL and false.
bool GetParam(const TData& index, TData& item) {
  const std::int32_t i = ToIndex(index);
  if (i < 0 || i >= platform::ParamCount()) {
    MakeNull(item);
    return false;
  }
  MakeStr(item, platform::ParamStr(i + 1));
  return true;
}

}  // namespace

void TQVApplication::Params(TData& reply, std::uint16_t) {
  // The parameters cannot be changed: no set-item and no add-item procedure.
  if (!ParamsArray) ParamsArray = MakeArrayInterface({}, &GetParam, &platform::ParamCount, {});
  MakeArray(reply, ParamsArray.get());
}

}  // namespace dorvane
