/*
 * Finds browser profiles by listing each known browser's data folder and judging the children by
 * name alone, so the table decides both where to look and the order of the results.
 */
#include "modules/protection/collectors/ChromiumProfiles.h"

#include "model/FileWalker.h"

namespace sorvanto::ChromiumProfiles {

const std::vector<Browser>& browsers() {
    // Built on the first call and kept, so the returned reference stays valid.
    static const std::vector<Browser> table{
        {"Google Chrome", "com.google.Chrome", "Google/Chrome"},
        {"Microsoft Edge", "com.microsoft.edgemac", "Microsoft Edge"},
        {"Brave", "com.brave.Browser", "BraveSoftware/Brave-Browser"},
        {"Vivaldi", "com.vivaldi.Vivaldi", "Vivaldi"},
        {"Arc", "company.thebrowser.Browser", "Arc/User Data"},
        {"Opera", "com.operasoftware.Opera", "com.operasoftware.Opera"},
    };
    return table;
}

std::vector<Profile> profiles(const std::string& home) {
    std::vector<Profile> found;
    for (const auto& browser : browsers()) {
        for (const auto& child : FileWalker::children(home + "/Library/Application Support/" + browser.folder)) {
            const std::string name = child.substr(child.rfind('/') + 1);
            // rfind from position 0 is a prefix test: "Profile 1" matches, "System Profile" does
            // not.
            if (name == "Default" || name.rfind("Profile ", 0) == 0)
                found.push_back({browser.name, browser.bundleID, child});
        }
    }
    return found;
}

}  // namespace sorvanto::ChromiumProfiles
