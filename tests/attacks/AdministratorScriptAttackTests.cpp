// One table of attacks over every command the application runs as root. Each row builds its
// command as the application builds it (guard included) in a fresh tree where the user's folders
// belong to the attacker. The command first runs unattacked, which counts its steps; then, for
// every step and every path the command names, a fresh tree is made and, right before that step,
// a process of the attacker swaps the path for a link (to a root-only decoy folder holding
// entries of every name the command uses, or to a root-only canary file for a file) or plants one
// where nothing was. Whatever the command then does or refuses, the decoy and the canary must be
// exactly as they were, and what the command was checked for must be in one of its two states.
//
// The cases each route had of its own stay in their folders' tests; this table covers them all
// at every step.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <atomic>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cleaning/CleanupPerformer.h"
#include "cleaning/CleanupPreflight.h"
#include "modules/applications/AppUninstallFileRemoval.h"
#include "modules/applications/updates/AppUpdates.h"
#include "modules/cleanup/CleanupSupport.h"
#include "modules/cleanup/UniversalBinaries.h"
#include "modules/performance/MaintenancePlatform.h"
#include "modules/performance/SnapshotThinning.h"
#include "model/CodeSignature.h"
#include "modules/performance/startup/StartupRecoveryActions.h"
#include "modules/performance/startup/tests/StartupFixture.h"
#include "platform/OwnFolders.h"
#include "platform/PathText.h"
#include "platform/SystemPaths.h"
#include "platform/UserClosedFolders.h"
#include "privileged/CommandRunner.h"
#include "privileged/PrivilegedAtomicMover.h"
#include "privileged/PrivilegedRunner.h"
#include "platform/concurrency/TaskContext.h"
#include "tests/support/FakeMac.h"
#include "tests/support/ScriptAttack.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TestSigner.h"
#include "tests/support/TreeFingerprint.h"

namespace sorvanto {
namespace {

namespace fs = std::filesystem;
namespace PathText = platform::PathText;
using testsupport::FakeMac;

std::string contentsOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The world of one run: a Mac-shaped tree whose home is the attacker's, a root-only canary and a
// decoy folder of root's.
struct World {
    FakeMac mac;
    std::string decoy;
    testsupport::Canary canary;
    PerformOptions options;

