#include "model/CloudFiles.h"

#include "platform/ExtendedAttributes.h"
#include "platform/Utf8.h"

namespace sorvanto::CloudFiles {

std::vector<std::string> attributeNames(const std::string& path) {
    auto listed = platform::ExtendedAttributes::names(path);
    if (!listed) return {};
    std::vector<std::string> names;
    for (auto& name : *listed) {
        if (!name.empty() && isValidUtf8(name)) names.push_back(std::move(name));
    }
    return names;
}

bool hasAttribute(const std::vector<std::string>& names, std::string_view prefix) {
    for (const auto& name : names) {
        if (name == prefix) return true;
        if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 && name[prefix.size()] == '#')
            return true;
    }
    return false;
}

bool carriesRootMarker(const std::string& path) {
    auto names = attributeNames(path);
    for (auto marker : {kDomainMarker, kDetachedMarker, kDesktopMarker}) {
        if (hasAttribute(names, marker)) return true;
    }
    return false;
}

}  // namespace sorvanto::CloudFiles
