#pragma once
// The small helper applications an application carries in its bundle's
// "Contents/Library/LoginItems" folder, which the system runs as login items of that application,
// and the capped reading of a bundle's information property list that they and the plug-in and
// helper-bundle finders share. Everything here only reads; only verifyUnchanged throws.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/records/AppBundledLoginHelper.h"
#include "model/records/InstalledApp.h"
#include "platform/codesign/PropertyList.h"

namespace sorvanto::AppBundledLoginHelpers {

// Information property lists of helpers and plug-ins larger than this are not read.
inline constexpr std::size_t kInfoPlistLimit = 2097152;

// The bundle's "Contents/Info.plist" parsed, when it is a dictionary. Nothing when the file is
// missing, ends in a symbolic link, is larger than kInfoPlistLimit (exactly the limit is read),
// is not a regular file, does not parse or is not a dictionary at its top level.
std::optional<platform::codesign::PropertyList> infoDictionary(const std::string& bundlePath);

// <bundlePath>/Contents/MacOS/<CFBundleExecutable> of the bundle's information dictionary `info`,
// when that name is a single file name (not empty, no "/" or NUL, not "." or ".."). The path is
// built as text; nothing is looked up.
std::optional<std::string> mainExecutablePath(const std::string& bundlePath, plist_t info);

// The helpers found, in ascending path order, and the keep reason of the application bundle when
// at least one ".app" entry of the folder could not be read as a helper.
struct Discovery {
    std::vector<AppBundledLoginHelper> helpers;
    std::optional<std::string> issue;

    bool operator==(const Discovery&) const = default;
};

// The helpers in `app`'s "Contents/Library/LoginItems" folder. `apps` is every installed
// application (another copy with the same bundle identifier marks each helper as shared); `uid`
// the user whose session runs them. A missing or unreadable folder gives no helpers and no issue.
Discovery discover(const InstalledApp& app, const std::vector<InstalledApp>& apps, std::int64_t uid);

// One helper bundle: a real folder (not a link) with a readable information dictionary, a valid
// label as its identifier, a plain executable name, and an executable inside its
// "Contents/MacOS" folder that is not a link and can be digested.
std::optional<AppBundledLoginHelper> read(const std::string& helperPath, const InstalledApp& app, bool sharesIdentifier,
                                          std::int64_t uid);

// Throws AppActions::ActionError (installFailed) unless the helper is still the one recorded: the
// same user, still directly in its application's LoginItems folder, no links, the same
// identifier, executable digest and code digest (or still none).
void verifyUnchanged(const AppBundledLoginHelper& helper);

}  // namespace sorvanto::AppBundledLoginHelpers
