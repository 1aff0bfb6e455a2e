// What an uninstall finds of an application on a Mac-shaped tree: Library entries, installer
// payload, privileged helpers, launchd jobs, login helpers and login-item services, merged into
// one list per application with the evidence, owners and keep reasons of each file; and the jobs
// that must be stopped before a removal.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "model/AppActionError.h"
#include "model/CodeSignature.h"
#include "model/SafetyGuard.h"
#include "model/ScanAccessError.h"
#include "modules/applications/AppDiscovery.h"
#include "modules/applications/AppInventory.h"
#include "modules/applications/AppUninstallDiscovery.h"
#include "modules/applications/LibrarySupportEntries.h"
#include "modules/applications/tests/InventoryFixture.h"
#include "platform/concurrency/TaskContext.h"
#include "platform/codesign/TrustSettings.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TestSigner.h"

namespace sorvanto {
namespace {

namespace cs = platform::codesign;
using BackgroundItemInventory::Kind;
using BackgroundItemInventory::Record;
using BackgroundItemInventory::Snapshot;
using testsupport::AppSpec;
using testsupport::FakeMac;
using testsupport::SignedAppSpec;
using testsupport::SignOptions;
using testsupport::TestSigner;
using E = AppOwnershipEvidence;
using Result = std::map<std::string, std::vector<AppResource>>;

const std::string kUnprovenHelper =
    "Privileged helper ownership could not be verified by signature or signed payload \u2014 kept";
const std::string kUnverifiedJob = "Background service ownership or configuration could not be verified \u2014 kept";
const std::string kBundledJob = "A bundled background service could not be verified \u2014 kept";
const std::string kAppJob = "An application background service could not be verified \u2014 kept";
const std::string kSharedJob = "A background service is shared by other applications \u2014 kept";
const std::string kContainsShared = "Contains shared application resources \u2014 kept";
const std::string kNoJob = "No verifiable launchd service for this privileged helper \u2014 kept";
const std::string kPayloadLink = "Installer payload is a symbolic link \u2014 kept";
const std::string kJobChanged = "A background service changed. Scan again before removing files.";

std::string launchdList(const std::string& label, const std::string& program, const std::string& more = {}) {
    return FakeMac::xmlPropertyList("<key>Label</key><string>" + label + "</string><key>Program</key><string>" +
                                    program + "</string>" + more);
}

// One expected resource of the result: listed, with these fields, for each of its owners.
struct Row {
    std::string label;
    std::string path;
    AppFileKind kind;
    std::set<E> evidence;
    std::set<std::string> owners;
    std::optional<std::string> keep = {};
    std::set<std::string> packages = {};
    std::vector<std::string> jobs = {};  // property list paths of its background services, in order
    std::optional<std::string> allowedRoot = {};  // the parent folder when not given
};

// The optional arguments of one discovery.
struct Call {
    std::optional<std::string> revalidating;
    std::optional<std::string> replacing;
    std::optional<Snapshot> startup;
    bool fullDiskAccess = true;
};

class UninstallDiscovery : public testsupport::InventoryTest {
protected:
    std::string library(const std::string& relative) const { return mac.inHome("Library/" + relative); }
    std::string systemLibrary(const std::string& relative) const { return mac.system("/Library/" + relative); }
    std::string helperRoot() const { return mac.system("/Library/PrivilegedHelperTools"); }

    // A plain bundle whose Info.plist also holds `moreInfo` (dictionary body), and its record.
    InstalledApp installed(const std::string& folder, const std::string& name, const std::string& identifier,
                           const std::string& moreInfo = {}) const {
        const std::string path = rawApp(folder, name,
                                        "<key>CFBundleIdentifier</key><string>" + identifier +
                                            "</string><key>CFBundleExecutable</key><string>" + name + "</string>" +
                                            moreInfo);
        mac.file(path + "/Contents/MacOS/" + name, "#!/bin/sh\n", 0755);
        InstalledApp app;
        app.path = path;
        app.name = name;
        app.bundleID = identifier;
        app.executableName = name;
        return app;
    }

