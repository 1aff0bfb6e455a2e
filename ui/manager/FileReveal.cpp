/*
 * Adapts a request to reveal one path to the platform's file manager interface, which takes a list
 * of URLs, through functions the caller can replace.
 */
#include "ui/manager/FileReveal.h"

#include <vector>

#include "platform/FileManager.h"
#include "platform/Opener.h"
#include "platform/PathText.h"

namespace sorvanto::FileReveal {

std::string fileURL(const std::string& path) { return platform::PathText::fileURL(path); }

Runtime Runtime::live() {
    const auto desktop = platform::FileManager::Desktop::live();
    // The lambda keeps its own copy of showItems, since the local desktop is gone once live()
    // returns.
    return Runtime{[showItems = desktop.showItems](const std::string& url) { return showItems({url}); }, desktop.open};
}

bool reveal(const std::string& path, const Runtime& runtime) {
    if (path.empty()) return false;
    platform::FileManager::Desktop desktop;
    if (runtime.showItems) {
        desktop.showItems = [&runtime](const std::vector<std::string>& urls) {
            return urls.size() == 1 && runtime.showItems(urls.front());
        };
    }
    desktop.open = runtime.openFolder;
    return platform::FileManager::showItem(path, desktop);
}

}  // namespace sorvanto::FileReveal
