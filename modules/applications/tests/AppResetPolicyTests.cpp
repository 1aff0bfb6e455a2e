// What a reset of an application removes: the reset form of an uninstall item found on a
// Mac-shaped tree, the cache folders a reset finds inside containers and Electron support
// folders, the applications whose caches are left to the special-cache rows, and the check a
// reset run makes of its selection.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/AppActionError.h"
#include "model/FileWalker.h"
#include "model/SafetyGuard.h"
#include "modules/applications/AppInventory.h"
#include "modules/applications/AppResetPolicy.h"
#include "modules/applications/AppUninstallDiscovery.h"
#include "modules/applications/LibrarySupportEntries.h"
#include "modules/applications/tests/InventoryFixture.h"
#include "platform/PathText.h"

namespace sorvanto {
namespace {

using testsupport::FakeMac;
using E = AppOwnershipEvidence;
using K = AppFileKind;
using D = AppResetDataKind;
using Paths = std::vector<std::string>;

const std::string kResetRefusal =
    "A reset can remove application data only. The application, helpers and startup registrations are kept.";
constexpr AppResetOptions kPreserveAll{true, true, true};
constexpr AppResetOptions kPreserveNothing{false, false, false};

std::string launchdJob(const std::string& label, const std::string& program) {
    return FakeMac::xmlPropertyList("<key>Label</key><string>" + label + "</string><key>Program</key><string>" +
                                    program + "</string>");
}

Paths pathsOf(const std::vector<AppResource>& resources) {
    Paths paths;
    for (const auto& resource : resources) paths.push_back(resource.path);
    return paths;
}

Paths sorted(Paths paths) {
    std::sort(paths.begin(), paths.end());
    return paths;
}

const AppResource* find(const std::vector<AppResource>& resources, const std::string& path) {
    const auto found = std::find_if(resources.begin(), resources.end(),
                                    [&](const AppResource& resource) { return resource.path == path; });
    return found == resources.end() ? nullptr : &*found;
}

// The reset refusal's text, or "" when the selection passes.
std::string refusal(const CleanItem& item) {
    try {
        AppResetPolicy::validateSelection(item);
    } catch (const AppActions::ActionError& error) {
        EXPECT_EQ(error.kind(), AppActions::ActionError::Kind::installFailed);
        return error.errorDescription();
    }
    return {};
}

class ResetPolicy : public testsupport::InventoryTest {
protected:
    std::string library(const std::string& relative) const { return mac.inHome("Library/" + relative); }

    // A plain bundle in `folder` and its record.
    InstalledApp installed(const std::string& folder, const std::string& name, const std::string& identifier) const {
        const std::string path = rawApp(folder, name,
                                        "<key>CFBundleIdentifier</key><string>" + identifier +
                                            "</string><key>CFBundleExecutable</key><string>" + name + "</string>");
        mac.file(path + "/Contents/MacOS/" + name, "#!/bin/sh\n", 0755);
        InstalledApp app;
        app.path = path;
        app.name = name;
        app.bundleID = identifier;
        app.executableName = name;
        return app;
    }

    // The uninstall item the Applications module makes of what the discovery found for `app`.
    CleanItem uninstallItem(const InstalledApp& app, const PackageReceiptSnapshot& receipts = {}) const {
        const auto found = AppUninstallDiscovery::resources(
            {app}, AppInventory::supportEntries(mac.home(), true), receipts, mac.home(), {}, {},
            AppUninstallDiscovery::systemPrivilegedHelperRoot(), {}, true);
        CleanItem item;
        item.id = "uninstall:" + app.bundleID;
        item.name = app.name;
        item.action = ItemActions::Custom{"uninstall"};
        item.tags = {"uninstall", "applications"};
        item.application = app;
        item.resources = found.at(app.path);
        item = item.withDefaultSelection();
        item.selectedByDefault = true;
        return item;
    }

