/*
 * Redirects the static system paths and the launchctl path to a fake root while a StartupWorld
 * lives, and builds the files and callbacks that startup tests feed to the code under test. The
 * constructor saves the current paths, switches to the fake root, creates the folders and then the
 * tool; the destructor undoes the switch. Those settings sit outside the object, so two worlds
 * alive at once would disturb each other. The callbacks and the file helpers work on the same
 * folders, so a login item removed through a callback is gone from the next capture.
 */
#pragma once
// A Mac-shaped system and home with launch folders, a helper folder, an autostart folder and a
// service manager tool of its own: a shell script over a state file.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "model/PerformOptions.h"
#include "model/SafetyGuard.h"
#include "modules/applications/AppServiceStopper.h"
#include "modules/performance/startup/LaunchJobInspector.h"
#include "modules/performance/startup/LegacyLoginList.h"
#include "modules/performance/startup/StartupRecoveryActions.h"
#include "modules/performance/startup/StartupRecoveryStore.h"
#include "platform/PathText.h"
#include "platform/SystemPaths.h"
#include "platform/Trash.h"
#include "platform/CommandRunner.h"
#include "tests/support/FakeMac.h"
#include "tests/support/LoggingLaunchctl.h"

namespace sorvanto::testsupport {

// Something is at the path, a dangling link too.
inline bool present(const std::string& path) {
    struct stat status {};
    // lstat examines the link itself, where stat would follow it and report a dangling link as
    // missing. Any error, such as an unreadable parent folder, also counts as absent.
    return ::lstat(path.c_str(), &status) == 0;
}

// A file's text; empty when it cannot be read.
inline std::string readText(const std::string& path) {
    std::ifstream input(path);
    std::stringstream text;
    // A stream that failed to open inserts nothing here, so a missing file and an empty one give
    // the same result.
    text << input.rdbuf();
    return text.str();
}

class StartupWorld {
public:
    // Declared first so that it is destroyed last, after the destructor body has put the real
    // paths back.
    FakeMac mac;
    std::string agents;
    std::string systemAgents;
    std::string daemons;
    std::string helpers;
    std::string autostart;
    std::string launchd;
    std::string launchctl;
    // The launchd domain of the user running the tests: uid 501 gives "gui/501".
    std::string user = "gui/" + std::to_string(::getuid());
    std::shared_ptr<StartupRecoveryStore> store;
    PerformOptions options;

    // The current paths are copied in the initializer list because the first statement of the body
    // replaces them.
    StartupWorld() : previous_(platform::SystemPaths::current()) {
        platform::SystemPaths::setCurrent(platform::SystemPaths{mac.root()});
        agents = mac.folder(mac.inHome("Library/LaunchAgents"));
        systemAgents = mac.folder(mac.system("/Library/LaunchAgents"));
        daemons = mac.folder(mac.system("/Library/LaunchDaemons"));
        helpers = mac.folder(mac.system("/Library/PrivilegedHelperTools"));
        autostart = mac.folder(mac.inHome(".config/autostart"), 0700);
        launchd = mac.folder(mac.system("/fake-launchd"));
        launchctl = mac.file(launchd + "/launchctl", loggingLaunchctl(), 0755);
        // The home's links are resolved first, so the store gets the real folder even when the
        // fake home lies below a link.
        store = std::make_shared<StartupRecoveryStore>(SafetyGuard::resolveFully(mac.home()) +
                                                       "/.local/share/sorvanto/StartupRecovery");
        options.home = mac.home();
        LaunchJobInspector::setLaunchctlPath(launchctl);
    }
    ~StartupWorld() {
        platform::SystemPaths::setCurrent(previous_);
        // No earlier tool path was saved: this sets the default one, whatever was in use before
        // the world was built.
        LaunchJobInspector::setLaunchctlPath(AppServiceStopper::launchctlToolPath());
    }

