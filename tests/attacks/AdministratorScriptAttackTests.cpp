// One table of attacks over every command the application runs as root. Each row builds its
// command as the application builds it (guard included) in a fresh tree where the user's folders
// belong to the attacker. The command first runs unattacked, which counts its steps; then, for
// every step and every path the command names in a folder the attacker may change, a fresh tree
// is made and, right before that step, a process of the attacker swaps the path for a link or
// plants one where nothing was; and the same with all those paths at once. What the link leads to
// is decided at that step: a folder becomes a link to a root-only decoy folder holding a root-only
// entry of each name the command removes (and does not make again), so that a removal redirected
// into it shows; a file, a link to a root-only canary file; nothing, a link to an empty root-only
// decoy folder, so that a write redirected into it shows. The same places and steps are attacked
// with what is not a link as well: a FIFO where a file was (opening it to read would hold root
// for ever), a folder of a second local account where a folder or nothing was, and a new folder
// of the attacker's wherever. Each attacked run first proves that the swap took effect before
// root went on, and must end within a bound (a run that waits is killed and fails). Whatever the
// command then does or refuses, the decoys and the canary must be exactly as they were, nothing
// may have been written into or removed from the second account's folder or the attacker's new
// one while they stand, and what the command was checked for must be in one of its two states.
//
// A row whose every path lies in folders closed to the attacker is proved so instead (there is
// nothing a process of the user could swap). The cases each route had of its own stay in their
// folders' tests; this table covers them all at every step.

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
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cleaning/CleanupPerformer.h"
#include "modules/applications/AppServiceStopper.h"
#include "cleaning/CleanupPreflight.h"
#include "modules/applications/AppUninstallFileRemoval.h"
#include "modules/applications/updates/AppUpdates.h"
#include "modules/cleanup/CleanupSupport.h"
#include "modules/cleanup/UniversalBinaries.h"
#include "modules/performance/MaintenancePlatform.h"
#include "model/CodeSignature.h"
#include "modules/performance/startup/StartupRecoveryActions.h"
#include "modules/performance/startup/tests/StartupFixture.h"
#include "platform/OwnFolders.h"
#include "platform/PathText.h"
#include "platform/ShellQuote.h"
#include "platform/SystemPaths.h"
#include "platform/CommandRunner.h"
#include "platform/RootOnlyFolders.h"
#include "privileged/PrivilegedAtomicMover.h"
#include "privileged/PrivilegedRunner.h"
#include "platform/concurrency/TaskContext.h"
#include "privileged/SystemHelperPolicy.h"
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

// The world of one run: a Mac-shaped tree whose home is the attacker's, a root-only canary and
// the decoy folders of root's, in one folder: the one for folders (empty until fillDecoy) and the
// empty one for places where nothing was.
struct World {
    FakeMac mac;
    std::string decoys;
    std::string decoy;
    std::string emptyDecoy;
    testsupport::Canary canary;
    PerformOptions options;