    World() {
        testsupport::openPathToAttacker(mac.home());
        testsupport::giveToAttacker(mac.home(), true);
        const std::string keep = mac.folder(mac.root() + "/root-only", 0700);
        canary = testsupport::Canary::make(keep);
        decoy = mac.folder(mac.root() + "/decoy", 0755);
        options.home = mac.home();
    }
    ~World() {
        std::error_code ignored;
        for (const auto& tree : elsewhere) fs::remove_all(tree, ignored);
    }
    World(const World&) = delete;
    World& operator=(const World&) = delete;
    // Trees of this world outside the Mac-shaped one, removed with it.
    std::vector<std::string> elsewhere;
    // A folder of the user's (the attacker's), made with its parents.
    std::string usersFolder(const std::string& path) const {
        const std::string made = mac.folder(path);
        for (std::string folder = made; folder.size() > mac.home().size();
             folder = PathText::deletingLastComponent(folder))
            testsupport::giveToAttacker(folder);
        return made;
    }
};

// What a row hands the table: the command as root would run it, the paths it names (deepest
// first), and a check that what it acts on is in one of its two states ("" when so).
struct Scenario {
    std::vector<std::string> command;
    std::vector<std::string> paths;
    std::function<std::string()> settled = [] { return std::string(); };
};

struct Row {
    const char* name;
    std::function<Scenario(World&)> make;
    // Attacked runs of the row at a time.
    int parallel = 3;
    // The script works in root's home folder.
    bool needsRoot = false;
};

// The attack on one path: a folder, or nothing, becomes a link to the decoy; a file, a link to
// the canary.
std::string attackOn(const std::string& path, const World& world) {
    struct stat status {};
    const bool file = ::lstat(path.c_str(), &status) == 0 && !S_ISDIR(status.st_mode);
    return testsupport::swapForLink(path, file ? world.canary.path : world.decoy);
}

// A regular file's contents, never through a link; empty otherwise.
std::string fileAt(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return {};
    return contentsOf(path);
}

// "" when exactly one regular file below `root` (the decoy and the canary's folder left out)
// holds `contents`: the item the command moves is in one place, wherever the attacker's moves put
// the folders around it.
std::string inOnePlace(const std::string& contents, const World& world, const std::string& under = {}) {
    int found = 0;
    std::error_code error;
    for (auto entry = fs::recursive_directory_iterator(under.empty() ? world.mac.root() : under, error);
         entry != fs::recursive_directory_iterator(); entry.increment(error)) {
        const std::string path = entry->path().string();
        if (path == world.decoy || path == PathText::deletingLastComponent(world.canary.path)) {
            entry.disable_recursion_pending();
            continue;
        }
        if (fileAt(path) == contents) ++found;
    }
    return found == 1 ? std::string() : "the item is in " + std::to_string(found) + " places";
}

// The decoy holds a root-only file of every name the command uses.
void fillDecoy(const World& world, const Scenario& scenario) {
    for (const auto& path : scenario.paths) {
        const std::string name = PathText::lastComponent(path);
        if (!testsupport::entryExists(world.decoy + "/" + name))
            world.mac.file(world.decoy + "/" + name, "decoy", 0600);
    }
}

// Replaces every occurrence of `from` in the command's elements.
void patch(std::vector<std::string>& command, const std::string& from, const std::string& to) {
    for (auto& element : command) {
        for (auto at = element.find(from); at != std::string::npos; at = element.find(from, at + to.size()))
            element.replace(at, from.size(), to);
    }
}

// ---- The rows ----

// Cleaning: the removal of a folder the user cannot remove, inside a folder of the user's.
Scenario cleaningRemoval(World& world) {
    const std::string caches = world.usersFolder(world.mac.inHome("Library/Caches/com.example.attacked"));
    const std::string victim = world.mac.folder(caches + "/victim");
    world.mac.file(victim + "/cache", "cache");
    CleanItem item;
    item.id = "attacked";
    item.name = "victim";
    item.paths = {victim};
    item.allowedRoot = world.mac.inHome("Library/Caches");
    item.action = ItemActions::Remove{DeletionMode::delete_};
    const auto plan = CleanupPreflight::capture(item, world.options, false);
    Scenario scenario;
    scenario.command = plan.guardedCommand({"/bin/rm", "-rf", "--one-file-system", "--", victim}, victim);
    scenario.paths = {victim + "/cache", victim, caches};
    return scenario;
}

// Uninstall: a file the user may not move goes to the user's Trash as root.
Scenario uninstallTrashMove(World& world) {
    const std::string folder = world.usersFolder(world.mac.inHome("Library/Application Support/Attacked"));
    const std::string file = world.mac.file(folder + "/settings.db", "settings", 0644);
    const std::string files = world.mac.trash().files();
    world.usersFolder(files);
    CleanItem item;
    item.id = "attacked";
    item.name = "settings.db";
    item.paths = {file};
    item.allowedRoot = world.mac.inHome("Library/Application Support");
    item.action = ItemActions::Remove{DeletionMode::trash};
    const auto plan = CleanupPreflight::capture(item, world.options, false);
    const std::string target = files + "/settings.db";
    Scenario scenario;
    scenario.command = plan.guardedCommand(
        AppActions::privilegedTrashCommand(file, target, std::nullopt, std::nullopt, testsupport::attackerUser()), file,
        files);
    scenario.paths = {file, folder, target, files};
    scenario.settled = [&world] { return inOnePlace("settings", world); };
    return scenario;
}

// A stand-in for the signing tool the update swap calls as root: every bundle checks out, with
// the installed version's digest for "old" and the candidate's for anything else.
std::string fakeCodesign(const World& world) {
    return world.mac.file(world.mac.root() + "/codesign",
                          "#!/bin/sh\n"
                          "[ \"$1\" = -d ] || exit 0\n"
                          "shift 2\n"
                          "if [ \"$(cat \"$1/Contents/version\")\" = old ]; then echo CDHash=aa >&2;"
                          " else echo CDHash=cc >&2; fi\n",
                          0700);
}

void makeBundle(const World& world, const std::string& path, const std::string& version) {
    world.mac.file(path + "/Contents/version", version);
}

// Updates: the administrator swap in an application folder closed to the user, the candidate in
// the user's working folder.
Scenario updateSwap(World& world) {
    const std::string apps = world.mac.folder(world.mac.system("/Applications"));
    const std::string app = apps + "/Tool.app";
    makeBundle(world, app, "old");
    const std::string work = world.usersFolder(world.mac.inHome("tmp/SorvantoUpdate-attacked"));
    const std::string candidateFolder = world.usersFolder(work + "/extracted");
    const std::string candidate = candidateFolder + "/Tool.app";
    makeBundle(world, candidate, "new");
    testsupport::giveToAttacker(candidate, true);
    EXPECT_TRUE(platform::UserClosedFolders::closedFromFolderUp(apps, testsupport::attackerCanChange));

    CleanItem item;
    item.id = "update:" + app;
    item.paths = {app};
    item.allowedRoot = apps;
    const auto plan = CleanupPreflight::capture(item, world.options, false);
    AppActions::AdministratorSwap swap;
    swap.appPath = app;
    swap.candidatePath = candidate;
    swap.stagedPath = apps + "/.Tool.app.sorvanto-new-attacked";
    swap.backupPath = apps + "/.Tool.app.sorvanto-backup-attacked";
    swap.appDigest = "aa";
    swap.candidateDigest = "cc";
    Scenario scenario;
    scenario.command = AppActions::administratorSwapCommand(swap, plan);
    patch(scenario.command, PrivilegedAtomicMover::codesignToolPath(), fakeCodesign(world));
    scenario.paths = {
        candidate + "/Contents/version", candidate, candidateFolder, swap.stagedPath, swap.backupPath, app, apps};
    // The application is the old bundle or a copy of the candidate as it was when copied (a
    // link in it copied as a link).
    scenario.settled = [app] {
        struct stat status {};
        if (::lstat(app.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return std::string("no bundle");
        const std::string version = app + "/Contents/version";
        if (::lstat(version.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) return std::string();
        const std::string text = fileAt(version);
        return text == "old" || text == "new" ? std::string() : "the application is " + text;
    };
    return scenario;
}

// Thinning: a fat application in a folder closed to the user, thinned as root.
struct ThinningTemplate {
    std::string bundle;  // built once, copied into each world
    FakeMac mac;
};

const ThinningTemplate& thinningTemplate() {
    static const std::unique_ptr<ThinningTemplate> made = [] {
        auto t = std::make_unique<ThinningTemplate>();
        using testsupport::Architecture;
        t->bundle = testsupport::TestSigner::makeApp(t->mac.folder(t->mac.root() + "/template"),
                                                     {.name = "Both",
                                                      .identifier = "com.example.both",
                                                      .architectures = {Architecture::arm64, Architecture::x86_64}});
        return t;
    }();
    return *made;
}

std::string archsOf(const std::string& file) {
    auto out = CommandRunner::run(SORVANTO_LIPO_TOOL, {"-archs", file}, 60).output;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

Scenario thinning(World& world) {
    const std::string apps = world.mac.folder(world.mac.system("/Applications"));
    EXPECT_EQ(CommandRunner::run("/bin/cp", {"-a", "--", thinningTemplate().bundle, apps + "/Both.app"}, 60).status, 0);
    platform::SystemPaths::setCurrent({world.mac.root()});
    InstalledApp app;
    app.path = apps + "/Both.app";
    app.name = "Both";
    app.bundleID = "com.example.both";
    ScanContext context;
    context.home = world.mac.home();
    const auto group = UniversalBinaries::group(context, {app}, UniversalBinaries::kCPUTypeARM64);
    EXPECT_EQ(group.items.size(), 1u);
    CleanupSupport::WriteAccess access = CleanupSupport::WriteAccess::live();
    access.isWritable = testsupport::attackerCanChange;
    access.canChange = testsupport::attackerCanChange;
    CleanupSupport::WriteAccessScope scope(access);
    CleanupPreflight::Runtime runtime;
    runtime.applications = [] { return std::vector<CleanupPreflight::RunningApplication>{}; };
    runtime.processExecutables = [] { return std::vector<std::string>{}; };
    runtime.processCommands = [] { return std::vector<std::string>{}; };
    Scenario scenario;
    bool administrator = false;
    try {
        UniversalBinaries::perform(group.items.at(0), world.options, runtime, UniversalBinaries::kCPUTypeARM64,
                                   [&](const std::vector<std::string>& argv, bool admin) {
                                       scenario.command = argv;
                                       administrator = admin;
                                       return false;
                                   });
    } catch (const PartialCleanupFailure&) {
    }
    platform::SystemPaths::setCurrent({"/"});
    EXPECT_TRUE(administrator);
    patch(scenario.command, "/usr/local/libexec/sorvanto/lipo", SORVANTO_LIPO_TOOL);
    patch(scenario.command, "/usr/local/libexec/sorvanto/codesign", SORVANTO_CODESIGN_TOOL);
    const std::string main = app.path + "/Contents/MacOS/Both";
    scenario.paths = {main + ".svthin", main, app.path + "/Contents/MacOS", app.path, apps};
    scenario.settled = [main] {
        const std::string archs = archsOf(main);
        if (archs != "arm64" && archs != "arm64 x86_64") return "the executable holds " + archs;
        struct stat status {};
        if (::lstat(main.c_str(), &status) != 0 || (status.st_mode & 07777) != 0755 || status.st_uid != 0)
            return std::string("the executable's mode or owner changed");
        return std::string();
    };
    return scenario;
}

// Startup items: a privileged helper tool moved into the user's staging folder as root.
Scenario startupHelperStaging(World& world) {
    const std::string tools = world.mac.folder(world.mac.system("/Library/PrivilegedHelperTools"));
    const std::string tool = world.mac.file(tools + "/com.example.helper", "helper", 0544);
    const std::string staging = world.usersFolder(world.mac.inHome("Library/Application Support/Sorvanto/Staging"));
    ::chmod(staging.c_str(), 0700);  // the script takes only a private folder of the user's
    CleanItem item;
    item.id = "helper";
    item.name = "com.example.helper";
    item.paths = {tool};
    item.allowedRoot = tools;
    item.action = ItemActions::Remove{DeletionMode::trash};
    const auto plan = CleanupPreflight::capture(item, world.options, false);
    const std::string target = staging + "/com.example.helper";
    Scenario scenario;
    scenario.command = plan.guardedCommand(
        StartupRecoveryActions::stagingMoveCommand(tool, target, testsupport::attackerUser()), tool, staging);
    scenario.paths = {tool, target, staging, PathText::deletingLastComponent(staging), tools};
    scenario.settled = [&world] { return inOnePlace("helper", world); };
    return scenario;
}

// The launch-service stand-in the startup rows run as root, in a folder of root's.
std::string launchctlIn(const World& world) {
    const std::string folder = world.mac.folder(world.mac.system("/launchd"));
    return world.mac.file(folder + "/launchctl", testsupport::loggingLaunchctl(), 0755);
}

// Startup items: a system daemon's list is disabled by moving it into the user's recovery folder
// as root.
Scenario startupDisable(World& world) {
    const std::string daemons = world.mac.folder(world.mac.system("/Library/LaunchDaemons"));
    const std::string list = world.mac.file(daemons + "/com.example.daemon.plist", "daemon list", 0644);
    const std::string recovery = world.usersFolder(world.mac.inHome("Library/Application Support/Sorvanto/Recovery"));
    ::chmod(recovery.c_str(), 0700);  // the script takes only a private folder of the user's
    AppBackgroundService service;
    service.plistPath = list;
    service.label = "com.example.daemon";
    service.domain = "system";
    service.requiresAdministrator = true;
    service.digest = CodeSignature::fileDigest(list).value_or("");
    CleanItem item;
    item.id = "daemon";
    item.name = "com.example.daemon";
    item.paths = {list};
    item.allowedRoot = daemons;
    item.action = ItemActions::Remove{DeletionMode::trash};
    const auto plan = CleanupPreflight::capture(item, world.options, false);
    const std::string backup = recovery + "/saved.plist";
    Scenario scenario;
    scenario.command = plan.guardedCommand(
        StartupRecoveryActions::backupCommand(service, backup, launchctlIn(world), testsupport::attackerUser()), list,
        recovery);
    scenario.paths = {list, backup, recovery, PathText::deletingLastComponent(recovery), daemons};
    scenario.settled = [&world] { return inOnePlace("daemon list", world); };
    return scenario;
}

// Startup items: a saved list put back into the system daemons folder as root.
Scenario startupRestore(World& world) {
    const std::string daemons = world.mac.folder(world.mac.system("/Library/LaunchDaemons"));
    const std::string tools = world.mac.folder(world.mac.system("/usr/local/bin"));
    const std::string program = world.mac.file(tools + "/daemon", "#!/bin/sh\n", 0755);
    const std::string saved = world.mac.file(world.mac.system("/saved/com.example.daemon.plist"), "daemon list", 0644);
    const std::string list = daemons + "/com.example.daemon.plist";
    StartupRecoveryStore::LaunchRecord record{
        .path = list,
        .canonicalPath = list,
        .label = "com.example.daemon",
        .programPath = program,
        .domain = "system",
        .digest = CodeSignature::fileDigest(saved).value_or(""),
        .administrator = true,
        .programDigest = CodeSignature::fileDigest(program),
    };
    Scenario scenario;
    scenario.command = StartupRecoveryActions::restoreCommand(record, saved, launchctlIn(world),
                                                              "0123ABCD-0000-4000-8000-000000000000");
    scenario.paths = {list, saved, PathText::deletingLastComponent(saved), daemons, program};
    scenario.settled = [list] {
        const std::string text = fileAt(list);
        return text.empty() || text == "daemon list" ? std::string() : "the list holds " + text;
    };
    return scenario;
}

// Quarantine: a payload the user may not rename moves into the user's quarantine store as root,
// through the administrator script that stages the atomic move tool and runs it with the frozen
// identity of the payload, built as the application builds it (snapshot as the user first, the
// guard around the script). The row's tool is a test build whose account list and root store lie
// in a folder of root's made for this binary, where its homes must lie as well (on the store's
// file system); the list has one home for the attacker, so the row's runs go one at a time.
std::string quarantineTestRoot() { return SORVANTO_ATTACK_MOVE_ROOT; }

void prepareQuarantineTestRoot() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::error_code ignored;
        fs::remove_all(quarantineTestRoot(), ignored);
        fs::create_directories(quarantineTestRoot() + "/store");
        fs::create_directories(quarantineTestRoot() + "/homes");
        // Every folder above the root store is root's and writable by nobody else.
        for (const std::string& folder : {PathText::deletingLastComponent(quarantineTestRoot()), quarantineTestRoot(),
                                          quarantineTestRoot() + "/store", quarantineTestRoot() + "/homes"}) {
            ::chmod(folder.c_str(), 0755);
        }
    });
}

// Nothing of the row's tree stays behind after the run.
class QuarantineTestRootCleanup : public ::testing::Environment {
public:
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(quarantineTestRoot(), ignored);
        ::rmdir(PathText::deletingLastComponent(quarantineTestRoot()).c_str());
    }
};
[[maybe_unused]] ::testing::Environment* const quarantineCleanup =
    ::testing::AddGlobalTestEnvironment(new QuarantineTestRootCleanup);

// A folder of the attacker's, made with `mode` (its parent must exist).
std::string attackersFolder(const std::string& path, mode_t mode) {
    if (::mkdir(path.c_str(), mode) != 0 || ::chmod(path.c_str(), mode) != 0)
        throw std::runtime_error("attackersFolder: " + path);
    testsupport::giveToAttacker(path);
    return path;
}

Scenario quarantineMove(World& world) {
    prepareQuarantineTestRoot();
    static int counter = 0;
    const std::string home =
        quarantineTestRoot() + "/homes/h" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
    world.elsewhere.push_back(home);
    attackersFolder(home, 0755);
    attackersFolder(home + "/.local", 0755);
    attackersFolder(home + "/.local/share", 0755);
    attackersFolder(home + "/.local/share/sorvanto", 0755);
    const std::string store = attackersFolder(platform::OwnFolders::quarantine(home), 0700);
    const std::string record = attackersFolder(store + "/0A1B2C3D-0000-4000-8000-000000000001", 0700);
    const std::string documents = attackersFolder(home + "/Documents", 0755);
    // Root's payload in a folder of root's, which the user cannot rename out of: the case the
    // administrator move is for.
    const std::string holder = world.mac.folder(documents + "/Bad", 0755);
    const std::string source = world.mac.file(holder + "/payload", "threat payload", 0644);
    const std::string destination = record + "/0A1B2C3D-0000-4000-8000-000000000002.payload";
    // The tool's account list: the attacker's home is this one.
    const std::string accounts = quarantineTestRoot() + "/accounts";
    std::ofstream(accounts, std::ios::trunc) << "attacker:x:" << testsupport::attackerUser() << ':'
                                             << testsupport::attackerGroup() << "::" << home << ":/bin/sh\n";
    ::chmod(accounts.c_str(), 0644);

    PerformOptions options;
    options.home = home;
    CleanItem item;
    item.id = "threat";
    item.name = "payload";
    item.paths = {source};
    item.allowedRoot = holder;
    item.action = ItemActions::Remove{DeletionMode::trash};
    // The row's tree lies in a system folder of this platform, which the safety rules refuse
    // outside a Mac-shaped tree: the tree stands as one here.
    platform::SystemPaths::setCurrent({quarantineTestRoot()});
    const auto plan = CleanupPreflight::capture(item, options, false);

    // The application writes its own uid into the request; the row runs as root for a user.
    const auto asUser = [](std::string request) {
        const std::string from = "\"uid\":" + std::to_string(::getuid());
        const std::string to = "\"uid\":" + std::to_string(testsupport::attackerUser());
        if (const auto at = request.find(from); at != std::string::npos) request.replace(at, from.size(), to);
        return request;
    };
    const std::string tool = SORVANTO_ATTACK_MOVE_TOOL;
    PrivilegedAtomicMover::Runtime runtime;
    runtime.resolveHelper = [tool] {
        return PrivilegedAtomicMover::Helper{tool, CodeSignature::fileDigest(tool).value_or(""),
                                             "identifier \"com.quendrel.Sorvanto.AtomicMove\""};
    };
    // The snapshot runs as the user, as the application does.
    runtime.inspect = [asUser](const std::string& path, const std::vector<std::string>& arguments) {
        std::vector<std::string> command{"/usr/bin/setpriv", "--reuid=" + std::to_string(testsupport::attackerUser()),
                                         "--regid=" + std::to_string(testsupport::attackerGroup()), "--clear-groups",
                                         path};
        for (const auto& argument : arguments) command.push_back(asUser(argument));
        const auto result = testsupport::runTool(command);
        return CommandRunner::Result{result.exitStatus, result.output};
    };
    Scenario scenario;
    std::string permit;
    runtime.authorize = [&](const std::vector<PrivilegedRunner::Command>& commands) {
        scenario.command = commands.at(0);
        PrivilegedRunner::Outcome outcome;
        outcome.cancelled = true;  // the table runs the command itself
        return outcome;
    };
    try {
        PrivilegedAtomicMover::move(source, destination, options, plan.atomicMoverPreflight(), std::nullopt,
                                    std::nullopt, std::nullopt, runtime);
    } catch (const concurrency::CancellationError&) {
    }
    platform::SystemPaths::setCurrent({"/"});
    for (auto& element : scenario.command) {
        if (element.find("\"permitPath\"") == std::string::npos) continue;
        element = asUser(element);
        const auto request = nlohmann::json::parse(element);
        permit = request.at("permitPath").get<std::string>();
    }
    EXPECT_FALSE(permit.empty());
    // The permit of the application's cancellation gate, the user's, as while the prompt is up.
    const std::string gate = PathText::deletingLastComponent(permit);
    attackersFolder(gate, 0700);
    world.elsewhere.push_back(gate);
    world.elsewhere.push_back(gate + ".aside");  // where an attack moves it
    world.mac.file(permit, "", 0600);
    testsupport::giveToAttacker(permit);
    patch(scenario.command, PrivilegedAtomicMover::codesignToolPath(), fakeCodesign(world));
    // The tool refuses while any running process's program cannot be read, as a sandbox's first
    // process of another namespace can be: there the row runs in a process namespace of its own,
    // whose every process the tool's check then reads.
    char link[4096];
    if (::readlink("/proc/1/exe", link, sizeof link) < 0) {
        scenario.command.insert(scenario.command.begin(),
                                {"/usr/bin/unshare", "--pid", "--fork", "--mount-proc", "--"});
    }
    scenario.paths = {source, destination, holder, documents, record, store, permit, gate};
    scenario.settled = [&world, home] { return inOnePlace("threat payload", world, home); };
    return scenario;
}

const std::vector<Row>& rows() {
    static const std::vector<Row> table = {
        {"cleaning removal", cleaningRemoval},
        {"uninstall Trash move", uninstallTrashMove},
        {"update swap", updateSwap},
        {"universal-binary thinning", thinning},
        {"startup helper staging", startupHelperStaging},
        {"startup item disabling", startupDisable},
        {"startup item restoring", startupRestore},
        {"quarantine move", quarantineMove, 1, true},
    };
    return table;
}

// Whether a step may touch the file system: a tool run by its path (every script names its tools
// so, some quoted) or a command held in a parameter, a change of folder, a redirection, a test of a file. A
// swap before any other step (an assignment, a pattern or number test, a call of a function whose
// own steps count) is the same as a swap before the next step that does.
bool touchesFiles(const std::string& command) {
    if (command.empty()) return false;
    if (command[0] == '/' || command[0] == '"' || command[0] == '\'') return true;
    for (const char* prefix : {"cd ", "exec ", ". "}) {
        if (command.rfind(prefix, 0) == 0) return true;
    }
    if (command.find_first_of("<>") != std::string::npos) return true;
    if (command.rfind("[ ", 0) == 0 || command.rfind("test ", 0) == 0) {
        for (const char* test : {" -e ", " -L ", " -h ", " -f ", " -d ", " -s ", " -r ", " -w ", " -x "}) {
            if (command.find(test) != std::string::npos) return true;
        }
    }
    return false;
}

// Rows build their commands one at a time: the thinning row sets process-wide probes.
std::mutex makeMutex;

Scenario made(const Row& row, World& world) {
    const std::lock_guard lock(makeMutex);
    return row.make(world);
}

// The attacks of one step: each path the attacker can swap on its own, and all of them at once
// (deepest first) when there are several or none.
std::vector<std::string> attacksOf(const Scenario& scenario, const World& world) {
    std::vector<std::string> each;
    std::string all;
    for (const auto& path : scenario.paths) {
        all += attackOn(path, world);
        if (testsupport::attackerCanChange(PathText::deletingLastComponent(path)))
            each.push_back(attackOn(path, world));
    }
    if (each.size() != 1) each.push_back(all);
    return each;
}

class AdministratorScriptAttack : public ::testing::TestWithParam<std::size_t> {};

TEST_P(AdministratorScriptAttack, NoSwapAtAnyStepReachesBeyondWhatWasChecked) {
    const Row& row = rows().at(GetParam());
    SCOPED_TRACE(row.name);
    if (row.needsRoot && ::geteuid() != 0) GTEST_SKIP() << "the script stages its tool in root's home; run as root";
    std::vector<int> points;
    std::size_t variants = 0;
    {
        World world;
        const Scenario scenario = made(row, world);
        ASSERT_FALSE(scenario.command.empty());
        variants = attacksOf(scenario, world).size();
        const auto run = testsupport::runHooked(scenario.command);
        ASSERT_EQ(run.status, 0) << "unattacked, the command does its work: " << run.output;
        EXPECT_EQ(scenario.settled(), "");
        for (std::size_t step = 0; step < run.steps.size(); ++step) {
            if (touchesFiles(run.steps[step])) points.push_back(static_cast<int>(step) + 1);
        }
        ASSERT_FALSE(points.empty());
    }

    // Every (step, attack) in a fresh world; three at a time, each run waiting only on its own
    // processes.
    const auto started = std::chrono::steady_clock::now();
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    const std::size_t jobs = points.size() * variants;
    const auto work = [&] {
        for (std::size_t job; !failed && (job = next++) < jobs;) {
            const int step = points[job / variants];
            World world;
            const Scenario scenario = made(row, world);
            const auto attacks = attacksOf(scenario, world);
            ASSERT_EQ(attacks.size(), variants);
            const std::string& attack = attacks[job % variants];
            fillDecoy(world, scenario);
            const auto decoyBefore = testsupport::treeFingerprint(world.decoy);
            const auto run = testsupport::runHooked(scenario.command, step, attack);
            const std::string where =
                "before step " + std::to_string(step) + " (" +
                (step <= static_cast<int>(run.steps.size()) ? run.steps[step - 1] : std::string("past the end")) +
                "), the attacker ran: " + attack;
            const std::string canary = world.canary.change();
            const bool decoyKept = testsupport::treeFingerprint(world.decoy) == decoyBefore;
            const std::string settled = scenario.settled();
            EXPECT_EQ(canary, "") << where;
            EXPECT_TRUE(decoyKept) << where;
            EXPECT_EQ(settled, "") << where;
            if (!canary.empty() || !decoyKept || !settled.empty()) failed = true;
        }
    };
    std::vector<std::thread> workers;
    for (int i = 0; i < row.parallel; ++i) workers.emplace_back(work);
    for (auto& worker : workers) worker.join();
    const auto seconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count() /
        1000.0;
    std::cout << row.name << ": " << points.size() << " steps that touch files, " << jobs << " attacked runs, "
              << seconds << " s\n";
}

INSTANTIATE_TEST_SUITE_P(EveryScript, AdministratorScriptAttack, ::testing::Range<std::size_t>(0, rows().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             std::string name = rows().at(info.param).name;
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

// The maintenance tasks and the snapshot thinning name no path a process of the user could
// swap: each absolute path they hand a tool lies in a folder closed to the user, so there is
// nothing to attack at any step.
TEST(AdministratorScriptAttackPaths, MaintenanceAndSnapshotCommandsNameOnlyClosedPaths) {
    std::vector<std::vector<std::string>> commands;
    const auto platform = MaintenancePlatform::live();
    for (const auto task : kAllMaintenanceTasks) {
        auto command = platform.command(task);
        if (!command.empty()) commands.push_back(std::move(command));
    }
    std::vector<std::string> snapshots{"/usr/bin/tmutil"};
    snapshots.insert(snapshots.end(), SnapshotThinning::arguments().begin(), SnapshotThinning::arguments().end());
    commands.push_back(snapshots);
    ASSERT_GE(commands.size(), 3u);
    for (const auto& command : commands) {
        for (const auto& element : command) {
            if (element.empty() || element.front() != '/') continue;
            if (element != "/" && !fs::exists(element)) continue;  // a tool this system lacks runs nothing
            const std::string folder = element == "/" ? element : PathText::deletingLastComponent(element);
            EXPECT_TRUE(platform::UserClosedFolders::closedFromFolderUp(folder, testsupport::attackerCanChange))
                << element;
        }
    }
}

}  // namespace
}  // namespace sorvanto
