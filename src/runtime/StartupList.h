#pragma once
// The start-up list: calls that elements need once the scheme around them is complete.

#include <functional>

namespace dorvane {

void AddStartup(std::function<void()> entry);

// Calls every entry in order (entries added meanwhile run in the same pass),
// empties the list and sets StartupDone.
void RunStartupList();

bool StartupDone();
void SetStartupDone(bool done);

}  // namespace dorvane
