#pragma once
// Lists the applications that hold privacy permissions, one group per permission, read
// read-only from the user's and the system's privacy databases. Revoking resets the
// application's permission with the system's reset tool; a system extension's Full Disk Access
// and Endpoint Security access can only be turned off in System Settings, so those items open
// that pane instead. This platform keeps no such databases: the live scan finds none and
// returns nothing.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/AppLookup.h"
#include "model/ModuleScanner.h"
#include "platform/CommandRunner.h"

namespace sorvanto {

namespace SystemExtensionClients {
// The identifiers of the activated system extensions in the property list at `database`; the
// empty set for a missing, unreadable, oversized (4 MiB or more) or differently shaped file.
std::set<std::string> identifiers(const std::string& database);
}  // namespace SystemExtensionClients

class AppPermissionsScanner : public ModuleScanner {
public:
    struct Service {
        std::string id;
        std::string title;  // English source text
        std::string symbol;
    };
    // The 19 services, in group order.
    static const std::vector<Service>& services();
    // The services only System Settings can revoke for a system extension.
    static const std::set<std::string>& settingsOnlyServices();

    // None: the user's and the system's database.
    std::optional<std::vector<std::string>> databasePaths;
    std::function<std::set<std::string>()> systemExtensions;

    struct Runtime {
        std::function<CommandRunner::Result(const std::string&, const std::vector<std::string>&, double)> run =
            CommandRunner::run;
        std::function<std::optional<AppLookup::App>(const std::string&)> appLookup = [](const std::string& id) {
            return AppLookup::app(id);
        };
        // The running application's own bundle identifier, whose grants are never listed.
        std::optional<std::string> ownBundleID = std::string("com.quendrel.Sorvanto");
    };
    Runtime runtime;

    // The default configuration: the two default databases and the activated extensions of
    // "/Library/SystemExtensions/db.plist" (under the system root).
    AppPermissionsScanner();

    std::vector<CleanCategory> scan(const ScanContext& context, const ProgressCallback& progress) const override;
};

}  // namespace sorvanto
