/*
 * Recognises browsers by identifier and by cache folder, and starts applications again after a run
 * has quit them. Identifiers are compared with a lowercased copy of the browser table; cache
 * folders are looked up in a second table and then confirmed on disk. Reopening turns each
 * application into a command, from its desktop entry or else from its bundle's Info.plist, and
 * hands that to one spawn routine. The tables are built on first use and do not change afterwards.
 */
#include "cleaning/CleaningAppsGate.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <thread>

#include "platform/AsciiText.h"
#include "platform/DesktopEntry.h"
#include "platform/PathText.h"
#include "platform/PropertyListFile.h"
#include "platform/UserHome.h"

namespace sorvanto::CleaningAppsGate {

namespace {

namespace PathText = platform::PathText;

using platform::AsciiText::lowercased;

// Derived once from browserBundleIDs, so isBrowser has to lowercase only its own argument on each
// call, and a new browser needs adding in one place only.
const std::vector<std::string>& lowercasedBrowserIDs() {
    static const std::vector<std::string> ids = [] {
        std::vector<std::string> result;
        for (const auto& id : browserBundleIDs()) result.push_back(lowercased(id));
        return result;
    }();
    return ids;
}

// For /Applications/Foo.app with CFBundleExecutable Foo this gives
// /Applications/Foo.app/Contents/MacOS/Foo. Whether that file exists is not checked here; if it
// does not, the spawn fails.
std::optional<std::string> mainExecutable(const std::string& bundlePath) {
    using platform::codesign::PropertyList;
    const auto list = platform::PropertyListFile::read(bundlePath + "/Contents/Info.plist");
    if (!list || !PropertyList::isDictionary(list->root())) return std::nullopt;
    auto name = PropertyList::string(PropertyList::item(list->root(), "CFBundleExecutable"));
    // A name that would leave the MacOS folder is not the bundle's executable.
    if (!name || name->empty() || *name == "." || *name == ".." || name->find('/') != std::string::npos ||
        PathText::hasNul(*name)) {
        // A NUL is refused because the path is later passed as a C string, which would end there
        // and name a different file.
        return std::nullopt;
    }
    return bundlePath + "/Contents/MacOS/" + *name;
}

// The command an application's desktop entry starts, its program found through PATH; its
// field codes expand to nothing, as when it is started from a menu without files.
std::optional<std::vector<std::string>> desktopCommand(const std::string& path) {
    // The extension decides: an ordinary bundle path yields nothing here, which is what sends
    // reopenLive on to mainExecutable.
    if (PathText::pathExtension(PathText::lastComponent(path)) != "desktop") return std::nullopt;
    const auto entry = platform::DesktopEntry::read(path);
    if (!entry || entry->type != "Application") return std::nullopt;
    auto arguments = platform::DesktopEntry::execArguments(entry->exec);
    if (!arguments || arguments->empty()) return std::nullopt;
    const auto program =
        platform::DesktopEntry::findProgram(arguments->front(), platform::DesktopEntry::currentSearchPath());
    if (!program) return std::nullopt;
    // launchInBackground uses the first argument both as the file to run and as argv[0], and
    // posix_spawn does not search PATH, so the located program has to replace the name from the
    // entry.
    arguments->front() = *program;
    return arguments;
}

// The command must not be empty, since its first element is read unconditionally; both callers
// ensure this.
void launchInBackground(const std::vector<std::string>& command) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0) return;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return;
    }
    // Opening /dev/null on the three standard descriptors replaces ours, so the application
    // neither reads our input nor holds our terminal or pipes open.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // In a new session the application has no tie to our controlling terminal, so an interrupt or
    // hangup there does not reach it.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    // posix_spawn wants non-const char pointers, so argv points into this copy. The strings must
    // stay unchanged until the call returns, and the list must end in a null pointer.
    std::vector<std::string> arguments = command;
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // The application runs for the user, on the home the application works on.
    platform::ChildEnvironment environment;
    pid_t pid = 0;
    // The error comes back as the return value. Only on 0 is pid a real child to wait for; without
    // that wait it would remain a zombie after exiting for as long as we run. The waiting thread
    // takes pid by value because this function returns first.
    const int rc =
        ::posix_spawn(&pid, arguments.front().c_str(), &actions, &attributes, argv.data(), environment.envp());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // The application outlives the run; its exit is collected in the background.
    if (rc == 0) std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
}

}  // namespace