    static std::string privilegedExecutables(const std::map<std::string, std::string>& helpers) {
        std::string body = "<key>SMPrivilegedExecutables</key><dict>";
        for (const auto& [label, requirement] : helpers) {
            body += "<key>" + label + "</key><string>" + requirement + "</string>";
        }
        return body + "</dict>";
    }

    static PackageReceiptRecord package(const std::string& id, std::vector<std::string> paths) {
        return PackageReceiptRecord{id, "/", "/", std::move(paths)};
    }

    // The discovery over the home's real support entries (the system's included).
    Result discover(const std::vector<InstalledApp>& apps, const PackageReceiptSnapshot& receipts = {},
                    const Call& call = {}) const {
        return AppUninstallDiscovery::resources(apps, AppInventory::supportEntries(mac.home(), true), receipts,
                                                mac.home(), call.revalidating, call.replacing,
                                                AppUninstallDiscovery::systemPrivilegedHelperRoot(), call.startup,
                                                call.fullDiskAccess);
    }

    static const AppResource* find(const Result& result, const std::string& owner, const std::string& path) {
        const auto list = result.find(owner);
        if (list == result.end()) return nullptr;
        const auto found = std::find_if(list->second.begin(), list->second.end(),
                                        [&](const AppResource& resource) { return resource.path == path; });
        return found == list->second.end() ? nullptr : &*found;
    }

    static const AppResource& at(const Result& result, const std::string& owner, const std::string& path) {
        if (const AppResource* found = find(result, owner, path)) return *found;
        throw std::runtime_error("no resource " + path + " for " + owner);
    }

    static std::vector<std::string> plistsOf(const std::vector<AppBackgroundService>& jobs) {
        std::vector<std::string> paths;
        for (const auto& job : jobs) paths.push_back(job.plistPath);
        return paths;
    }

    // Each owner's list holds exactly the rows naming that owner, each row once and equal in
    // every list it is in, the list in ascending order of path length (the paths here are ASCII,
    // so bytes are characters).
    static void expectRows(const Result& result, const std::vector<Row>& rows) {
        std::map<std::string, std::set<std::string>> expectedPaths;
        for (const auto& row : rows) {
            for (const auto& owner : row.owners) expectedPaths[owner].insert(row.path);
        }
        std::set<std::string> owners;
        for (const auto& [owner, list] : result) {
            owners.insert(owner);
            std::set<std::string> paths;
            for (std::size_t i = 0; i < list.size(); ++i) {
                EXPECT_TRUE(paths.insert(list[i].path).second) << owner << " lists twice: " << list[i].path;
                if (i > 0) {
                    EXPECT_LE(SafetyGuard::normalize(list[i - 1].path).size(), SafetyGuard::normalize(list[i].path).size())
                        << owner << ": " << list[i - 1].path << " before " << list[i].path;
                }
            }
            EXPECT_EQ(paths, expectedPaths[owner]) << owner;
        }
        std::set<std::string> expectedOwners;
        for (const auto& [owner, paths] : expectedPaths) expectedOwners.insert(owner);
        EXPECT_EQ(owners, expectedOwners);

        for (const auto& row : rows) {
            SCOPED_TRACE(row.label);
            const AppResource* first = nullptr;
            for (const auto& owner : row.owners) {
                const AppResource* resource = find(result, owner, row.path);
                if (!resource) continue;  // reported above
                if (first) {
                    EXPECT_EQ(*resource, *first) << "the same resource in every owner's list";
                    continue;
                }
                first = resource;
                EXPECT_EQ(resource->kind, row.kind);
                EXPECT_EQ(resource->evidence, row.evidence);
                EXPECT_EQ(resource->owners, row.owners);
                EXPECT_EQ(resource->protectionReason, row.keep);
                EXPECT_EQ(resource->packageIDs, row.packages);
                EXPECT_EQ(plistsOf(resource->backgroundServices), row.jobs);
                EXPECT_EQ(resource->allowedRoot, row.allowedRoot.value_or(row.path.substr(0, row.path.rfind('/'))));
                EXPECT_EQ(resource->canonicalPath, SafetyGuard::normalize(row.path));
                EXPECT_EQ(resource->size, 0);
                EXPECT_FALSE(resource->leftoverProof);
                EXPECT_FALSE(resource->resetOwnerPath);
            }
        }
    }

