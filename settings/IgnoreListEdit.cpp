/*
 * Changes the stored ignore list by reading it whole, editing the copy and writing it back, then
 * returns what was written so the caller can show it. Only add normalises its input.
 */
#include "settings/IgnoreListEdit.h"

#include <algorithm>

#include "model/SafetyGuard.h"

namespace sorvanto::IgnoreListEdit {

std::vector<std::string> stored(const platform::UserDefaults& defaults) {
    return defaults.stringArray(kKey).value_or(std::vector<std::string>{});
}

std::string normalized(const std::string& path) {
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) return {};
    return SafetyGuard::normalize(path);
}

std::vector<std::string> add(platform::UserDefaults& defaults, const std::vector<std::string>& paths) {
    auto list = stored(defaults);
    for (const auto& path : paths) {
        if (auto entry = normalized(path); !entry.empty()) list.push_back(std::move(entry));
    }
    // std::unique drops only neighbouring duplicates, so the sort has to come first.
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    defaults.setStringArray(kKey, list);
    return list;
}

std::vector<std::string> remove(platform::UserDefaults& defaults, const std::string& path) {
    auto list = stored(defaults);
    // Compared exactly as given: "/a/b/" would not remove "/a/b".
    list.erase(std::remove(list.begin(), list.end(), path), list.end());
    defaults.setStringArray(kKey, list);
    return list;
}

}  // namespace sorvanto::IgnoreListEdit