    // A job list: Label and Program, with RunAtLoad.
    std::string plist(const std::string& folder, const std::string& label, const std::string& program,
                      const std::string& extra = "<key>RunAtLoad</key><true/>") const {
        // The values go into the XML unescaped, so they must not hold & or <. Passing `extra`
        // replaces RunAtLoad, so a caller that still wants it must include it.
        return mac.file(
            folder + "/" + label + ".plist",
            FakeMac::xmlPropertyList("<key>Label</key><string>" + label + "</string><key>Program</key><string>" +
                                     program + "</string>" + extra));
    }
    std::string program(const std::string& name) const {
        return mac.file(mac.system("/opt/tools/" + name), "#!/bin/sh\nexit 0\n", 0755);
    }
    // The service manager's calls so far, one a line.
    std::string calls() const { return read(launchd + "/calls"); }
    static std::string read(const std::string& path) { return readText(path); }

    // A login item in the autostart folder that runs `program`.
    std::string autostartEntry(const std::string& file, const std::string& name, const std::string& program) const {
        // The added argument makes a reader separate the program from the rest of Exec; a test
        // comparing paths expects the program alone.
        return mac.file(autostart + "/" + file,
                        "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + program + " --quiet\n");
    }
    LegacyLoginList::Backend loginBackend() const {
        LegacyLoginList::Backend backend;
        backend.sessionList = LegacyLoginList::autostartList(autostart);
        // With System Events refused, the autostart folder is the one source of login items, and
        // no test depends on a Mac service.
        backend.systemEventsAllowed = [] { return false; };
        return backend;
    }

    // The system's way of running a command here: as this process's user, as the tests run.
    static bool runHere(const std::vector<std::string>& command, bool) {
        // The first element is the program and the rest its arguments, so the command must not be
        // empty. The unnamed flag is ignored.
        const auto result =
            CommandRunner::run(command.front(), std::vector<std::string>(command.begin() + 1, command.end()), 20);
        return result.status == 0;
    }

    StartupRecoveryActions::Operations operations() const {
        StartupRecoveryActions::Operations operations;
        operations.run = runHere;
        operations.launchctl = launchctl;
        // The callbacks capture copies of the tool path and the backend, not the world itself,
        // though those copies still name its folders.
        operations.stop = [launchctl = launchctl](const std::vector<AppBackgroundService>& services) {
            LaunchJobStopper::stop(services, runHere, launchctl);
        };
        operations.captureLegacy = [backend = loginBackend()] { return LegacyLoginList::capture(backend); };
        operations.removeLegacy = [backend = loginBackend()](const LegacyLoginItems::Entry& entry,
                                                             std::optional<std::uint32_t> mode) {
            LegacyLoginList::remove(entry, backend, mode);
        };
        operations.restoreLegacy = [backend = loginBackend()](const LegacyLoginItems::Entry& entry,
                                                              std::optional<std::uint32_t> mode) {
            LegacyLoginList::restore(entry, backend, mode);
        };
        operations.legacyMode = [backend = loginBackend()](const LegacyLoginItems::Entry& entry) {
            return LegacyLoginList::savedMode(entry, backend);
        };
        // Read from the same kind of backend as the callbacks above, so the flag agrees with the
        // list they change.
        operations.legacySwitchesEntries = loginBackend().sessionList->switchesEntries;
        operations.trash = [](const std::string& path, const std::string& home) {
            platform::Trash::moveToTrash(path, home);
        };
        operations.helperRoot = helpers;
        operations.launchFolders = std::vector<std::string>{daemons, systemAgents, agents};
        operations.systemAgents = systemAgents;
        operations.systemDaemons = daemons;
        return operations;
    }

    // The item the scan lists for a job list.
    CleanItem launchItem(const std::string& path, const std::string& folder) const {
        // For /x/a.plist the id is "launch:/x/a.plist" and the name "a.plist". The allowed root is
        // taken as given and not derived from the path, so a test can pass a folder that does not
        // match.
        CleanItem item;
        item.id = "launch:" + path;
        item.name = platform::PathText::lastComponent(path);
        item.paths = {path};
        item.allowedRoot = folder;
        return item;
    }

    std::vector<std::string> trashed() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(mac.trash().files())) {
            names.push_back(entry.path().filename().string());
        }
        // Directory iteration has no defined order; sorting lets tests compare the result with a
        // fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    platform::SystemPaths previous_;
};

}  // namespace sorvanto::testsupport
