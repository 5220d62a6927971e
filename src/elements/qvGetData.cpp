#include "elements/qvGetData.h"

namespace dorvane {

// With nothing behind Data the reader gets Break and falls back as if unconnected.
void TQVGetData::Value(TData& reply, std::uint16_t /*index*/) { PullOrBreak(reply, Data); }

}  // namespace dorvane