    // A resource of `owners` as the discovery makes one.
    static AppResource resource(const std::string& path, AppFileKind kind, std::set<std::string> owners) {
        AppResource r;
        r.path = path;
        r.kind = kind;
        r.evidence = {E::bundleIdentifier};
        r.owners = std::move(owners);
        r.allowedRoot = platform::PathText::deletingLastComponent(path);
        r.canonicalPath = SafetyGuard::normalize(path);
        return r;
    }
};

// ---- The reset form of an uninstall item ----

// An Electron application with data in every Library folder a reset knows, a launch agent, a
// crash report and an installer image: the reset offers its data and the cache folders inside
// its container and support folder, and chooses what each option set removes.
TEST_F(ResetPolicy, ResetFormOfAnApplicationFoundOnAMac) {
    InstalledApp studio = installed(applications(), "Studio", "com.example.studio");
    studio.isElectron = true;

    const std::string container = mac.folder(library("Containers/com.example.studio"));
    const std::string containerCaches = mac.folder(container + "/Data/Library/Caches");
    const std::string webCache = mac.folder(containerCaches + "/WebKit");
    mac.fileOfSize(webCache + "/blob", 16384);
    const std::string urlCache = mac.fileOfSize(containerCaches + "/fsCachedData", 4096);
    mac.symlink(mac.folder(mac.inHome("Documents")), containerCaches + "/documents");
    mac.file(containerCaches + "/.DS_Store", "x");
    const std::string containerGpu = mac.folder(container + "/Data/Library/Application Support/Studio/GPUCache");

    const std::string caches = mac.folder(library("Caches/com.example.studio"));
    const std::string preferences = mac.file(library("Preferences/com.example.studio.plist"), "p");
    const std::string byHost = mac.file(library("Preferences/ByHost/com.example.studio.0A1B2C3D.plist"), "p");
    const std::string support = mac.folder(library("Application Support/Studio"));
    const std::string supportCache = mac.folder(support + "/Cache");
    const std::string codeCache = mac.folder(support + "/Code Cache");
    mac.symlink(caches, support + "/DawnCache");  // a link is never derived
    const std::string logs = mac.folder(library("Logs/Studio"));
    const std::string savedState = mac.folder(library("Saved Application State/com.example.studio.savedState"));
    const std::string httpStorage = mac.folder(library("HTTPStorages/com.example.studio"));
    const std::string webData = mac.folder(library("WebKit/com.example.studio"));
    const std::string cookies = mac.file(library("Cookies/com.example.studio.binarycookies"), "c");
    const std::string agent = mac.file(library("LaunchAgents/net.vendor.studio-sync.plist"),
                                       launchdJob("net.vendor.studio-sync", studio.path + "/Contents/MacOS/Studio"));
    const std::string report = mac.file(library("Logs/DiagnosticReports/Studio-2024-05-01-101010.ips"), "{}");
    const std::string image = mac.file(mac.inHome("Downloads/Studio Installer.dmg"), "image");

    const CleanItem uninstall = uninstallItem(studio);
    // What the discovery found, data or not.
    const std::map<std::string, std::optional<D>> kinds = {
        {studio.path, std::nullopt},
        {agent, std::nullopt},
        {image, std::nullopt},
        {container, D::personalData},
        {caches, D::caches},
        {preferences, D::preferences},
        {byHost, D::preferences},
        {support, D::supportData},
        {logs, D::supportData},
        {savedState, D::personalData},
        {httpStorage, D::personalData},
        {webData, D::personalData},
        {cookies, D::personalData},
        {report, D::caches},
    };
    ASSERT_EQ(sorted(pathsOf(uninstall.resources)), sorted([&] {
                  Paths all;
                  for (const auto& [path, kind] : kinds) all.push_back(path);
                  return all;
              }()));
    Paths data;  // in the uninstall item's order
    for (const auto& resource : uninstall.resources) {
        EXPECT_EQ(resource.resetDataKind(), kinds.at(resource.path)) << resource.path;
        if (kinds.at(resource.path)) data.push_back(resource.path);
    }

    const CleanItem reset = AppResetPolicy::item(uninstall, kPreserveAll, mac.home(), {});
    EXPECT_EQ(reset.id, uninstall.id);
    EXPECT_EQ(reset.name, uninstall.name);
    EXPECT_EQ(reset.application, uninstall.application);
    EXPECT_EQ(reset.action, ItemAction(ItemActions::Custom{"reset"}));
    EXPECT_EQ(reset.tags, (std::set<std::string>{"reset", "applications"}));
    EXPECT_FALSE(reset.selectedByDefault);
    EXPECT_EQ(reset.resetPolicyOptions, kPreserveAll);

    // The data of the uninstall item in its order, then the derived cache folders: the support
    // folder's (before the container's, as the support folder comes first), then every entry of
    // the container's cache folder but the link, in listing order, then the Electron folder
    // inside the container.
    const Paths resources = pathsOf(reset.resources);
    ASSERT_EQ(resources.size(), data.size() + 5);
    EXPECT_EQ(Paths(resources.begin(), resources.begin() + static_cast<std::ptrdiff_t>(data.size())), data);
    const auto derived = resources.begin() + static_cast<std::ptrdiff_t>(data.size());
    EXPECT_EQ(Paths(derived, derived + 2), (Paths{supportCache, codeCache}));
    EXPECT_EQ(sorted(Paths(resources.end() - 3, resources.end() - 1)), sorted({webCache, urlCache}));
    EXPECT_EQ(resources.back(), containerGpu);
    for (const auto& resource : reset.resources) {
        if (!resource.resetOwnerPath) continue;
        SCOPED_TRACE(resource.path);
        const std::string owner = resource.path.starts_with(support + "/") ? support : container;
        const AppResource& from = *find(uninstall.resources, owner);
        EXPECT_EQ(*resource.resetOwnerPath, owner);
        EXPECT_EQ(resource.kind, K::caches);
        EXPECT_EQ(resource.size, FileWalker::allocatedSize(resource.path));
        EXPECT_EQ(resource.owners, from.owners);
        EXPECT_EQ(resource.evidence, from.evidence);
        EXPECT_EQ(resource.allowedRoot, from.allowedRoot);
        EXPECT_FALSE(resource.protectionReason);
    }
    EXPECT_GE(find(reset.resources, webCache)->size, 16384);

    // The paths each option set removes, in the order of the resources; what lies inside a
    // chosen folder goes with it.
    struct Case {
        const char* label;
        AppResetOptions options;
        std::set<std::string> paths;
    };
    const std::set<std::string> cachesOnly = {caches,   report,   supportCache, codeCache,
                                              webCache, urlCache, containerGpu};
    const std::set<std::string> personal = {container, savedState, httpStorage, webData, cookies};
    auto plus = [](std::set<std::string> a, const std::set<std::string>& b) {
        a.insert(b.begin(), b.end());
        return a;
    };
    auto minus = [](std::set<std::string> a, const std::set<std::string>& b) {
        for (const auto& path : b) a.erase(path);
        return a;
    };
    const Case cases[] = {
        {"everything preserved: caches only", kPreserveAll, cachesOnly},
        {"preferences cleared", {true, true, false}, plus(cachesOnly, {preferences, byHost})},
        {"support data cleared while personal data is preserved", {true, false, true}, cachesOnly},
        {"personal data cleared: the container takes its caches along",
         {false, true, true},
         minus(plus(cachesOnly, personal), {webCache, urlCache, containerGpu})},
        {"nothing preserved", kPreserveNothing,
         minus(plus(plus(cachesOnly, personal), {preferences, byHost, support, logs}),
               {webCache, urlCache, containerGpu, supportCache, codeCache})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const CleanItem made = AppResetPolicy::item(uninstall, c.options, mac.home(), {});
        Paths expected;
        std::int64_t size = 0;
        for (const auto& resource : made.resources) {
            if (!c.paths.count(resource.path)) continue;
            expected.push_back(resource.path);
            size += resource.size;
        }
        EXPECT_EQ(made.paths, expected);
        EXPECT_EQ(made.size, size);
        EXPECT_EQ(refusal(made), "");
        // Made again from the reset form, with other options, it is the same as made from the
        // uninstall item: derived folders are derived afresh, not twice.
        EXPECT_EQ(AppResetPolicy::item(AppResetPolicy::item(uninstall, kPreserveAll, mac.home(), {}), c.options,
                                       mac.home(), {}),
                  made);
    }

    // The uninstall selection itself, bundle and agent included, is not a reset's.
    CleanItem asReset = uninstall;
    asReset.resetPolicyOptions = kPreserveNothing;
    EXPECT_EQ(refusal(asReset), kResetRefusal);
}

// ---- Cache folders a reset derives ----

TEST_F(ResetPolicy, CacheFoldersDerivedInsideContainersAndSupportFolders) {
    const InstalledApp editor = installed(applications(), "Editor", "com.example.editor");
    const InstalledApp other = installed(applications(), "Other", "com.example.other");
    const std::set<std::string> alone = {editor.path};

    // A container with a file, a folder and a link in its cache folder.
    const std::string plain = mac.folder(library("Containers/com.example.plain"));
    const std::string plainFile = mac.file(plain + "/Data/Library/Caches/b.db", "b");
    const std::string plainFolder = mac.folder(plain + "/Data/Library/Caches/a");
    mac.symlink(plainFolder, plain + "/Data/Library/Caches/c");
    // Containers whose cache folder cannot be taken as it is.
    const std::string elsewhere = mac.folder(mac.inHome("Elsewhere"));
    mac.folder(elsewhere + "/Library/Caches/x");
    const std::string cachesLink = mac.folder(library("Containers/com.example.cacheslink"));
    mac.folder(cachesLink + "/Data/Library");
    mac.symlink(elsewhere + "/Library/Caches", cachesLink + "/Data/Library/Caches");
    const std::string dataLink = mac.folder(library("Containers/com.example.datalink"));
    mac.symlink(elsewhere, dataLink + "/Data");
    const std::string cachesFile = mac.folder(library("Containers/com.example.cachesfile"));
    mac.file(cachesFile + "/Data/Library/Caches", "not a folder");
    // An Electron application's folders in a container, with folders that odd names would reach.
    const std::string electron = mac.folder(library("Containers/com.example.electron"));
    const std::string electronSupport = electron + "/Data/Library/Application Support";
    const std::string namedCache = mac.folder(electronSupport + "/Editor/Cache");
    const std::string namedGpu = mac.folder(electronSupport + "/Editor/GPUCache");
    mac.folder(electronSupport + "/Cache");
    mac.folder(electron + "/Data/Library/Cache");
    // A support folder with all four Electron cache folders, and other support folders.
    const std::string support = mac.folder(library("Application Support/Editor"));
    Paths electronFolders;
    for (const char* name : {"Cache", "Code Cache", "GPUCache", "DawnCache"}) {
        electronFolders.push_back(mac.folder(support + "/" + name));
    }
    const std::string shared = mac.folder(library("Application Support/Shared"));
    mac.folder(shared + "/Cache");
    const std::string group = mac.folder(library("Group Containers/TEAM.com.example"));
    mac.folder(group + "/Data/Library/Caches/x");

    auto ignoring = [](Paths paths) { return IgnoreList{std::move(paths)}; };
    struct Case {
        const char* label;
        AppResource owner;
        bool isElectron = false;
        std::string name = "Editor";
        IgnoreList ignore = {};
        Paths derived = {};
        bool anyOrder = false;  // entries of a folder come in listing order
    };
    AppResource sharedSupport = resource(shared, K::supportingFiles, {editor.path, other.path});
    AppResource keptSupport = resource(support, K::supportingFiles, alone);
    keptSupport.protectionReason = "Contains shared application resources \u2014 kept";
    const Case cases[] = {
        {"every entry of the container's cache folder but links",
         resource(plain, K::container, alone),
         false,
         "Editor",
         {},
         {plainFile, plainFolder},
         true},
        {"a cache folder that is a link", resource(cachesLink, K::container, alone)},
        {"a cache folder reached through a link out of the container", resource(dataLink, K::container, alone)},
        {"a cache folder that is a file", resource(cachesFile, K::container, alone)},
        {"an ignored cache folder", resource(plain, K::container, alone), false, "Editor",
         ignoring({plain + "/Data/Library/Caches"})},
        // The guard refuses a folder that holds an ignored path, so none of its entries is derived.
        {"an ignored entry", resource(plain, K::container, alone), false, "Editor", ignoring({plainFile})},
        {"Electron folders in the container, named after the application",
         resource(electron, K::container, alone),
         true,
         "Editor",
         {},
         {namedCache, namedGpu}},
        {"not an Electron application", resource(electron, K::container, alone)},
        {"an empty name would name the container's support folder", resource(electron, K::container, alone), true, ""},
        {"a name that steps out", resource(electron, K::container, alone), true, ".."},
        {"a name that stays", resource(electron, K::container, alone), true, "."},
        {"a name with a slash", resource(electron, K::container, alone), true, "Editor/.."},
        {"the four Electron folders of a support folder, in order",
         resource(support, K::supportingFiles, alone),
         true,
         "Editor",
         {},
         electronFolders},
        {"an ignored Electron folder",
         resource(support, K::supportingFiles, alone),
         true,
         "Editor",
         ignoring({electronFolders[2]}),
         {electronFolders[0], electronFolders[1], electronFolders[3]}},
        {"support folder of a non-Electron application", resource(support, K::supportingFiles, alone)},
        {"a shared folder", sharedSupport, true},
        {"a kept folder", keptSupport, true},
        {"another application's folder", resource(support, K::supportingFiles, {other.path}), true},
        {"a group container", resource(group, K::container, alone), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        InstalledApp app = editor;
        app.isElectron = c.isElectron;
        app.name = c.name;
        const auto result = AppResetPolicy::resources({c.owner}, app, mac.home(), c.ignore);
        ASSERT_FALSE(result.empty());
        EXPECT_EQ(result.front(), c.owner);
        const Paths derived = pathsOf({result.begin() + 1, result.end()});
        EXPECT_EQ(c.anyOrder ? sorted(derived) : derived, c.anyOrder ? sorted(c.derived) : c.derived);
    }

    // A derived folder copies what proves its owner, and is measured.
    AppResource owner = resource(plain, K::container, alone);
    owner.evidence = {E::containerMetadata, E::bundleIdentifier};
    owner.packageIDs = {"com.example.pkg"};
    owner.allowedRoot = library("Containers");
    mac.fileOfSize(plainFolder + "/blob", 8192);
    const auto result = AppResetPolicy::resources({owner}, editor, mac.home(), {});
    AppResource expected;
    expected.path = plainFolder;
    expected.kind = K::caches;
    expected.size = FileWalker::allocatedSize(plainFolder);
    expected.evidence = owner.evidence;
    expected.owners = alone;
    expected.allowedRoot = owner.allowedRoot;
    expected.packageIDs = owner.packageIDs;
    expected.canonicalPath = SafetyGuard::normalize(plainFolder);
    expected.resetOwnerPath = plain;
    ASSERT_TRUE(find(result, plainFolder));
    EXPECT_EQ(*find(result, plainFolder), expected);
    EXPECT_GE(expected.size, 8192);

    // A folder that is already a resource is not derived again, and derived folders of an
    // earlier call (one of them gone since) are dropped and derived afresh.
    AppResource listed = resource(plainFile, K::caches, alone);
    AppResource stale = resource(plain + "/Data/Library/Caches/gone", K::caches, alone);
    stale.resetOwnerPath = plain;
    const auto again = AppResetPolicy::resources({owner, listed, stale}, editor, mac.home(), {});
    EXPECT_EQ(pathsOf(again), (Paths{plain, plainFile, plainFolder}));
    EXPECT_EQ(AppResetPolicy::resources(again, editor, mac.home(), {}), again);
}

// Applications whose caches the special-cache rows clear: a reset offers none of their caches
// and derives nothing, whatever the case of the identifier.
TEST_F(ResetPolicy, DelegatedApplicationsKeepTheirCaches) {
    const std::set<std::string> identifiers = {"com.spotify.client",   "COM.GETDROPBOX.DROPBOX",
                                               "com.apple.AppStore",   "com.apple.appstoreagent",
                                               "com.apple.storeagent", "com.apple.commerce"};
    for (const auto& identifier : identifiers) {
        SCOPED_TRACE(identifier);
        InstalledApp app;
        app.path = applications() + "/" + identifier + ".app";
        app.name = "Player";
        app.bundleID = identifier;
        app.isElectron = true;
        const std::set<std::string> alone = {app.path};
        const std::string support = mac.folder(library("Application Support/" + identifier));
        mac.folder(support + "/Cache");
        const std::string container = mac.folder(library("Containers/" + identifier));
        mac.folder(container + "/Data/Library/Caches/x");
        const std::vector<AppResource> base = {
            resource(app.path, K::binaries, alone),
            resource(library("Caches/" + identifier), K::caches, alone),
            resource(library("Logs/DiagnosticReports/Player.ips"), K::crashReports, alone),
            resource(library("Preferences/" + identifier + ".plist"), K::preferences, alone),
            resource(support, K::supportingFiles, alone),
            resource(container, K::container, alone),
        };
        EXPECT_EQ(pathsOf(AppResetPolicy::resources(base, app, mac.home(), {})),
                  (Paths{app.path, base[3].path, support, container}));

        CleanItem uninstall;
        uninstall.application = app;
        uninstall.resources = base;
        EXPECT_EQ(AppResetPolicy::item(uninstall, kPreserveAll, mac.home(), {}).paths, Paths{});
    }
    // A name that only resembles one is not delegated.
    InstalledApp lookalike;
    lookalike.path = applications() + "/Lookalike.app";
    lookalike.bundleID = "com.spotify.client.helper";
    const AppResource cache = resource(library("Caches/com.spotify.client.helper"), K::caches, {lookalike.path});
    EXPECT_EQ(AppResetPolicy::resources({cache}, lookalike, mac.home(), {}), std::vector<AppResource>{cache});
}

// ---- Data that holds the application or its helpers ----

// Folders of the same owner hide what they hold from the resource list: a support folder that
// holds the application bundle, or a program that one of its jobs runs, reads as support data
// although removing it would remove the application or a helper a reset keeps.
TEST_F(ResetPolicy, DataThatHoldsTheApplicationOrAHelperIsKept) {
    // An application installed inside its own support folder.
    const std::string studioSupport = mac.folder(library("Application Support/Studio"));
    InstalledApp studio = installed(studioSupport, "Studio", "com.example.studio");
    studio.isElectron = true;
    mac.folder(studioSupport + "/Cache");
    const std::string studioPrefs = mac.file(library("Preferences/com.example.studio.plist"), "p");

    const CleanItem studioUninstall = uninstallItem(studio);
    ASSERT_EQ(sorted(pathsOf(studioUninstall.resources)), sorted({studioSupport, studioPrefs}))
        << "the bundle is folded into its support folder";
    const CleanItem studioReset = AppResetPolicy::item(studioUninstall, kPreserveNothing, mac.home(), {});
    EXPECT_EQ(studioReset.paths, Paths{studioPrefs});
    ASSERT_TRUE(find(studioReset.resources, studioSupport));
    EXPECT_EQ(find(studioReset.resources, studioSupport)->protectionReason, AppResetPolicy::holdsApplicationReason());
    EXPECT_EQ(pathsOf(studioReset.resources), sorted({studioSupport, studioPrefs})) << "nothing derived inside it";

    // An application whose installer put a daemon's program in the system support folder named
    // after it.
    const InstalledApp vendor = installed(applications(), "Vendor", "com.example.vendor");
    const std::string vendorSupport = mac.folder(mac.system("/Library/Application Support/Vendor"));
    const std::string program = mac.file(vendorSupport + "/vendord", "d", 0755);
    const std::string vendorCaches = mac.folder(library("Caches/com.example.vendor"));
    const std::string daemon = mac.file(mac.system("/Library/LaunchDaemons/com.example.vendor.daemon.plist"),
                                        launchdJob("com.example.vendor.daemon", program));
    const PackageReceiptSnapshot receipts{
        {PackageReceiptRecord{
            "com.example.vendor.pkg",
            "/",
            "/",
            {"Applications/Vendor.app/Contents/MacOS/Vendor", "Library/Application Support/Vendor/vendord",
             "Library/LaunchDaemons/com.example.vendor.daemon.plist"}}},
        {}};
    const CleanItem vendorUninstall = uninstallItem(vendor, receipts);
    ASSERT_TRUE(find(vendorUninstall.resources, daemon));
    ASSERT_EQ(find(vendorUninstall.resources, daemon)->backgroundServices.size(), 1u);
    ASSERT_EQ(find(vendorUninstall.resources, daemon)->backgroundServices[0].programPath, program);
    ASSERT_TRUE(find(vendorUninstall.resources, vendorSupport));
    ASSERT_FALSE(find(vendorUninstall.resources, program)) << "the program is folded into its folder";

    const CleanItem vendorReset = AppResetPolicy::item(vendorUninstall, kPreserveNothing, mac.home(), {});
    EXPECT_EQ(vendorReset.paths, Paths{vendorCaches});
    EXPECT_EQ(find(vendorReset.resources, vendorSupport)->protectionReason, AppResetPolicy::holdsApplicationReason());

    // A shared folder around the application goes on saying that it is shared.
    const AppResource sharedAround =
        resource(studioSupport, K::supportingFiles, {studio.path, "/Applications/Other.app"});
    EXPECT_EQ(AppResetPolicy::resources({sharedAround}, studio, mac.home(), {}).front().explanation(),
              "Shared by multiple applications \u2014 kept");

    // A selection that names such a folder anyway is refused.
    for (CleanItem selection : {studioReset, vendorReset}) {
        selection.paths = pathsOf(selection.resources);
        EXPECT_EQ(refusal(selection), kResetRefusal) << selection.name;
    }
}

// ---- The check before a reset run ----

TEST_F(ResetPolicy, SelectionsAResetRefuses) {
    // An application kept inside a folder of its own, which a hand-made item lists as data.
    const std::string around = library("Application Support/Editor Suite");
    InstalledApp editor;
    editor.path = around + "/Editor.app";
    editor.name = "Editor";
    editor.bundleID = "com.example.editor";
    const std::string appPath = editor.path;
    const std::set<std::string> alone = {appPath};
    const std::string cache = library("Caches/com.example.editor");
    const std::string prefs = library("Preferences/com.example.editor.plist");
    const std::string support = library("Application Support/Editor");
    const std::string container = library("Containers/com.example.editor");
    const std::string agent = library("LaunchAgents/com.example.editor.agent.plist");
    const std::string sharedSupport = library("Application Support/Shared");
    const std::string kept = library("Caches/com.example.editor.kept");
    const std::string othersCache = library("Caches/com.example.other");
    const std::string inside = appPath + "/Contents/Resources/Caches/data";

    AppResource keptCache = resource(kept, K::caches, alone);
    keptCache.protectionReason = "Installer payload is a symbolic link \u2014 kept";
    CleanItem reset;
    reset.application = editor;
    reset.resetPolicyOptions = kPreserveNothing;
    reset.resources = {
        resource(appPath, K::binaries, alone),
        resource(cache, K::caches, alone),
        resource(prefs, K::preferences, alone),
        resource(support, K::supportingFiles, alone),
        resource(container, K::container, alone),
        resource(agent, K::backgroundServices, alone),
        resource(sharedSupport, K::supportingFiles, {appPath, "/Applications/Other.app"}),
        keptCache,
        resource(othersCache, K::caches, {"/Applications/Other.app"}),
        // Listed without a keep reason, as a hand-made item could be.
        resource(around, K::supportingFiles, alone),
        resource(inside, K::caches, alone),
    };
    reset.resources.front().evidence = {E::applicationBundle};

    struct Case {
        const char* label;
        Paths paths;
        std::optional<AppResetOptions> options = kPreserveNothing;
        bool withApplication = true;
        bool refused = true;
    };
    const Case cases[] = {
        {"all data under no preserve option", {cache, prefs, support, container}, kPreserveNothing, true, false},
        {"no paths", {}, std::nullopt, true, false},
        {"caches with everything preserved", {cache}, kPreserveAll, true, false},
        {"no application", {cache}, kPreserveNothing, false},
        {"the application", {appPath}},
        {"the application in another spelling", {appPath + "/"}},
        {"inside the application", {inside}},
        {"a folder around the application", {around}},
        {"a path no resource has", {library("Caches/com.example.unlisted")}},
        {"a job's property list", {agent}},
        {"a shared folder", {sharedSupport}},
        {"a kept file", {kept}},
        {"another application's file", {othersCache}},
        {"an allowed path, then a refused one", {cache, agent}},
        {"no reset options", {cache}, std::nullopt},
        {"preferences while preserved", {prefs}, AppResetOptions{false, false, true}},
        {"personal data while preserved", {container}, AppResetOptions{true, false, false}},
        {"support data while personal data is preserved", {support}, AppResetOptions{true, false, false}},
        {"support data while preserved", {support}, AppResetOptions{false, true, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        CleanItem item = reset;
        item.paths = c.paths;
        item.resetPolicyOptions = c.options;
        if (!c.withApplication) item.application.reset();
        EXPECT_EQ(refusal(item), c.refused ? kResetRefusal : "");
    }

    // The first resource with a path is the one judged.
    CleanItem twice = reset;
    twice.resources.insert(twice.resources.begin(), resource(cache, K::caches, {appPath, "/Applications/Other.app"}));
    twice.paths = {cache};
    EXPECT_EQ(refusal(twice), kResetRefusal);
}

}  // namespace
}  // namespace sorvanto