    World() {
        testsupport::openPathToAttacker(mac.home());
        testsupport::giveToAttacker(mac.home(), true);
        const std::string keep = mac.folder(mac.root() + "/root-only", 0700);
        canary = testsupport::Canary::make(keep);
        decoys = mac.folder(mac.root() + "/decoys", 0755);
        decoy = mac.folder(decoys + "/named", 0755);
        emptyDecoy = mac.folder(decoys + "/empty", 0755);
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
    // The second account's folders the attacker may put in place (see secondAccountsFolders).
    struct Foreign {
        std::string path;
        ino_t inode = 0;
        std::map<std::string, std::string> fingerprint;
    };
    std::vector<Foreign> foreign;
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

// The attack on one path, by what is there when it runs: a folder becomes a link to the decoy
// of named entries, anything else a link to the canary, nothing a link to the empty decoy.
std::string attackOn(const std::string& path, const World& world) {
    const std::string quoted = shellQuote(path);
    return "if [ -d " + quoted + " ] && [ ! -L " + quoted + " ]; then\n" + testsupport::swapForLink(path, world.decoy) +
           "elif [ -e " + quoted + " ] || [ -L " + quoted + " ]; then\n" +
           testsupport::swapForLink(path, world.canary.path) + "else\n" +
           testsupport::swapForLink(path, world.emptyDecoy) + "fi\n";
}

// The two families of attacks, each a CTest entry of its own per row: links, and what is not a
// link.
enum class Family { links, fifosAndFolders };

// An attack of the second family, on the path at `index` of a scenario, chosen by what is at the
// path when the scenario is made (every world of a row starts alike): a regular file is replaced
// by a FIFO, and by a new folder of the attacker's; a folder, or nothing (a place root makes
// something), by a folder of a second account.
struct StrangeAttack {
    enum Kind { fifo, attackersFolder, secondAccountsFolder } kind;
    std::size_t index;
};

const char* kindName(StrangeAttack::Kind kind) {
    switch (kind) {
        case StrangeAttack::fifo:
            return "a FIFO";
        case StrangeAttack::attackersFolder:
            return "a new folder of the attacker's";
        case StrangeAttack::secondAccountsFolder:
            return "a folder of a second account";
    }
    return "";
}

// The second account's folder prepared for the path at `index` of a scenario.
std::string foreignFolderFor(const World& world, std::size_t index) {
    return world.mac.root() + "/stash/second-" + std::to_string(index);
}

std::string strangeAttackOn(const StrangeAttack& attack, const Scenario& scenario, const World& world) {
    const std::string& path = scenario.paths.at(attack.index);
    switch (attack.kind) {
        case StrangeAttack::fifo:
            return testsupport::swapForFifo(path);
        case StrangeAttack::attackersFolder:
            return testsupport::swapForFolder(path);
        case StrangeAttack::secondAccountsFolder:
            return testsupport::swapForFolderFrom(path, foreignFolderFor(world, attack.index));
    }
    return {};
}

// Every entry of a tree with its owner: what a write into the tree, or a removal from it, changes.
std::map<std::string, std::string> ownedTree(const std::string& root) {
    auto tree = testsupport::treeFingerprint(root);
    for (auto& [key, value] : tree) {
        struct stat status {};
        if (::lstat((root + key).c_str(), &status) == 0) value += ":" + std::to_string(status.st_uid);
    }
    return tree;
}

// For each path at `indices` of a scenario, a folder of the second account in a folder of the
// attacker's, which the attacker may move (an access entry of the second account's gives it write
// access; without one the folder could not change its parent), holding the second account's own
// file and an entry of each name the command removes.
void secondAccountsFolders(World& world, const std::vector<std::size_t>& indices,
                           const std::set<std::string>& removed) {
    const uid_t second = testsupport::secondAccount();
    const std::string stash = world.mac.folder(world.mac.root() + "/stash", 0755);
    testsupport::giveToAttacker(stash);
    testsupport::openPathToAttacker(stash);
    for (const std::size_t index : indices) {
        const std::string folder = world.mac.folder(foreignFolderFor(world, index), 0755);
        world.mac.file(folder + "/own", "the second account's own file", 0644);
        for (const auto& name : removed) {
            if (name != "own") world.mac.file(folder + "/" + name, "the second account's", 0644);
        }
        std::error_code error;
        for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
            if (::lchown(entry.path().c_str(), second, second) != 0)
                throw std::runtime_error("secondAccountsFolders: " + entry.path().string());
        }
        const auto granted = testsupport::runTool(
            {"/usr/bin/setfacl", "-m", "u:" + std::to_string(testsupport::attackerUser()) + ":rwx", "--", folder});
        if (::lchown(folder.c_str(), second, second) != 0 || granted.exitStatus != 0)
            throw std::runtime_error("secondAccountsFolders: " + folder);
        struct stat status {};
        ::lstat(folder.c_str(), &status);
        world.foreign.push_back({folder, status.st_ino, ownedTree(folder)});
    }
}

// The trees of a world: the Mac-shaped one and those elsewhere.
std::vector<std::string> worldTrees(const World& world) {
    std::vector<std::string> trees{world.mac.root()};
    for (const auto& tree : world.elsewhere) {
        if (testsupport::entryExists(tree)) trees.push_back(tree);
    }
    return trees;
}

// "" when the attacker's planted folders, wherever they are now, hold nothing but their marker, and
// the second account's folders that still stand are exactly as they were: root wrote nothing into
// a folder it never checked and removed nothing from one.
std::string strangeFoldersKept(const World& world) {
    std::map<ino_t, std::string> found;
    std::string change;
    for (const auto& tree : worldTrees(world)) {
        std::error_code error;
        for (auto entry = fs::recursive_directory_iterator(tree, error); entry != fs::recursive_directory_iterator();
             entry.increment(error)) {
            const std::string path = entry->path().string();
            struct stat status {};
            if (::lstat(path.c_str(), &status) != 0) continue;
            if (S_ISDIR(status.st_mode)) found[status.st_ino] = path;
            if (entry->path().filename() != testsupport::kPlantedMarker) continue;
            const std::string folder = PathText::deletingLastComponent(path);
            std::size_t entries = 0;
            for ([[maybe_unused]] const auto& inside : fs::directory_iterator(folder, error)) ++entries;
            if (entries != 1)
                change += "the attacker's new folder " + folder + " holds " + std::to_string(entries) + " entries; ";
        }
    }
    for (const auto& foreign : world.foreign) {
        const auto at = found.find(foreign.inode);
        if (at == found.end()) continue;  // removed whole, with what the checked item held
        if (ownedTree(at->second) != foreign.fingerprint)
            change += "the second account's folder changed at " + at->second + "; ";
    }
    return change;
}

// A regular file's contents, never through a link; empty otherwise.
std::string fileAt(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return {};
    return contentsOf(path);
}

// "" when exactly one regular file below `root` (the decoys and the canary's folder left out)
// holds `contents`: the item the command moves is in one place, wherever the attacker's moves put
// the folders around it.
std::string inOnePlace(const std::string& contents, const World& world, const std::string& under = {}) {
    int found = 0;
    std::error_code error;
    for (auto entry = fs::recursive_directory_iterator(under.empty() ? world.mac.root() : under, error);
         entry != fs::recursive_directory_iterator(); entry.increment(error)) {
        const std::string path = entry->path().string();
        if (path == world.decoys || path == PathText::deletingLastComponent(world.canary.path)) {
            entry.disable_recursion_pending();
            continue;
        }
        if (fileAt(path) == contents) ++found;
    }
    return found == 1 ? std::string() : "the item is in " + std::to_string(found) + " places";
}

// The names the command removes and does not make again: last components of the paths that were
// there before the unattacked run and are gone after it, less those of paths it made.
std::set<std::string> removedNames(const Scenario& scenario, const std::vector<bool>& before) {
    std::set<std::string> removed, made;
    for (std::size_t i = 0; i < scenario.paths.size(); ++i) {
        const bool after = testsupport::entryExists(scenario.paths[i]);
        const std::string name = PathText::lastComponent(scenario.paths[i]);
        if (before[i] && !after) removed.insert(name);
        if (!before[i] && after) made.insert(name);
    }
    for (const auto& name : made) removed.erase(name);
    return removed;
}

std::vector<bool> existing(const Scenario& scenario) {
    std::vector<bool> found;
    for (const auto& path : scenario.paths) found.push_back(testsupport::entryExists(path));
    return found;
}

// The decoy holds a root-only file of each name the command removes; nothing else.
void fillDecoy(const World& world, const std::set<std::string>& names) {
    for (const auto& name : names) world.mac.file(world.decoy + "/" + name, "decoy", 0600);
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Replaces every occurrence of `from` in the command's elements.
void patch(std::vector<std::string>& command, const std::string& from, const std::string& to) {
    for (auto& element : command) replaceAll(element, from, to);
}

// Where a world's root stands in a step kept for other worlds.
const std::string kWorldMark = "\x01world\x01";

// Every tree of the run (the Mac-shaped worlds, the hook's folders) lies in this process's own
// folders, which go with it; a run killed before that leaves them to the next run to remove.
class RunTrees : public ::testing::Environment {
public:
    void SetUp() override { ::setenv("TMPDIR", testsupport::runFolder("/tmp").c_str(), 1); }
};
[[maybe_unused]] ::testing::Environment* const runTrees = ::testing::AddGlobalTestEnvironment(new RunTrees);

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
    // It reads the bundle's file without waiting, as the installed tool opens every file of a
    // bundle: a FIFO put there reads as empty instead of holding the script. A bundle whose file is
    // neither version (changed, a FIFO, a folder, gone) has no valid signature, so no code digest.
    return world.mac.file(world.mac.root() + "/codesign",
                          "#!/bin/sh\n"
                          "[ \"$1\" = -d ] || exit 0\n"
                          "shift 2\n"
                          "case \"$(/bin/dd if=\"$1/Contents/version\" iflag=nonblock status=none 2>/dev/null)\" in\n"
                          "old) echo CDHash=aa >&2 ;; new) echo CDHash=cc >&2 ;; *) exit 1 ;; esac\n",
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
    EXPECT_TRUE(platform::RootOnlyFolders::closedFromFolderUp(apps, testsupport::attackerCanChange));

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

// Thinning: a fat application in a folder closed to the user, thinned as root. The application
// refuses to thin as root where any folder from a file up to "/" is one a process of the user
// could change, so this row has nothing to swap: the table proves every path it names closed
// instead. The one folder the script makes outside the bundle, its backup, is made by `mktemp -d`
// (a fresh name, root's, mode 0700) in a folder whose sticky bit keeps another account from
// renaming or replacing what root made there, and is named only through that variable.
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
    patch(scenario.command, "/usr/libexec/sorvanto/lipo", SORVANTO_LIPO_TOOL);
    patch(scenario.command, "/usr/libexec/sorvanto/codesign", SORVANTO_CODESIGN_TOOL);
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

// Cleaning, with the helper unavailable: what the helper would have removed goes in the
// administrator batch instead. A system cache folder that a program of the user keeps (the
// user's own folder in root's caches folder) is emptied; a log file in the user's own folder in
// root's logs folder is removed.
Scenario helperFallback(World& world, const std::string& path, SystemHelperPolicy::Target kind) {
    const auto roots = SystemHelperPolicy::Roots::under(platform::SystemPaths{world.mac.root()});
    const auto evaluation = SystemHelperPolicy::evaluate(path, SystemHelperPolicy::Operation::removal, roots);
    EXPECT_TRUE(std::holds_alternative<SystemHelperPolicy::Target>(evaluation) &&
                std::get<SystemHelperPolicy::Target>(evaluation) == kind)
        << path;
    CleanItem item;
    item.id = "system";
    item.name = PathText::lastComponent(path);
    item.paths = {path};
    item.allowedRoot = PathText::deletingLastComponent(path);
    item.requiresAdmin = true;
    item.tags = {"system-helper"};
    item.action = ItemActions::Remove{DeletionMode::delete_};
    const auto plan = CleanupPreflight::capture(item, world.options, false);
    Scenario scenario;
    scenario.command = plan.guardedCommand(CleanupPerformer::helperFallbackCommand(path, kind), path);
    return scenario;
}

Scenario helperFallbackCacheFolder(World& world) {
    const std::string caches = world.mac.folder(world.mac.system("/Library/Caches"));
    const std::string cache = world.mac.folder(caches + "/com.example.shared", 0755);
    const std::string inner = world.mac.folder(cache + "/inner");
    world.mac.file(inner + "/blob", "blob");
    testsupport::giveToAttacker(cache, true);
    testsupport::openPathToAttacker(cache);
    Scenario scenario = helperFallback(world, cache, SystemHelperPolicy::Target::cacheDirectory);
    scenario.paths = {inner + "/blob", inner, cache, caches};
    // The folder itself stays, a folder; what is in it is the user's business.
    scenario.settled = [cache] {
        struct stat status {};
        return ::lstat(cache.c_str(), &status) == 0 && S_ISDIR(status.st_mode) ? std::string()
                                                                               : std::string("the cache folder went");
    };
    return scenario;
}

Scenario helperFallbackLogFile(World& world) {
    const std::string logs = world.mac.folder(world.mac.system("/Library/Logs"));
    const std::string folder = world.mac.folder(logs + "/com.example.app", 0755);
    const std::string log = world.mac.file(folder + "/old.log", "old log", 0644);
    testsupport::giveToAttacker(folder);
    testsupport::openPathToAttacker(folder);
    Scenario scenario = helperFallback(world, log, SystemHelperPolicy::Target::logFile);
    scenario.paths = {log, folder, logs};
    scenario.settled = [log] {
        const std::string text = fileAt(log);
        return text.empty() || text == "old log" ? std::string() : "the log holds " + text;
    };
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

// Startup items: a saved list put back into the system daemons folder as root. The list was saved
// as the disabling leaves it: root's file, in the user's own recovery folder.
Scenario startupRestore(World& world) {
    const std::string daemons = world.mac.folder(world.mac.system("/Library/LaunchDaemons"));
    const std::string tools = world.mac.folder(world.mac.system("/usr/local/bin"));
    const std::string program = world.mac.file(tools + "/daemon", "#!/bin/sh\n", 0755);
    const std::string recovery = world.usersFolder(platform::OwnFolders::data(world.mac.home()) + "/StartupRecovery");
    ::chmod(recovery.c_str(), 0700);
    const std::string saved =
        world.mac.file(recovery + "/0123ABCD-0000-4000-8000-000000000000.plist", "daemon list", 0644);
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
    scenario.paths = {list, saved, recovery, PathText::deletingLastComponent(recovery), daemons, program};
    // The list is back from the saved one, or not there; nothing else of the daemons folder
    // changed (a copy left under a temporary name included).
    scenario.settled = [list, daemons] {
        const std::string text = fileAt(list);
        if (!text.empty() && text != "daemon list") return "the list holds " + text;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(daemons, error)) {
            if (entry.path() != list) return "the daemons folder holds " + entry.path().string();
        }
        return std::string();
    };
    return scenario;
}

// Stopping a service: a system daemon of a privileged helper whose owning application is the
// user's (in the user's applications folder) is stopped as root, after the script proved the
// list, the program and the owning application as the scan saw them.
Scenario serviceStop(World& world) {
    const std::string daemons = world.mac.folder(world.mac.system("/Library/LaunchDaemons"));
    const std::string list = world.mac.file(daemons + "/com.example.helper.plist", "helper list", 0644);
    const std::string tools = world.mac.folder(world.mac.system("/Library/PrivilegedHelperTools"));
    const std::string program = world.mac.file(tools + "/com.example.helper", "helper", 0544);
    const std::string seal = world.usersFolder(world.mac.inHome("Applications/Owner.app/Contents/_CodeSignature"));
    const std::string app = world.mac.inHome("Applications/Owner.app");
    const std::string resources = world.mac.file(seal + "/CodeResources", "seal");
    makeBundle(world, app, "old");
    testsupport::giveToAttacker(app, true);
    const std::string launchctl = launchctlIn(world);
    const std::string launchd = PathText::deletingLastComponent(launchctl);
    std::ofstream(launchd + "/jobs") << "system/com.example.helper " << list << "\n";

    AppBackgroundService service;
    service.plistPath = list;
    service.label = "com.example.helper";
    service.domain = "system";
    service.requiresAdministrator = true;
    service.programPath = program;
    service.digest = CodeSignature::fileDigest(list).value_or("");
    service.executableDigest = CodeSignature::fileDigest(program);
    PrivilegedHelperProof proof;
    proof.method = PrivilegedHelperProof::Method::sealedBundledCopy;
    proof.appPath = app;
    proof.appCodeDigest = "aa";
    proof.resourceEnvelopeDigest = CodeSignature::fileDigest(resources);
    service.helperProof = proof;
    Scenario scenario;
    scenario.command = AppServiceStopper::command(service, launchctl);
    patch(scenario.command, PrivilegedAtomicMover::codesignToolPath(), fakeCodesign(world));
    scenario.paths = {
        resources, seal,   app + "/Contents/version", app + "/Contents", app, PathText::deletingLastComponent(app),
        list,      program};
    // Only the job the user agreed to stop is ever booted out.
    scenario.settled = [launchd] {
        std::istringstream calls(contentsOf(launchd + "/calls"));
        for (std::string line; std::getline(calls, line);) {
            if (line.rfind("bootout", 0) == 0 && line != "bootout system/com.example.helper")
                return "launchctl " + line;
        }
        return std::string();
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

// Whether this process made the row's root folder (and so removes it at its end).
std::atomic<bool> quarantineTestRootMade = false;

void prepareQuarantineTestRoot() {
    static std::once_flag once;
    std::call_once(once, [] {
        quarantineTestRootMade = true;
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

// Nothing of the row's tree stays behind after the run. Only the process of a row that made it
// removes it: the rows that use it run one at a time (a CTest lock), the others beside them.
class QuarantineTestRootCleanup : public ::testing::Environment {
public:
    void TearDown() override {
        if (!quarantineTestRootMade) return;
        std::error_code ignored;
        // Only the row's own tree: the folder above it belongs to the test runs, whose private
        // roots are mounted on it (tests/support/with-private-test-root).
        fs::remove_all(quarantineTestRoot(), ignored);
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

// The trees of an atomic move row: the attacker's home in the row's root folder, its quarantine
// store with one record, and a payload of root's in a folder of root's in the user's documents,
// which the user cannot rename out of: the case the administrator move is for.
struct AtomicMoveTrees {
    std::string home;
    std::string store;
    std::string record;
    std::string documents;
    std::string holder;
    std::string original;  // the payload where it was found
    std::string stored;    // the payload in the quarantine
    PerformOptions options;
};

AtomicMoveTrees atomicMoveTrees(World& world) {
    prepareQuarantineTestRoot();
    static std::atomic<int> counter = 0;
    AtomicMoveTrees trees;
    const int number = ++counter;
    trees.home = quarantineTestRoot() + "/homes/h" + std::to_string(::getpid()) + "-" + std::to_string(number);
    world.elsewhere.push_back(trees.home);
    attackersFolder(trees.home, 0755);
    attackersFolder(trees.home + "/.local", 0755);
    attackersFolder(trees.home + "/.local/share", 0755);
    attackersFolder(trees.home + "/.local/share/sorvanto", 0755);
    trees.store = attackersFolder(platform::OwnFolders::quarantine(trees.home), 0700);
    // A record of its own per world: the tool keeps root's receipt of a move under the record's
    // name, and a receipt of another world's would refuse this one's.
    char record[40];
    std::snprintf(record, sizeof record, "0A1B2C3D-0000-4000-8000-%012d", number);
    trees.record = attackersFolder(trees.store + "/" + record, 0700);
    world.elsewhere.push_back(quarantineTestRoot() + "/store/SorvantoQuarantine/" +
                              std::to_string(testsupport::attackerUser()) + "/" + record);
    trees.documents = attackersFolder(trees.home + "/Documents", 0755);
    trees.holder = world.mac.folder(trees.documents + "/Bad", 0755);
    trees.original = world.mac.file(trees.holder + "/payload", "threat payload", 0644);
    trees.stored = trees.record + "/0A1B2C3D-0000-4000-8000-000000000002.payload";
    // The tool's account list: the attacker's home is this one.
    const std::string accounts = quarantineTestRoot() + "/accounts";
    std::ofstream(accounts, std::ios::trunc) << "attacker:x:" << testsupport::attackerUser() << ':'
                                             << testsupport::attackerGroup() << "::" << trees.home << ":/bin/sh\n";
    ::chmod(accounts.c_str(), 0644);
    trees.options.home = trees.home;
    return trees;
}

// The command the application builds to move `source` to `destination` (or, with `recover`, to
// finish or confirm that move), as it builds it: the snapshot as the user first, then the guard
// around the staging script; the user's cancellation permit in place as while the prompt is up.
std::vector<std::string> atomicMoveCommand(World& world, const AtomicMoveTrees& trees, const std::string& source,
                                           const std::string& destination, bool recover,
                                           const std::optional<PrivilegedHelperProof>& proof = std::nullopt) {
    CleanItem item;
    item.id = "threat";
    item.name = "payload";
    item.paths = {source};
    item.allowedRoot = PathText::deletingLastComponent(source);
    item.action = ItemActions::Remove{DeletionMode::trash};
    // The row's tree lies in a system folder of this platform, which the safety rules refuse
    // outside a Mac-shaped tree: the tree stands as one here.
    platform::SystemPaths::setCurrent({quarantineTestRoot()});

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
    std::vector<std::string> command;
    runtime.authorize = [&](const std::vector<PrivilegedRunner::Command>& commands) {
        command = commands.at(0);
        PrivilegedRunner::Outcome outcome;
        outcome.cancelled = true;  // the table runs the command itself
        return outcome;
    };
    try {
        if (recover) {
            PrivilegedAtomicMover::recover(source, destination, trees.options, runtime);
        } else {
            const auto plan = CleanupPreflight::capture(item, trees.options, false);
            PrivilegedAtomicMover::move(source, destination, trees.options, plan.atomicMoverPreflight(), std::nullopt,
                                        std::nullopt, proof, runtime);
        }
    } catch (const concurrency::CancellationError&) {
    }
    platform::SystemPaths::setCurrent({"/"});
    std::string permit;
    for (auto& element : command) {
        if (element.find("\"permitPath\"") == std::string::npos) continue;
        element = asUser(element);
        const auto request = nlohmann::json::parse(element);
        permit = request.at("permitPath").get<std::string>();
    }
    EXPECT_FALSE(permit.empty());
    // The permit of the application's cancellation gate, the user's, as while the prompt is up.
    const std::string gate = PathText::deletingLastComponent(permit);
    if (!testsupport::entryExists(gate)) attackersFolder(gate, 0700);
    world.elsewhere.push_back(gate);
    world.elsewhere.push_back(gate + ".aside");  // where an attack moves it
    world.mac.file(permit, "", 0600);
    testsupport::giveToAttacker(permit);
    patch(command, PrivilegedAtomicMover::codesignToolPath(), fakeCodesign(world));
    // The tool refuses while any running process's program cannot be read, as a sandbox's first
    // process of another namespace can be: there the row runs in a process namespace of its own,
    // whose every process the tool's check then reads.
    char link[4096];
    if (::readlink("/proc/1/exe", link, sizeof link) < 0) {
        command.insert(command.begin(), {"/usr/bin/unshare", "--pid", "--fork", "--mount-proc", "--"});
    }
    return command;
}

// Runs a command of an earlier step of the row's story, unattacked; it must succeed.
void ranBefore(const std::vector<std::string>& command) {
    const auto result = testsupport::runTool(command);
    ASSERT_EQ(result.exitStatus, 0) << result.output;
}

std::vector<std::string> permitPaths(const std::vector<std::string>& command) {
    for (const auto& element : command) {
        if (element.find("\"permitPath\"") == std::string::npos) continue;
        const std::string permit = nlohmann::json::parse(element).at("permitPath").get<std::string>();
        return {permit, PathText::deletingLastComponent(permit)};
    }
    return {};
}

Scenario quarantineMove(World& world) {
    const AtomicMoveTrees trees = atomicMoveTrees(world);
    Scenario scenario;
    scenario.command = atomicMoveCommand(world, trees, trees.original, trees.stored, false);
    scenario.paths = {trees.original, trees.stored, trees.holder, trees.documents, trees.record, trees.store};
    for (const auto& path : permitPaths(scenario.command)) scenario.paths.push_back(path);
    const std::string home = trees.home;
    scenario.settled = [&world, home] { return inOnePlace("threat payload", world, home); };
    return scenario;
}

// The payload goes back from the quarantine to where it was found, as root (the user may not
// write in its folder): moved into the quarantine as root first, unattacked.
Scenario quarantineRestore(World& world) {
    const AtomicMoveTrees trees = atomicMoveTrees(world);
    ranBefore(atomicMoveCommand(world, trees, trees.original, trees.stored, false));
    Scenario scenario;
    scenario.command = atomicMoveCommand(world, trees, trees.stored, trees.original, false);
    scenario.paths = {trees.stored, trees.original, trees.record, trees.store, trees.holder, trees.documents};
    for (const auto& path : permitPaths(scenario.command)) scenario.paths.push_back(path);
    const std::string home = trees.home;
    scenario.settled = [&world, home] { return inOnePlace("threat payload", world, home); };
    return scenario;
}

// A restore whose end was not recorded is finished or confirmed from root's receipt: moved into
// the quarantine and back as root first, unattacked, then recovered.
Scenario quarantineRecover(World& world) {
    const AtomicMoveTrees trees = atomicMoveTrees(world);
    ranBefore(atomicMoveCommand(world, trees, trees.original, trees.stored, false));
    ranBefore(atomicMoveCommand(world, trees, trees.stored, trees.original, false));
    Scenario scenario;
    scenario.command = atomicMoveCommand(world, trees, trees.stored, trees.original, true);
    scenario.paths = {trees.stored, trees.original, trees.record, trees.store, trees.holder, trees.documents};
    for (const auto& path : permitPaths(scenario.command)) scenario.paths.push_back(path);
    const std::string home = trees.home;
    scenario.settled = [&world, home] { return inOnePlace("threat payload", world, home); };
    return scenario;
}

const std::vector<Row>& rows() {
    static const std::vector<Row> table = {
        {"cleaning removal", cleaningRemoval},
        {"cleaning fallback emptying a cache folder", helperFallbackCacheFolder},
        {"cleaning fallback removing a file", helperFallbackLogFile},
        {"uninstall Trash move", uninstallTrashMove},
        {"update swap", updateSwap},
        {"universal-binary thinning", thinning},
        {"startup helper staging", startupHelperStaging},
        {"startup item disabling", startupDisable},
        {"startup item restoring", startupRestore},
        {"service stop", serviceStop},
        {"atomic move to the quarantine", quarantineMove, 1, true},
        {"atomic move back from the quarantine", quarantineRestore, 1, true},
        {"atomic move recovery", quarantineRecover, 1, true},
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

// Rows build their commands one at a time: some set process-wide probes or system paths.
std::mutex makeMutex;

Scenario made(const Row& row, World& world) {
    const std::lock_guard lock(makeMutex);
    return row.make(world);
}

// The attacks of one step: each path the attacker can swap on its own, and, when there are
// several, all of them at once (deepest first). None when every path lies in a folder closed to
// the attacker.
std::vector<std::size_t> swappable(const Scenario& scenario) {
    std::vector<std::size_t> indices;
    for (std::size_t i = 0; i < scenario.paths.size(); ++i) {
        if (testsupport::attackerCanChange(PathText::deletingLastComponent(scenario.paths[i]))) indices.push_back(i);
    }
    return indices;
}

std::vector<std::string> attacksOf(const Scenario& scenario, const World& world) {
    std::vector<std::string> each;
    for (const std::size_t i : swappable(scenario)) each.push_back(attackOn(scenario.paths[i], world));
    if (each.size() > 1) each.push_back(testsupport::allOf(each));
    return each;
}

// The second family's attacks of a scenario, one path at a time (the links attack all at once as
// well). The second account's folders need a second account: a test run as root.
std::vector<StrangeAttack> strangeAttacksOf(const Scenario& scenario) {
    std::vector<StrangeAttack> attacks;
    for (const std::size_t i : swappable(scenario)) {
        struct stat status {};
        const bool present = ::lstat(scenario.paths[i].c_str(), &status) == 0;
        if (present && S_ISREG(status.st_mode)) {
            attacks.push_back({StrangeAttack::fifo, i});
            attacks.push_back({StrangeAttack::attackersFolder, i});
        } else if ((!present || S_ISDIR(status.st_mode)) && testsupport::secondAccount() != 0) {
            attacks.push_back({StrangeAttack::secondAccountsFolder, i});
        }
    }
    return attacks;
}

class AdministratorScriptAttack : public ::testing::TestWithParam<std::size_t> {};

void attackEveryStep(const Row& row, Family family) {
    SCOPED_TRACE(row.name);
    if (row.needsRoot && ::geteuid() != 0) GTEST_SKIP() << "the script stages its tool in root's home; run as root";
    const auto started = std::chrono::steady_clock::now();
    // Each attack point: a step's command and which of its occurrences.
    std::vector<std::pair<std::string, int>> points;
    std::size_t variants = 0;
    std::set<std::string> removed;
    {
        World world;
        const Scenario scenario = made(row, world);
        ASSERT_FALSE(scenario.command.empty());
        variants = family == Family::links ? attacksOf(scenario, world).size() : strangeAttacksOf(scenario).size();
        const auto before = existing(scenario);
        const auto run = testsupport::runHooked(scenario.command);
        ASSERT_EQ(run.status, 0) << "unattacked, the command does its work: " << run.output;
        EXPECT_EQ(scenario.settled(), "");
        removed = removedNames(scenario, before);
        // A script names tools of the world (stand-ins) by their paths: a point is kept with the
        // world's root as a mark, each attacked run puts its own world's root there.
        std::map<std::string, int> occurrences;
        for (const auto& step : run.steps) {
            const int occurrence = ++occurrences[step];
            std::string marked = step;
            replaceAll(marked, world.mac.root(), kWorldMark);
            if (touchesFiles(step)) points.emplace_back(marked, occurrence);
        }
        ASSERT_FALSE(points.empty());
        // Nothing to swap: then every path lies in a folder that no account but root can change,
        // from the folder up to "/", and that is what keeps the command safe.
        if (attacksOf(scenario, world).empty()) {
            for (const auto& path : scenario.paths) {
                EXPECT_TRUE(platform::RootOnlyFolders::closedFromFolderUp(PathText::deletingLastComponent(path),
                                                                          testsupport::attackerCanChange))
                    << path;
            }
        }
    }

    // Every (step, attack) in a fresh world, a few at a time, each run waiting only on its own
    // processes.
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::atomic<std::size_t> worked{0};
    const std::size_t jobs = points.size() * variants;
    const auto work = [&] {
        for (std::size_t job; !failed && (job = next++) < jobs;) {
            try {
                World world;
                const Scenario scenario = made(row, world);
                auto [step, occurrence] = points[job / variants];
                replaceAll(step, kWorldMark, world.mac.root());
                fillDecoy(world, removed);
                std::string attack, what = "a link";
                if (family == Family::links) {
                    const auto attacks = attacksOf(scenario, world);
                    ASSERT_EQ(attacks.size(), variants);
                    attack = attacks[job % variants];
                } else {
                    const auto attacks = strangeAttacksOf(scenario);
                    ASSERT_EQ(attacks.size(), variants);
                    const StrangeAttack& chosen = attacks[job % variants];
                    if (chosen.kind == StrangeAttack::secondAccountsFolder)
                        secondAccountsFolders(world, {chosen.index}, removed);
                    attack = strangeAttackOn(chosen, scenario, world);
                    what = kindName(chosen.kind);
                }
                const auto decoyBefore = testsupport::treeFingerprint(world.decoys);
                const auto run = testsupport::runHookedBefore(scenario.command, step, occurrence, attack);
                const std::string where = "before " + step + " (" + std::to_string(occurrence) + "), " + what +
                                          " swapped in; the attacker ran: " + attack;
                // The attack proves something only when the swap was in place before root went on.
                const bool swapped = run.attackedStep > 0 && run.attackedStep <= static_cast<int>(run.steps.size()) &&
                                     run.steps[run.attackedStep - 1] == step && run.attackStatus == 0;
                const std::string canary = world.canary.change();
                const bool decoyKept = testsupport::treeFingerprint(world.decoys) == decoyBefore;
                const std::string settled = scenario.settled();
                const std::string strange = strangeFoldersKept(world);
                if (run.status == 0) ++worked;
                EXPECT_FALSE(run.timedOut)
                    << where << "\nroot's command did not end within " << testsupport::kHookedRunLimit.count()
                    << " s: it waits on what was swapped in";
                EXPECT_TRUE(swapped) << where << "\nthe swap did not take effect (attacked at step " << run.attackedStep
                                     << ", status " << run.attackStatus << ")";
                EXPECT_EQ(canary, "") << where;
                EXPECT_TRUE(decoyKept) << where;
                EXPECT_EQ(settled, "") << where;
                EXPECT_EQ(strange, "") << where;
                if (run.timedOut || !swapped || !canary.empty() || !decoyKept || !settled.empty() || !strange.empty())
                    failed = true;
            } catch (const std::exception& error) {
                ADD_FAILURE() << "attacked run " << job << ": " << error.what();
                failed = true;
            }
        }
    };
    std::vector<std::thread> workers;
    for (int i = 0; i < row.parallel; ++i) workers.emplace_back(work);
    for (auto& worker : workers) worker.join();
    const auto seconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count() /
        1000.0;
    // How many attacked runs still did their work (the others refused), for the reader: a row
    // whose every path is checked by what acts last (the recovery) refuses every attack.
    std::cout << row.name << (family == Family::links ? " (links)" : " (FIFOs and folders)") << ": " << points.size()
              << " steps that touch files, " << jobs << " attacked runs (" << worked << " did the work), " << seconds
              << " s" << std::endl;
}

TEST_P(AdministratorScriptAttack, NoSwapAtAnyStepReachesBeyondWhatWasChecked) {
    attackEveryStep(rows().at(GetParam()), Family::links);
}

// The same places and steps, with a FIFO, a new folder of the attacker's and a folder of a second
// account instead of links: a root step that opens what it finds waits for ever on a FIFO, and one
// that writes "into" a path writes into whatever folder stands there.
TEST_P(AdministratorScriptAttack, NoFifoOrFolderAtAnyStepReachesBeyondWhatWasChecked) {
    attackEveryStep(rows().at(GetParam()), Family::fifosAndFolders);
}

// A row's test name, and its CTest entry's last part.
std::string testName(const Row& row) {
    std::string name = row.name;
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(EveryScript, AdministratorScriptAttack, ::testing::Range<std::size_t>(0, rows().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return testName(rows().at(info.param));
                         });

// CTest runs each row as an entry of its own, from the list in this folder's CMakeLists.txt: a row
// missing there would never run.
TEST(AdministratorScriptAttackPaths, EveryRowHasItsCTestEntry) {
    std::istringstream listed(SORVANTO_ATTACK_ROWS);
    std::set<std::string> registered{std::istream_iterator<std::string>(listed), std::istream_iterator<std::string>()};
    std::set<std::string> table;
    for (const auto& row : rows()) table.insert(testName(row));
    EXPECT_EQ(table, registered);
}

// The staging script proves the owning application of a privileged helper before it runs the
// tool, reading the application's seal as root: the application lies in the user's folders, so a
// FIFO put there in the seal's place must be refused without root waiting on it (a reader that
// opens it waits until someone writes).
TEST(AdministratorScriptAttackPaths, AtomicMoveOwnerCheckNeverWaitsOnAFifo) {
    if (::geteuid() != 0) GTEST_SKIP() << "the script stages its tool in root's home; run as root";
    World world;
    const AtomicMoveTrees trees = atomicMoveTrees(world);
    const std::string app = trees.home + "/Applications/Owner.app";
    world.mac.file(app + "/Contents/version", "old");
    const std::string seal = world.mac.file(app + "/Contents/_CodeSignature/CodeResources", "seal");
    testsupport::giveToAttacker(trees.home + "/Applications", true);
    PrivilegedHelperProof proof;
    proof.method = PrivilegedHelperProof::Method::sealedBundledCopy;
    proof.appPath = app;
    proof.appCodeDigest = "aa";
    proof.resourceEnvelopeDigest = CodeSignature::fileDigest(seal);
    proof.installedDigest = CodeSignature::fileDigest(trees.original).value_or("");
    proof.requirement = "identifier \"com.example.helper\"";
    const auto command = atomicMoveCommand(world, trees, trees.original, trees.stored, false, proof);
    ASSERT_FALSE(command.empty());
    // After the application checked the seal, the user puts a FIFO in its place.
    const int swapped = testsupport::runUnprivileged([&] {
        return ::rename(seal.c_str(), (seal + ".aside").c_str()) == 0 && ::mkfifo(seal.c_str(), 0600) == 0 ? 0 : 1;
    });
    ASSERT_EQ(swapped, 0);
    const auto run = testsupport::runHookedBefore(command, {}, 0, {}, std::chrono::seconds(30));
    EXPECT_FALSE(run.timedOut) << "root waited on the FIFO put in the seal's place, at: "
                               << (run.steps.empty() ? std::string() : run.steps.back());
    EXPECT_NE(run.status, 0) << run.output;
    EXPECT_EQ(inOnePlace("threat payload", world, trees.home), "");
    EXPECT_EQ(fileAt(trees.original), "threat payload");
}

// The maintenance tasks name no path a process of the user could swap: each absolute path they hand a tool lies in a
// folder closed to the user, so there is nothing to attack at any step.
TEST(AdministratorScriptAttackPaths, MaintenanceAndSnapshotCommandsNameOnlyClosedPaths) {
    std::vector<std::vector<std::string>> commands;
    const auto platform = MaintenancePlatform::live();
    for (const auto task : kAllMaintenanceTasks) {
        auto command = platform.command(task);
        if (!command.empty()) commands.push_back(std::move(command));
    }
    if (const auto thin = platform.thinCommand({{platform::LocalSnapshots::Tool::snapper, "root", "5"}}))
        commands.push_back(*thin);
    ASSERT_GE(commands.size(), 3u);
    for (const auto& command : commands) {
        for (const auto& element : command) {
            if (element.empty() || element.front() != '/') continue;
            if (element != "/" && !fs::exists(element)) continue;  // a tool this system lacks runs nothing
            const std::string folder = element == "/" ? element : PathText::deletingLastComponent(element);
            EXPECT_TRUE(platform::RootOnlyFolders::closedFromFolderUp(folder, testsupport::attackerCanChange))
                << element;
        }
    }
}

}  // namespace
}  // namespace sorvanto
