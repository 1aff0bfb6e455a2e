#pragma once
// The Cleanup module's custom actions: language-file removal, universal-binary thinning and the
// removal of broken login items and launch agents, each found by its action identifier.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cleaning/CleanupPerformer.h"
#include "cleaning/CleanupPreflight.h"
#include "model/records/LegacyLoginItems.h"
#include "modules/cleanup/BrokenDesktopStartup.h"
#include "modules/cleanup/LanguageFiles.h"
#include "modules/cleanup/UniversalBinaries.h"
#include "platform/Dates.h"
#include "platform/UserDefaults.h"

namespace sorvanto::CleanupActions {

// What the handlers gather from the system when they run; live() is the real system.
struct Environment {
    std::function<std::vector<std::string>()> preferredLanguages;
    std::function<platform::UserDefaults&()> defaults;
    std::function<Date()> now;
    std::function<std::int32_t()> nativeCPUType;
    LanguageFiles::Remover removeLanguageFolder;
    UniversalBinaries::Runner runThinning;
    // The service manager command the launch-agent removal asks and boots out through.
    std::string launchctlPath;
    std::function<void(const LegacyLoginItems::Entry&)> removeLoginItem;
    // Moves a launch agent's file to the Trash.
    std::function<void(const std::string& path, const std::string& home)> trash;
    // The desktop session's user manager, for the removal of broken user units.
    BrokenDesktopStartup::Runtime desktopStartup;
    static Environment live();
};

// The handler of an action identifier, or nothing when the identifier is none of this module's.
std::optional<CleanupPerformer::CustomHandler> handler(const std::string& actionID,
                                                       const CleanupPreflight::Runtime& runtime,
                                                       const Environment& environment = Environment::live());

}  // namespace sorvanto::CleanupActions