    static std::string outcome(const std::function<void()>& action) {
        try {
            action();
        } catch (const AppActions::ActionError& error) {
            EXPECT_EQ(error.kind(), AppActions::ActionError::Kind::installFailed);
            return error.errorDescription();
        }
        return {};
    }
};

TEST_F(UninstallDiscovery, AnApplicationWithNothingElseHasOnlyItsBundle) {
    const InstalledApp quiet = installed(applications(), "Quiet", "com.example.quiet");
    const auto result = discover({quiet});

    AppResource bundle;
    bundle.path = quiet.path;
    bundle.kind = AppFileKind::binaries;
    bundle.evidence = {E::applicationBundle};
    bundle.owners = {quiet.path};
    bundle.allowedRoot = applications();
    bundle.canonicalPath = SafetyGuard::normalize(quiet.path);
    EXPECT_EQ(result, (Result{{quiet.path, {bundle}}}));
}

// Installer payload inside Library folders that applications own by name: a folder hides what
// it holds for the same owners, and takes on the owners, packages and keep reasons of the rest.
TEST_F(UninstallDiscovery, FoldersCarryWhatTheyContain) {
    const InstalledApp tool = installed(applications(), "Toolsmith", "com.example.toolsmith");
    const InstalledApp editor = installed(applications(), "Editor", "com.example.editor");

    const std::string toolSupport = mac.folder(systemLibrary("Application Support/Toolsmith"));
    const std::string presets = mac.file(toolSupport + "/presets.db", "p");
    const std::string toolCache = mac.folder(systemLibrary("Caches/com.example.toolsmith"));
    const std::string linkedPayload = mac.symlink(presets, toolCache + "/presets-link.db");
    const std::string editorSupport = mac.folder(systemLibrary("Application Support/Editor"));
    const std::string bridge = mac.file(editorSupport + "/bridge.dat", "b");
    const std::string editorPrefs = mac.file(library("Preferences/com.example.editor.plist"), "x");

    // The receipt lists shared folders as well as files: the folders are never offered.
    const PackageReceiptSnapshot receipts{
        {package("com.example.toolsmith.pkg",
                 {"Applications/Toolsmith.app", "Applications/Toolsmith.app/Contents/MacOS/Toolsmith", "Library",
                  "Library/Application Support", "Library/Application Support/Toolsmith",
                  "Library/Application Support/Toolsmith/presets.db", "Library/Caches/com.example.toolsmith",
                  "Library/Caches/com.example.toolsmith/presets-link.db", "Library/Application Support/Editor",
                  "Library/Application Support/Editor/bridge.dat"})},
        {}};
    const auto result = discover({tool, editor}, receipts);

    const std::set<std::string> pkg = {"com.example.toolsmith.pkg"};
    const std::string systemSupport = systemLibrary("Application Support");
    expectRows(result, {
        {"bundle installed by the package", tool.path, AppFileKind::binaries, {E::applicationBundle, E::packageReceipt},
         {tool.path}, {}, pkg},
        {"folder of the same owner: its payload is folded in", toolSupport, AppFileKind::supportingFiles,
         {E::applicationName}, {tool.path}, {}, pkg},
        {"folder holding a kept link of the same owner takes its reason", toolCache, AppFileKind::caches,
         {E::bundleIdentifier}, {tool.path}, kPayloadLink, pkg},
        // Shared now, so kept; what it holds is neither shared nor kept, so it passes no reason on.
        {"another application's folder holding the payload", editorSupport, AppFileKind::supportingFiles,
         {E::applicationName}, {editor.path, tool.path}, {}, pkg},
        {"the payload inside it, listed on its own", bridge, AppFileKind::supportingFiles, {E::packageReceipt},
         {tool.path}, {}, pkg, {}, systemSupport},
        {"editor bundle", editor.path, AppFileKind::binaries, {E::applicationBundle}, {editor.path}},
        {"editor preferences", editorPrefs, AppFileKind::preferences, {E::bundleIdentifier}, {editor.path}},
    });
    // Hidden behind their folders, never listed on their own.
    EXPECT_FALSE(find(result, tool.path, presets));
    EXPECT_FALSE(find(result, tool.path, linkedPayload));
}

// Helpers declared in SMPrivilegedExecutables without a signature that proves them.
TEST_F(UninstallDiscovery, DeclaredPrivilegedHelpersWithoutProof) {
    const std::string requirement = "identifier \"com.example.shared.helper\"";
    const std::string shared = mac.file(helperRoot() + "/com.example.shared.helper", "tool");
    mac.file(helperRoot() + "/com.apple.vendor", "tool");
    const InstalledApp first =
        installed(applications(), "First", "com.example.first",
                  privilegedExecutables({{"com.example.shared.helper", requirement},
                                         {"com.example.missing.helper", requirement},
                                         {"com.apple.vendor", requirement},
                                         // Pass the label rules, but name the folder and its parent.
                                         {".", requirement},
                                         {"..", requirement}}));
    const InstalledApp second = installed(applications(), "Second", "com.example.second",
                                          privilegedExecutables({{"com.example.shared.helper", requirement}}));
    // Not a dictionary of texts: no helpers at all, although one label is installed.
    const InstalledApp third = installed(
        applications(), "Third", "com.example.third",
        "<key>SMPrivilegedExecutables</key><dict><key>com.example.shared.helper</key><string>x</string>"
        "<key>com.example.other</key><integer>1</integer></dict>");
    const InstalledApp fourth =
        installed(applications(), "Fourth", "com.example.fourth",
                  "<key>SMPrivilegedExecutables</key><array><string>com.example.shared.helper</string></array>");

    const auto result = discover({first, second, third, fourth});
    const std::string root = helperRoot();
    expectRows(result, {
        {"one helper declared by two applications", shared, AppFileKind::backgroundServices, {E::helperDeclaration},
         {first.path, second.path}, kUnprovenHelper},
        {"first", first.path, AppFileKind::binaries, {E::applicationBundle}, {first.path}},
        {"second", second.path, AppFileKind::binaries, {E::applicationBundle}, {second.path}},
        {"third", third.path, AppFileKind::binaries, {E::applicationBundle}, {third.path}},
        {"fourth", fourth.path, AppFileKind::binaries, {E::applicationBundle}, {fourth.path}},
    });
    EXPECT_FALSE(at(result, first.path, shared).helperProof);
}

// Launchd property lists in the launch folders that no Library match claims: they count only
// through installer payload or declared helpers.
TEST_F(UninstallDiscovery, LaunchdPropertyListsOfPayloadAndHelpers) {
    const std::string requirement = "identifier \"net.vendor.toold\"";
    const InstalledApp tool = installed(applications(), "Toolsmith", "com.example.toolsmith",
                                        privilegedExecutables({{"net.vendor.toold", requirement}}));
    const std::string unproven = mac.file(helperRoot() + "/net.vendor.toold", "tool");
    const std::string daemonProgram = mac.file(systemLibrary("Application Support/Vendor/vendord"), "d", 0755);
    const std::string daemons = systemLibrary("LaunchDaemons");
    const std::string agents = library("LaunchAgents");

    const std::string runsUnproven =
        mac.file(daemons + "/net.vendor.toold-launcher.plist", launchdList("net.vendor.toold", unproven));
    const std::string runsPayload =
        mac.file(daemons + "/net.vendor.vendord.plist", launchdList("net.vendor.vendord", daemonProgram));
    const std::string listedAgent = mac.file(agents + "/net.vendor.sync.plist",
                                             launchdList("net.vendor.sync", tool.path + "/Contents/MacOS/Toolsmith"));
    const std::string listedUnreadable = mac.file(daemons + "/net.vendor.broken.plist",
                                                  FakeMac::xmlPropertyList("<key>Program</key><string>/bin/true</string>"));
    const std::string unrelated =
        mac.file(daemons + "/org.unrelated.daemon.plist", launchdList("org.unrelated.daemon", "/usr/libexec/unrelated"));

    const PackageReceiptSnapshot receipts{
        {package("net.vendor.pkg",
                 {"Applications/Toolsmith.app/Contents/Info.plist", "Library/Application Support/Vendor/vendord",
                  "Library/LaunchDaemons/net.vendor.broken.plist",
                  "Users/tester/Library/LaunchAgents/net.vendor.sync.plist"})},
        {}};
    const auto result = discover({tool}, receipts);

    const std::string support = systemLibrary("Application Support");
    const std::set<std::string> pkg = {"net.vendor.pkg"};
    expectRows(result, {
        {"bundle: carries the agent whose program is inside it", tool.path, AppFileKind::binaries,
         {E::applicationBundle, E::packageReceipt}, {tool.path}, {}, pkg, {listedAgent}},
        {"unproven helper", unproven, AppFileKind::backgroundServices, {E::helperDeclaration}, {tool.path},
         kUnprovenHelper},
        {"list running the unproven helper: the helper's reason", runsUnproven, AppFileKind::backgroundServices, {},
         {tool.path}, kUnprovenHelper},
        {"installer payload program", daemonProgram, AppFileKind::supportingFiles, {E::packageReceipt}, {tool.path}, {}, pkg,
         {}, support},
        {"list running installer payload, read as a job", runsPayload, AppFileKind::backgroundServices,
         {E::launchdMetadata}, {tool.path}, {}, {}, {runsPayload}},
        {"agent listed by a receipt", listedAgent, AppFileKind::backgroundServices,
         {E::packageReceipt, E::launchdMetadata}, {tool.path}, {}, pkg, {listedAgent}},
        {"listed list that is no job", listedUnreadable, AppFileKind::backgroundServices, {E::packageReceipt},
         {tool.path}, kUnverifiedJob, pkg},
    });
    EXPECT_FALSE(find(result, tool.path, unrelated));

    const AppBackgroundService& daemonJob = at(result, tool.path, runsPayload).backgroundServices.at(0);
    EXPECT_EQ(daemonJob.programPath, daemonProgram);
    EXPECT_EQ(daemonJob.domain, "system");
    EXPECT_TRUE(daemonJob.requiresAdministrator);
    EXPECT_EQ(daemonJob.owners, std::set<std::string>{tool.path});
    EXPECT_FALSE(daemonJob.executableDigest);
    const AppBackgroundService& agentJob = at(result, tool.path, listedAgent).backgroundServices.at(0);
    EXPECT_EQ(agentJob.domain, "gui/" + std::to_string(::getuid()));
    EXPECT_FALSE(agentJob.requiresAdministrator);
    EXPECT_EQ(at(result, tool.path, tool.path).backgroundServices, std::vector<AppBackgroundService>{agentJob});
}

// The keep reasons of a bundle whose jobs cannot all be proven, each application on its own.
TEST_F(UninstallDiscovery, BundleKeepReasonsFromItsJobs) {
    const std::string bundledAgent = "Library/LaunchAgents/com.example.alpha.agent.plist";
    const InstalledApp alpha = installed(applications(), "Alpha", "com.example.alpha");
    mac.file(alpha.path + "/Contents/" + bundledAgent,
             FakeMac::xmlPropertyList("<key>Label</key><string>com.example.alpha.agent</string>"
                                      "<key>BundleProgram</key><string>Contents/MacOS/Alpha</string>"));
    mac.file(alpha.path + "/Contents/Library/LaunchDaemons/broken.plist", FakeMac::xmlPropertyList(""));
    mac.file(alpha.path + "/Contents/Library/LaunchDaemons/notes.txt", "not a job");
    const InstalledApp bravo = installed(applications(), "Bravo", "com.example.bravo");
    const InstalledApp charlie = installed(applications(), "Charlie", "com.example.charlie");
    const InstalledApp delta = installed(applications(), "Delta", "com.example.delta");
    const InstalledApp echo = installed(applications(), "Echo", "com.example.echo");

    // Named after Bravo and running its code, but a label Bravo may not use: no job.
    const std::string bravoAgent = mac.file(
        library("LaunchAgents/com.example.bravo.plist"),
        launchdList("com.apple.bravo", bravo.path + "/Contents/MacOS/Bravo"));
    // Runs Charlie's code and names Delta: shared by both.
    const std::string sharedAgent =
        mac.file(library("LaunchAgents/net.vendor.shared.plist"),
                 launchdList("net.vendor.shared", charlie.path + "/Contents/MacOS/Charlie",
                             "<key>AssociatedBundleIdentifiers</key><array><string>com.example.delta</string></array>"));
    // Echo's own job, running its code: proven.
    const std::string echoAgent = mac.file(library("LaunchAgents/com.example.echo.plist"),
                                           launchdList("com.example.echo", echo.path + "/Contents/MacOS/Echo"));

    const auto result = discover({alpha, bravo, charlie, delta, echo});
    const std::string alphaAgent = alpha.path + "/Contents/" + bundledAgent;
    expectRows(result, {
        {"a bundled list that is no job", alpha.path, AppFileKind::binaries, {E::applicationBundle}, {alpha.path},
         kBundledJob, {}, {alphaAgent}},
        {"an owned list of the bundle's program without a job", bravo.path, AppFileKind::binaries,
         {E::applicationBundle}, {bravo.path}, kAppJob},
        {"that list", bravoAgent, AppFileKind::backgroundServices, {E::bundleIdentifier, E::launchdMetadata},
         {bravo.path}, kUnverifiedJob},
        // Marked as running a shared job, then as the program of a shared job: the later reason stays.
        {"a shared job runs the bundle's program", charlie.path, AppFileKind::binaries, {E::applicationBundle},
         {charlie.path}, kContainsShared, {}, {sharedAgent}},
        {"the shared job", sharedAgent, AppFileKind::backgroundServices, {E::launchdMetadata},
         {charlie.path, delta.path}, {}, {}, {sharedAgent}},
        {"sharing a job that runs another bundle", delta.path, AppFileKind::binaries, {E::applicationBundle},
         {delta.path}},
        {"an own job", echo.path, AppFileKind::binaries, {E::applicationBundle}, {echo.path}, {}, {}, {echoAgent}},
        {"its list", echoAgent, AppFileKind::backgroundServices, {E::bundleIdentifier, E::launchdMetadata},
         {echo.path}, {}, {}, {echoAgent}},
    });
    const auto& alphaJob = at(result, alpha.path, alpha.path).backgroundServices.at(0);
    EXPECT_EQ(alphaJob.programPath, alpha.path + "/Contents/MacOS/Alpha");
    EXPECT_EQ(alphaJob.owners, std::set<std::string>{alpha.path});
    EXPECT_FALSE(alphaJob.requiresAdministrator);
    EXPECT_EQ(at(result, charlie.path, sharedAgent).backgroundServices.at(0).owners,
              (std::set<std::string>{charlie.path, delta.path}));
}

TEST_F(UninstallDiscovery, ReplacedBundlesImagesAndStartupRegistrations) {
    const InstalledApp tool = installed(applications(), "Toolsmith", "com.example.toolsmith");
    const std::string image = mac.file(mac.inHome("Downloads/Toolsmith Installer.dmg"), "image");
    const PackageReceiptSnapshot receipts{
        {package("com.example.toolsmith.pkg", {"Applications/Toolsmith.app/Contents/MacOS/Toolsmith"})}, {}};
    const auto uid = static_cast<std::int64_t>(::getuid());
    Record parent;
    parent.uid = uid;
    parent.uuid = "11111111-1111-1111-1111-111111111111";
    parent.identifier = "2.com.example.toolsmith";
    parent.bundleIdentifier = "com.example.toolsmith";
    parent.url = tool.path;
    parent.kind = Kind::application;
    Record loginItem;
    loginItem.uid = uid;
    loginItem.uuid = "22222222-2222-2222-2222-222222222222";
    loginItem.identifier = "4.com.example.toolsmith.helper";
    loginItem.parentIdentifier = parent.identifier;
    loginItem.bundleIdentifier = "com.example.toolsmith.helper";
    loginItem.url = "Contents/Library/LoginItems/Helper.app";
    loginItem.kind = Kind::loginItem;
    const std::string unproven = "A login helper's ownership or registration changed. Scan again before removing the application.";

    struct Case {
        std::string label;
        Call call;
        std::set<E> bundleEvidence;
        bool image;
        bool startupChecked;
        std::optional<std::string> keep;
    };
    const std::vector<Case> cases = {
        {"everything", {}, {E::applicationBundle, E::packageReceipt}, true, false, {}},
        {"replacing the bundle: no payload at its path", {.replacing = tool.path}, {E::applicationBundle}, true, false, {}},
        {"replacing another bundle", {.replacing = tool.path + "x"}, {E::applicationBundle, E::packageReceipt}, true,
         false, {}},
        {"without Full Disk Access", {.fullDiskAccess = false}, {E::applicationBundle, E::packageReceipt}, false, false,
         {}},
        {"an empty startup inventory", {.startup = Snapshot{}}, {E::applicationBundle, E::packageReceipt}, true, true,
         {}},
        {"a registration that cannot be proven", {.startup = Snapshot{{parent, loginItem}}},
         {E::applicationBundle, E::packageReceipt}, true, true, unproven},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto result = discover({tool}, receipts, c.call);
        const AppResource& bundle = at(result, tool.path, tool.path);
        EXPECT_EQ(bundle.evidence, c.bundleEvidence);
        EXPECT_EQ(bundle.packageIDs.empty(), c.bundleEvidence.count(E::packageReceipt) == 0);
        EXPECT_EQ(bundle.startupInventoryChecked, c.startupChecked);
        EXPECT_TRUE(bundle.loginServices.empty());
        EXPECT_EQ(bundle.protectionReason, c.keep);
        const AppResource* found = find(result, tool.path, image);
        EXPECT_EQ(found != nullptr, c.image);
        if (found) {
            EXPECT_EQ(found->evidence, std::set<E>{E::installerImage});
            EXPECT_EQ(found->kind, AppFileKind::installers);
        }
        EXPECT_EQ(result.at(tool.path).size(), c.image ? 2u : 1u);
    }
}

TEST_F(UninstallDiscovery, ACancelledTaskEndsTheDiscovery) {
    const InstalledApp tool = installed(applications(), "Toolsmith", "com.example.toolsmith");
    std::stop_source stop;
    stop.request_stop();
    concurrency::TaskScope scope(concurrency::TaskContext{stop.get_token(), nullptr});
    EXPECT_THROW(discover({tool}), concurrency::CancellationError);
}

// A bundle's launch folder that exists but cannot be listed ends the discovery with the scan's
// access error; one that does not exist lists as empty. Run in a child that has dropped root.
TEST_F(UninstallDiscovery, AnUnreadableLaunchFolderOfABundleEndsTheDiscovery) {
    ::chmod(mac.root().c_str(), 0755);
    const InstalledApp tool = installed(applications(), "Toolsmith", "com.example.toolsmith");
    const std::string agents = mac.folder(tool.path + "/Contents/Library/LaunchAgents", 0);
    const std::string home = mac.home();
    const std::string root = AppUninstallDiscovery::systemPrivilegedHelperRoot();
    const auto entries = AppInventory::supportEntries(home, true);
    const int status = testsupport::runUnprivileged([&] {
        try {
            AppUninstallDiscovery::resources({tool}, entries, {}, home, {}, {}, root, {}, true);
        } catch (const ScanAccessError& error) {
            return error.kind() == ScanAccessError::Kind::unreadableLocation && error.path() == agents ? 0 : 2;
        } catch (...) {
            return 3;
        }
        return 1;
    });
    EXPECT_EQ(status, 0);
    ::chmod(agents.c_str(), 0755);
    ::rmdir(agents.c_str());
    EXPECT_EQ(discover({tool}).at(tool.path).size(), 1u);
}

TEST_F(UninstallDiscovery, ServicesToStopBeforeARemoval) {
    const std::string bundledAgent = "Library/LaunchAgents/com.example.alpha.agent.plist";
    const InstalledApp alpha = installed(applications(), "Alpha", "com.example.alpha");
    mac.file(alpha.path + "/Contents/" + bundledAgent,
             FakeMac::xmlPropertyList("<key>Label</key><string>com.example.alpha.agent</string>"
                                      "<key>BundleProgram</key><string>Contents/MacOS/Alpha</string>"));
    const std::string alphaAgent = alpha.path + "/Contents/" + bundledAgent;
    const std::string syncAgent = mac.file(library("LaunchAgents/net.vendor.alpha-sync.plist"),
                                           launchdList("net.vendor.alpha-sync", alpha.path + "/Contents/MacOS/Alpha"));
    const std::string alphaSupport = mac.folder(library("Application Support/Alpha"));
    const InstalledApp charlie = installed(applications(), "Charlie", "com.example.charlie");
    const InstalledApp delta = installed(applications(), "Delta", "com.example.delta");
    const std::string sharedAgent =
        mac.file(library("LaunchAgents/net.vendor.shared.plist"),
                 launchdList("net.vendor.shared", charlie.path + "/Contents/MacOS/Charlie",
                             "<key>AssociatedBundleIdentifiers</key><string>com.example.delta</string>"));

    const auto result = discover({alpha, charlie, delta});
    auto itemOf = [&](const InstalledApp& app) {
        CleanItem item;
        item.application = app;
        item.resources = result.at(app.path);
        return item;
    };
    const CleanItem alphaItem = itemOf(alpha);
    auto stop = [](const CleanItem& item, const std::vector<std::string>& paths) {
        return AppUninstallDiscovery::servicesToStop(item, paths);
    };

    struct Case {
        std::string label;
        CleanItem item;
        std::vector<std::string> paths;
        std::vector<std::string> stopped;  // property list paths, in order
        std::string refusal;
    };
    CleanItem noApplication = alphaItem;
    noApplication.application.reset();
    const std::vector<Case> cases = {
        {"nothing runs from the paths", alphaItem, {alphaSupport}, {}, {}},
        // The agent outside the bundle runs the bundle's program: carried by the bundle and by
        // its own list, stopped once.
        {"the bundle alone", alphaItem, {alpha.path}, {alphaAgent, syncAgent}, {}},
        {"the bundle through another spelling", alphaItem, {alpha.path + "/"}, {alphaAgent, syncAgent}, {}},
        {"a list by its path", alphaItem, {syncAgent}, {syncAgent}, {}},
        {"a program inside the bundle", alphaItem, {alpha.path + "/Contents/MacOS/Alpha"}, {alphaAgent, syncAgent}, {}},
        {"a folder beside the bundle whose name it starts", alphaItem, {alpha.path + "x"}, {}, {}},
        {"the shared job's program", itemOf(charlie), {charlie.path}, {}, kSharedJob},
        {"the shared job's list, by its other owner", itemOf(delta), {sharedAgent}, {}, kSharedJob},
        {"an item without an application", noApplication, {syncAgent}, {}, kSharedJob},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<AppBackgroundService> stopped;
        EXPECT_EQ(outcome([&] { stopped = stop(c.item, c.paths); }), c.refusal);
        EXPECT_EQ(plistsOf(stopped), c.stopped);
    }

    // A list that changed since the scan refuses the removal that would stop it, and only that.
    mac.file(syncAgent, launchdList("net.vendor.alpha-sync", alpha.path + "/Contents/MacOS/Alpha",
                                    "<key>RunAtLoad</key><true/>"));
    EXPECT_EQ(outcome([&] { stop(alphaItem, {alpha.path}); }), kJobChanged);
    EXPECT_EQ(outcome([&] { EXPECT_TRUE(stop(alphaItem, {alphaSupport}).empty()); }), "");
}

}  // namespace
}  // namespace sorvanto
