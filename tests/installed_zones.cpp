/*
 * Reads the regular files under two folders whole and keeps one path for each distinct content
 * that starts as a zone file does.
 */
#include "tests/installed_zones.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <system_error>
#include <utility>

namespace wakeup::tests {

std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const std::vector<std::filesystem::path>& zone_files(const char* own) {
    // Built by the first call, from its `own`; later calls return this same list whatever they
    // pass.
    static const std::vector<std::filesystem::path> files = [own] {
        std::vector<std::filesystem::path> found;
        std::set<std::string> seen;
        for (const char* folder : {own, "/usr/share/zoneinfo"}) {
            std::vector<std::filesystem::path> here;
            std::error_code error;
            // A folder that can't be opened, or a step that fails, ends this loop through `error`
            // without a throw; paths already gathered stay.
            for (auto entry = std::filesystem::recursive_directory_iterator(folder, error);
                 !error && entry != std::filesystem::recursive_directory_iterator();
                 entry.increment(error)) {
                if (entry->is_regular_file()) {
                    here.push_back(entry->path());
                }
            }
            // Directory order is unspecified, so sorting settles which of several equal files is
            // kept.
            std::sort(here.begin(), here.end());
            for (const auto& path : here) {
                std::string bytes = contents(path);
                // `own` is walked first, so its path wins over an installed copy.
                if (bytes.rfind("TZif", 0) == 0 && seen.insert(std::move(bytes)).second) {
                    found.push_back(path);
                }
            }
        }
        return found;
    }();
    return files;
}

}  // namespace wakeup::tests
