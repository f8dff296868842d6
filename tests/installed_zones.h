// The zone files that the tests read: the tests' own, and every one installed, each once.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace wakeup::tests {

// The bytes of the file at `path`.
std::string contents(const std::filesystem::path& path);

// Every zone file in `own` (the tests' zones) and in /usr/share/zoneinfo, each once (many are
// copies, or links, of another), in order.
const std::vector<std::filesystem::path>& zone_files(const char* own);

}  // namespace wakeup::tests