// isBrowser would accept com.google.Chrome.beta even if it were not listed, through its prefix
// rule, but a direct lookup in this set needs the exact entry, letter case included.
const std::set<std::string>& browserBundleIDs() {
    static const std::set<std::string> ids{
        "com.apple.Safari",
        "com.apple.SafariTechnologyPreview",
        "com.google.Chrome",
        "com.google.Chrome.beta",
        "com.google.Chrome.dev",
        "com.google.Chrome.canary",
        "org.chromium.Chromium",
        "com.microsoft.edgemac",
        "com.microsoft.edgemac.Beta",
        "com.microsoft.edgemac.Dev",
        "com.microsoft.edgemac.Canary",
        "com.brave.Browser",
        "com.brave.Browser.beta",
        "com.brave.Browser.nightly",
        "com.vivaldi.Vivaldi",
        "company.thebrowser.Browser",
        "company.thebrowser.dia",
        "com.operasoftware.Opera",
        "com.operasoftware.OperaGX",
        "com.naver.Whale",
        "ru.yandex.desktop.yandex-browser",
        "org.mozilla.firefox",
        "org.mozilla.firefoxdeveloperedition",
        "org.mozilla.nightly",
        "org.torproject.torbrowser",
        "app.zen-browser.zen",
        "net.waterfox.waterfox",
        "io.gitlab.librewolf-community",
        "com.kagi.kagimacOS",
        "com.duckduckgo.macos.browser",
    };
    return ids;
}

// Every identifier used here is also in browserBundleIDs. Several rows may name one browser, as
// Firefox and Mozilla do. Only the part before the first slash is compared with a folder's name;
// the whole path is then checked on disk.
const std::vector<std::pair<std::string, std::string>>& browserCacheFolders() {
    static const std::vector<std::pair<std::string, std::string>> rows{
        {"Google/Chrome", "com.google.Chrome"},
        {"Google/Chrome Beta", "com.google.Chrome.beta"},
        {"Google/Chrome Dev", "com.google.Chrome.dev"},
        {"Google/Chrome Canary", "com.google.Chrome.canary"},
        {"Chromium", "org.chromium.Chromium"},
        {"Microsoft Edge", "com.microsoft.edgemac"},
        {"BraveSoftware/Brave-Browser", "com.brave.Browser"},
        {"Vivaldi", "com.vivaldi.Vivaldi"},
        {"Arc", "company.thebrowser.Browser"},
        {"Firefox", "org.mozilla.firefox"},
        {"Mozilla", "org.mozilla.firefox"},
        // The same browsers' cache folders in a freedesktop cache home.
        {"google-chrome", "com.google.Chrome"},
        {"google-chrome-beta", "com.google.Chrome.beta"},
        {"google-chrome-unstable", "com.google.Chrome.dev"},
        {"chromium", "org.chromium.Chromium"},
        {"microsoft-edge", "com.microsoft.edgemac"},
        {"vivaldi", "com.vivaldi.Vivaldi"},
        {"mozilla/firefox", "org.mozilla.firefox"},
    };
    return rows;
}

bool isBrowser(const std::string& bundleID) {
    const std::string id = lowercased(bundleID);
    for (const auto& browser : lowercasedBrowserIDs()) {
        if (id == browser) return true;
        // The character after the prefix must be a dot. Against the 17 characters of
        // com.google.chrome, com.google.chrome.helper has a dot at index 17 and matches, while
        // com.google.chromeos has an o there and does not.
        if (id.size() > browser.size() && id.compare(0, browser.size(), browser) == 0 && id[browser.size()] == '.') {
            return true;
        }
    }
    return false;
}

// For /c/Google the four Google rows apply, and /c/Google/Chrome, /c/Google/Chrome Beta and so on
// are each looked up; if just those two exist, two identifiers come back. For a single-component
// row such as Vivaldi, the path checked is the folder itself.
std::set<std::string> browsers(const std::string& folder) {
    const std::string parent = PathText::deletingLastComponent(folder);
    const std::string name = PathText::lastComponent(folder);
    std::set<std::string> found;
    for (const auto& [relative, bundleID] : browserCacheFolders()) {
        // Without a slash, find returns npos and substr keeps the whole row. The comparison
        // respects letter case, which is why Chromium and chromium are separate rows.
        if (relative.substr(0, relative.find('/')) != name) continue;
        std::string candidate = parent;
        candidate.append("/").append(relative);
        struct stat info {};
        // Any lstat failure, not only a missing entry, counts as no cache there. The set absorbs
        // rows that lead to the same browser.
        if (::lstat(candidate.c_str(), &info) == 0) found.insert(bundleID);
    }
    return found;
}

void reopenLive(const std::vector<QuitApplication>& applications) {
    for (const auto& application : applications) {
        struct stat info {};
        // An application that has gone by now is skipped and the rest are still started. stat
        // follows links, so a link whose target is missing is skipped as well.
        if (::stat(application.bundlePath.c_str(), &info) != 0) continue;
        // If neither a desktop command nor a main executable can be worked out, the application is
        // passed over silently.
        if (auto command = desktopCommand(application.bundlePath)) {
            launchInBackground(*command);
        } else if (auto executable = mainExecutable(application.bundlePath)) {
            launchInBackground({*executable});
        }
    }
}

}  // namespace sorvanto::CleaningAppsGate
