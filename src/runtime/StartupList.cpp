#include "runtime/StartupList.h"

#include <utility>
#include <vector>

namespace dorvane {
namespace {

std::vector<std::function<void()>> Entries;
bool Done = false;

}  // namespace

void AddStartup(std::function<void()> entry) { Entries.push_back(std::move(entry)); }

void RunStartupList() {
  // The length is read again before every call: entries added meanwhile run in this pass.
  for (std::size_t i = 0; i < Entries.size(); ++i) {
    auto entry = Entries[i];  // a copy: the call may grow the list
    entry();
  }
  Entries.clear();
  Done = true;
}

bool StartupDone() { return Done; }

void SetStartupDone(bool done) { Done = done; }

}  // namespace dorvane
