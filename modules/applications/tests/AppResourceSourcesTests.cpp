/*
 * Builds fake Mac folder trees and checks what the AppResourceSources finders return for them:
 * embedded plug-ins, installed plug-in copies, crash reports, privileged helpers and installer
 * images. A typical test writes its fixtures to disk, describes the installed applications as
 * in-memory records, calls one finder, and compares paths, owners, evidence, allowed root and keep
 * reason. Tables hold near misses beside the matches, and a final size check shows that nothing
 * else was reported. Report names are compared with ICU regular expressions, write permissions are
 * tested in an unprivileged child, and a derived fixture adds signed bundles where the build tools
 * exist.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <map>
#include <memory>

#include "model/CodeSignature.h"
#include "model/SafetyGuard.h"
#include "modules/applications/AppResourceSources.h"
#include "modules/applications/tests/InventoryFixture.h"
#include "permissions/ProtectedLocations.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TestSigner.h"

namespace sorvanto {
namespace {

using testsupport::FakeMac;

// These reasons are compared as whole strings, dash included, so rewording one in the finders must
// be matched here.
const std::string kLinkKept = "Symbolic link \u2014 kept";
const std::string kAdminKept = "Removing it needs administrator rights \u2014 kept";
const std::string kHelperKept = "The helper is not signed by the application's developer \u2014 kept";

class ResourceSources : public testsupport::InventoryTest {
protected:
    // Fills in the application entry alone and touches no disk. Several tests therefore pass paths
    // where no bundle exists; the finders that look inside the application need a real one from
    // mac.app or signedBundle.
    static InstalledApp record(const std::string& path, const std::string& name, const std::string& bundleID = {},
                               const std::optional<std::string>& executable = std::nullopt, bool appleSystem = false) {
        InstalledApp app;
        app.path = path;
        app.name = name;
        app.bundleID = bundleID;
        app.executableName = executable;
        app.isAppleSystemApp = appleSystem;
        return app;
    }

    // A bundle folder whose Info.plist names `identifier` (no identifier when empty).
    std::string bundle(const std::string& path, const std::string& identifier = {}) const {
        const std::string body =
            identifier.empty() ? std::string() : "<key>CFBundleIdentifier</key><string>" + identifier + "</string>";
        mac.file(path + "/Contents/Info.plist", FakeMac::xmlPropertyList(body));
        return path;
    }

    // emplace keeps the first entry for a path and ignores later ones, so two resources with one
    // path give a map of 1 against a list of 2 and the check fails. It is an EXPECT because a
    // gtest ASSERT cannot be used in a function that returns a value.
    static std::map<std::string, AppResource> byPath(const std::vector<AppResource>& resources) {
        std::map<std::string, AppResource> map;
        for (const auto& resource : resources) map.emplace(resource.path, resource);
        EXPECT_EQ(map.size(), resources.size()) << "one resource per path";
        return map;
    }

    // What every finder leaves empty, and the canonical path it takes.
    static void expectPlain(const AppResource& resource) {
        EXPECT_EQ(resource.size, 0);
        // This must hold for links as well: the aliased plug-in in PluginCopies is checked here
        // with its link path.
        EXPECT_EQ(resource.canonicalPath, SafetyGuard::normalize(resource.path));
        EXPECT_TRUE(resource.packageIDs.empty());
        EXPECT_TRUE(resource.backgroundServices.empty());
        EXPECT_FALSE(resource.helperProof);
        EXPECT_TRUE(resource.loginServices.empty());
        EXPECT_TRUE(resource.bundledLoginHelpers.empty());
        EXPECT_FALSE(resource.startupInventoryChecked);
        EXPECT_FALSE(resource.leftoverProof);
        EXPECT_FALSE(resource.resetOwnerPath);
    }
};

// Fixes the order of the search roots as well as their number. The positions sampled fit a pairing
// of home folder first, system folder second: 0 and 12 lie in the home, 1, 17 and 27 under the
// system root.
TEST_F(ResourceSources, RootsInTheirOrderUnderTheSystemRoot) {
    const std::string home = mac.home();
    const auto plugins = AppResourceSources::pluginRoots(home);
    // Fatal on a mismatch, because the lines below index up to 27 without a bounds check.
    ASSERT_EQ(plugins.size(), 28u);
    EXPECT_EQ(plugins[0], home + "/Library/Internet Plug-Ins");
    EXPECT_EQ(plugins[1], mac.system("/Library/Internet Plug-Ins"));
    EXPECT_EQ(plugins[12], home + "/Library/iTunes/iTunes Plug-ins");
    EXPECT_EQ(plugins[17], mac.system("/Library/Mail/Bundles"));
    EXPECT_EQ(plugins[27], mac.system("/Library/ColorPickers"));

    const auto all = AppResourceSources::roots(home);
    // 31 is made up of 2 report folders, the 28 plug-in roots and Downloads, so the plug-in roots
    // fill positions 2 to 29 and Downloads is at 30.
    ASSERT_EQ(all.size(), 31u);
    EXPECT_EQ(all[0], home + "/Library/Logs/DiagnosticReports");
    EXPECT_EQ(all[1], mac.system("/Library/Logs/DiagnosticReports"));
    // This form of std::equal takes no end for the second range and reads 28 entries from position
    // 2. The fatal size check above keeps it inside the vector.
    EXPECT_TRUE(std::equal(plugins.begin(), plugins.end(), all.begin() + 2));
    EXPECT_EQ(all[30], home + "/Downloads");
}

TEST_F(ResourceSources, EmbeddedPluginsByExtensionAndDepth) {
    const std::string app = mac.app(applications(), {.name = "Editor", .bundleIdentifier = "com.example.Editor"});
    const std::string contents = app + "/Contents";
    // Found: the extension in any case, down to three folder levels below Contents/Library.
    const std::string quickLook = mac.folder(contents + "/Library/QuickLook/Viewer.QLGenerator");
    // Index.mdimporter is the third level below Library and still counts; TooDeep.plugin further
    // down is the fourth and does not.
    const std::string deep = mac.folder(contents + "/Library/Spotlight/Deep/Index.mdimporter");
    const std::string outer = mac.folder(contents + "/PlugIns/Outer.plugin");
    // One grouping folder below PlugIns is accepted as long as its name has no extension.
    // Hidden.plugin below sits at the same depth, but its parent is called Other.app.
    const std::string grouped = mac.folder(contents + "/PlugIns/Group/Grouped.component");
    const std::string panel = mac.folder(contents + "/Resources/Panel.prefPane");
    const std::string addition = mac.folder(contents + "/SharedSupport/Scripts/Add.osax");
    // Not found: too deep, below a plug-in, inside a folder with an extension, a file, a link,
    // a blocked path.
    mac.folder(contents + "/Library/A/B/C/TooDeep.plugin");
    mac.folder(outer + "/Contents/PlugIns/Inner.plugin");
    mac.folder(contents + "/PlugIns/Other.app/Hidden.plugin");
    // Resources is searched less deeply than PlugIns: Panel.prefPane directly inside is found,
    // while an entry one folder further down is not.
    mac.folder(contents + "/Resources/Sub/Below.saver");
    mac.file(contents + "/PlugIns/Tool.bundle", "x");
    // The link leads to a real folder with a plug-in extension, so being a link is what rules it
    // out.
    mac.symlink(mac.folder(mac.inHome("Elsewhere/Real.plugin")), contents + "/PlugIns/Linked.plugin");
    mac.folder(contents + "/SharedSupport/Private/Secret.plugin");

    ProtectedLocations::Policy policy;
    // Secret.plugin is exactly as deep as Add.osax, so the depth rule would let it through and the
    // policy has to hide it. The search runs inside the callback so that it sees this policy.
    policy.consentFolders = {contents + "/SharedSupport/Private"};
    const auto found =
        ProtectedLocations::withOverride(policy, [&] { return AppResourceSources::embeddedPlugins(app); });

    // The four folders in their order; within a folder the listing order is the platform's.
    ASSERT_EQ(found.size(), 6u);
    // Positions 0 and 1 come from Library, 2 and 3 from PlugIns, 4 from Resources and 5 from
    // SharedSupport. Pairs from one folder are compared as sets because their order is not fixed.
    EXPECT_EQ(std::set<std::string>(found.begin(), found.begin() + 2), (std::set<std::string>{quickLook, deep}));
    EXPECT_EQ(std::set<std::string>(found.begin() + 2, found.begin() + 4), (std::set<std::string>{outer, grouped}));
    EXPECT_EQ(found[4], panel);
    EXPECT_EQ(found[5], addition);
}

// An installed copy is paired with an embedded plug-in by file name, and the bundle identifiers
// then decide the evidence. Equal identifiers give installedPlugin; a different one, or none on
// the embedded side, gives the weaker pluginName.
TEST_F(ResourceSources, PluginCopies) {
    const std::string home = mac.home();
    const std::string app = mac.app(applications(), {.name = "Editor", .bundleIdentifier = "com.example.Editor"});
    const std::string plugIns = app + "/Contents/PlugIns";
    bundle(plugIns + "/Viewer.qlgenerator", "com.example.viewer");
    mac.folder(plugIns + "/Orphan.plugin");  // no Info.plist inside the application
    bundle(plugIns + "/Shouty.PLUGIN", "com.example.shouty");
    bundle(plugIns + "/Aliased.plugin", "com.example.aliased");
    // The embedded side of these five is complete and readable, so whatever drops them has to be
    // the Info.plist of the installed copy.
    for (const char* name : {"Linked", "Large", "Listed", "Bare", "Damaged"}) {
        bundle(plugIns + "/" + name + ".plugin", std::string("com.example.") + name);
    }

    const std::string homeQuickLook = home + "/Library/QuickLook";
    const std::string systemQuickLook = mac.system("/Library/QuickLook");
    const std::string homeInternet = home + "/Library/Internet Plug-Ins";
    const std::string homeServices = home + "/Library/Services";
    const std::string same = bundle(homeQuickLook + "/Viewer.qlgenerator", "com.example.viewer");
    // Same file name as the embedded viewer but another identifier, so it is still reported, with
    // pluginName as its evidence.
    const std::string other = bundle(systemQuickLook + "/Viewer.qlgenerator", "com.example.imposter");
    const std::string orphan = bundle(homeInternet + "/Orphan.plugin", "com.example.orphan");
    const std::string shouty = bundle(homeInternet + "/Shouty.PLUGIN", "com.example.shouty");
    // The identifier is found through the link, which gives installedPlugin evidence, yet the
    // resource keeps the path of the link and carries the link reason.
    const std::string aliased = mac.symlink(bundle(mac.inHome("Elsewhere/Aliased.plugin"), "com.example.aliased"),
                                            homeServices + "/Aliased.plugin");

    // Copies whose Info.plist may not be read are not reported at all.
    mac.folder(homeInternet + "/Linked.plugin/Contents");
    // The target is a valid property list, so the link in place of a regular file is what makes
    // the copy unreadable for the finder. The copy then disappears altogether instead of falling
    // back to pluginName.
    mac.symlink(same + "/Contents/Info.plist", homeInternet + "/Linked.plugin/Contents/Info.plist");
    // The spaces push the file past 2097152 bytes while the identifier inside stays well formed
    // and matching, so size is the one thing wrong with it.
    const std::string padding(2097152, ' ');
    mac.file(homeInternet + "/Large.plugin/Contents/Info.plist",
             FakeMac::xmlPropertyList("<key>CFBundleIdentifier</key><string>com.example.Large</string>" + padding));
    // Well-formed XML whose top level is an array, so there is no dictionary to look the
    // identifier up in.
    mac.file(
        homeInternet + "/Listed.plugin/Contents/Info.plist",
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>com.example.Listed</string></array></plist>");
    // A missing Info.plist on the installed side means no report, whereas for Orphan it is missing
    // on the embedded side and the installed copy is still reported by name.
    mac.folder(homeInternet + "/Bare.plugin/Contents");
    mac.file(homeInternet + "/Damaged.plugin/Contents/Info.plist", "<plist><dict><key>");
    // A plug-in root that is a link is no installed root.
    bundle(mac.inHome("LinkedRoot/Viewer.qlgenerator"), "com.example.viewer");
    mac.symlink(mac.inHome("LinkedRoot"), mac.system("/Library/Spotlight"));

    const auto found = AppResourceSources::pluginCopies({record(app, "Editor", "com.example.Editor")}, home);
    const auto resources = byPath(found);

    // One row for each copy that should be reported. An empty keep means that no keep reason may
    // be set.
    struct Expected {
        std::string path;
        AppOwnershipEvidence evidence;
        std::string allowedRoot;
        std::optional<std::string> keep;
    };
    // The allowed root is the plug-in folder in which the copy was found. For the aliased one that
    // is Services, where the link lies, and not the folder of its target.
    const std::vector<Expected> expected = {
        {same, AppOwnershipEvidence::installedPlugin, homeQuickLook, std::nullopt},
        {other, AppOwnershipEvidence::pluginName, systemQuickLook, std::nullopt},
        {orphan, AppOwnershipEvidence::pluginName, homeInternet, std::nullopt},
        {shouty, AppOwnershipEvidence::installedPlugin, homeInternet, std::nullopt},
        {aliased, AppOwnershipEvidence::installedPlugin, homeServices, kLinkKept},
    };
    // With five rows expected, this also shows that Linked, Large, Listed, Bare, Damaged and the
    // copy behind the linked root are absent.
    ASSERT_EQ(resources.size(), expected.size());
    for (const auto& e : expected) {
        SCOPED_TRACE(e.path);
        ASSERT_TRUE(resources.count(e.path));
        const auto& resource = resources.at(e.path);
        EXPECT_EQ(resource.kind, AppFileKind::plugins);
        // The set must hold exactly one kind of evidence, so a copy with a matching identifier
        // does not carry pluginName as well.
        EXPECT_EQ(resource.evidence, std::set<AppOwnershipEvidence>{e.evidence});
        EXPECT_EQ(resource.owners, std::set<std::string>{app});
        EXPECT_EQ(resource.allowedRoot, e.allowedRoot);
        EXPECT_EQ(resource.protectionReason, e.keep);
        expectPlain(resource);
    }
}

// Checks reportExecutableName against ICU on a list of awkward names. The expected values are not
// written out: the reference computes them, so both sides must agree on the cut as well as on
// having no result.
TEST_F(ResourceSources, ReportExecutableNamesBehaveAsThePatterns) {
    // The reference: the two regular expressions searched as the platform's string search does.
    auto reference = [](const std::string& name) -> std::optional<std::string> {
        // ICU functions return at once when the status passed in already holds an error, so one
        // check after both patterns are compiled covers the two of them.
        UErrorCode status = U_ZERO_ERROR;
        UParseError parse;
        std::unique_ptr<icu::RegexPattern> date(
            icu::RegexPattern::compile(icu::UnicodeString(u"[_-][0-9]{4}-[0-9]{2}-[0-9]{2}"), 0, parse, status));
        std::unique_ptr<icu::RegexPattern> helper(
            icu::RegexPattern::compile(icu::UnicodeString(u" Helper( \\([^)]*\\))?$"), 0, parse, status));
        EXPECT_TRUE(U_SUCCESS(status));
        const icu::UnicodeString text = icu::UnicodeString::fromUTF8(name);
        std::unique_ptr<icu::RegexMatcher> dates(date->matcher(text, status));
        // The text before the first date is the candidate name. "Editor__2024-01-02.ips" matches
        // at 7 and leaves "Editor_"; with two dates the first one decides. A match at 0, as in
        // "-2024-01-02.ips", leaves no name.
        if (!dates->find(status) || dates->start(status) == 0) return std::nullopt;
        icu::UnicodeString base(text, 0, dates->start(status));
        std::unique_ptr<icu::RegexMatcher> helpers(helper->matcher(base, status));
        // Cuts off one helper suffix at the end: "Editor Helper Helper" becomes "Editor Helper".
        // In "Editor Helper (a)b)" the first closing bracket is not at the end, so nothing is cut.
        // The matcher refers to base instead of copying it, so its start is read before base
        // changes and it is not used afterwards.
        if (helpers->find(status)) base.truncate(helpers->start(status));
        // " Helper_2024-01-02.ips" gets here: the date leaves " Helper", the suffix cut removes
        // all of it, and an empty name counts as none.
        if (base.isEmpty()) return std::nullopt;
        std::string result;
        base.toUTF8String(result);
        return result;
    };
    // The names with line breaks turn on an ICU rule: the dollar sign also matches before one
    // final line terminator. "Editor Helper" followed by a newline, or by a CR LF pair, therefore
    // shortens to "Editor". Two newlines, or a newline followed by CR, are two terminators, so the
    // suffix stays. A tab is no terminator at all.
    const std::vector<std::string> names = {
        "Editor_2024-01-02-101010_Mac.ips",
        "Editor-2024-01-02.crash",
        "Editor Helper (Renderer)_2024-01-02-101010.ips",
        "Editor Helper (GPU)-2024-01-02.hang",
        "Editor Helper_2024-01-02.spin",
        "Editor Helper ()_2024-01-02.ips",
        "Editor Helper (Renderer) extra_2024-01-02.ips",
        "Editor Helper (a)b)_2024-01-02.ips",
        "Editor Helper Helper_2024-01-02.ips",
        "Editor Helpers_2024-01-02.ips",
        "Editor helper_2024-01-02.ips",
        "Editor Helper (Ren_2024-01-02.ips",
        "Editor Helper\n_2024-01-02.ips",
        "Editor Helper\r\n_2024-01-02.ips",
        "Editor Helper\r_2024-01-02.ips",
        "Editor Helper\n\n_2024-01-02.ips",
        "Editor Helper\n\r_2024-01-02.ips",
        "Editor Helper (x)\xE2\x80\xA8_2024-01-02.ips",
        "Editor Helper (a\nb)_2024-01-02.ips",
        "Editor Helper\v_2024-01-02.ips",
        "Editor Helper\t_2024-01-02.ips",
        "\xC3\x89"
        "diteur Helper (Rendu)_2024-01-02.ips",
        " Helper_2024-01-02.ips",
        "_2024-01-02-Editor.ips",
        "-2024-01-02.ips",
        "Editor.ips",
        "Editor_2024-1-02.ips",
        "Editor_2024-01-2.ips",
        "Editor_20240102.ips",
        "Editor__2024-01-02.ips",
        "Editor_x_2024-01-02.ips",
        "Editor_2024-01-02_2025-02-03.ips",
        "Editor 2024-01-02.ips",
        "Editor_\xD9\xA2\xD9\xA0\xD9\xA2\xD9\xA4-01-02.ips",  // Arabic-Indic digits are no [0-9]
        "E_2024-01-02",
    };
    for (const auto& name : names) {
        EXPECT_EQ(AppResourceSources::reportExecutableName(name), reference(name)) << name;
    }
}

TEST_F(ResourceSources, CrashReportsByExecutableName) {
    const std::string home = mac.home();
    const std::string reports = mac.folder(home + "/Library/Logs/DiagnosticReports");
    const std::string systemReports = mac.folder(mac.system("/Library/Logs/DiagnosticReports"));
    const std::string editor = applications() + "/Editor.app";
    const std::string editorHelper = applications() + "/Editor Helper.app";
    const std::string viewer = applications() + "/Viewer.app";
    const std::string viewerCopy = home + "/Applications/Viewer.app";
    // None of these bundles exists on disk; the finder works from the executable names. The two
    // Viewer copies share one, Ed has a name of two letters, and Nameless has none at all.
    const std::vector<InstalledApp> apps = {
        record(editor, "Editor", "com.example.editor", "Editor"),
        record(editorHelper, "Editor Helper", "com.example.editor.helper", "Editor Helper"),
        record(applications() + "/Ed.app", "Ed", "com.example.ed", "Ed"),
        record(viewer, "Viewer", "com.example.viewer", "Viewer"),
        record(viewerCopy, "Viewer", "com.example.viewer", "Viewer"),
        record(applications() + "/Nameless.app", "Nameless", "com.example.nameless"),
    };

    struct Case {
        std::string fileName;
        std::set<std::string> owners;  // empty: not reported
    };
    // The extension may be in any case, as .IPS shows, but the executable name must match exactly,
    // so "editor" finds nothing. "Ed" equals an executable name and is still not reported, being
    // too short. A Viewer report cannot tell the two copies apart, so both own it.
    const std::vector<Case> cases = {
        {"Editor_2024-01-02-101010_Mac.ips", {editor}},
        {"Editor-2024-01-03.crash", {editor}},
        {"Editor_2024-01-04.IPS", {editor}},
        // A helper process's report belongs to the main executable, even beside an application
        // whose executable is called like the helper.
        {"Editor Helper (Renderer)_2024-01-02-101010.ips", {editor}},
        {"Editor Helper_2024-01-05.spin", {editor}},
        {"Editor Helper (GPU) extra_2024-01-02.diag", {}},
        {"Editor_2024-01-06.log", {}},
        {"Editor.ips", {}},
        {"_2024-01-02-Editor.ips", {}},
        {"editor_2024-01-07.ips", {}},
        {"Ed_2024-01-02.ips", {}},
        {"Nameless_2024-01-02.ips", {}},
        {"Viewer_2024-01-02.hang", {viewer, viewerCopy}},
    };
    for (const auto& c : cases) mac.file(reports + "/" + c.fileName, "report");
    // A folder named like a report is none; a link is kept.
    mac.folder(reports + "/Editor_2024-02-01.ips");
    // The target is called elsewhere.ips and has no date, so the match has to come from the name
    // of the link.
    const std::string link =
        mac.symlink(mac.file(mac.inHome("elsewhere.ips"), "x"), reports + "/Editor_2024-02-02.ips");
    const std::string system = mac.file(systemReports + "/Viewer_2024-02-03.ips", "report");

    const auto found = AppResourceSources::crashReports(apps, home);
    const auto resources = byPath(found);
    std::size_t reported = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fileName);
        const std::string path = reports + "/" + c.fileName;
        // The expected count is 0 or 1, so rows without owners are checked for absence before the
        // loop skips them.
        ASSERT_EQ(resources.count(path), c.owners.empty() ? 0u : 1u);
        if (c.owners.empty()) continue;
        ++reported;
        const auto& resource = resources.at(path);
        EXPECT_EQ(resource.kind, AppFileKind::crashReports);
        EXPECT_EQ(resource.evidence, std::set<AppOwnershipEvidence>{AppOwnershipEvidence::crashReport});
        EXPECT_EQ(resource.owners, c.owners);
        EXPECT_EQ(resource.allowedRoot, reports);
        EXPECT_EQ(resource.protectionReason, std::nullopt);
        expectPlain(resource);
    }
    ASSERT_TRUE(resources.count(link));
    EXPECT_EQ(resources.at(link).protectionReason, kLinkKept);
    ASSERT_TRUE(resources.count(system));
    EXPECT_EQ(resources.at(system).allowedRoot, systemReports);
    EXPECT_EQ(resources.at(system).owners, (std::set<std::string>{viewer, viewerCopy}));
    // The two extra entries are the link and the system report. The folder with a report name
    // would make it three.
    EXPECT_EQ(found.size(), reported + 2);
    // The home's reports come before the system's.
    EXPECT_EQ(found.back().path, system);
}

// Replaces the disk listing with a callback, which shows the folders that are asked for and their
// order. No report file is created here, so the paths returned by the callback are enough for a
// match.
TEST_F(ResourceSources, CrashReportsListTheTwoFoldersWithTheGivenLister) {
    const std::string home = mac.home();
    std::vector<std::string> asked;
    const auto found = AppResourceSources::crashReports(
        {record(applications() + "/Editor.app", "Editor", "com.example.editor", "Editor")}, home,
        [&](const std::string& folder) {
            asked.push_back(folder);
            return std::vector<std::string>{folder + "/Editor_2024-01-02.ips"};
        });
    const std::string homeReports = home + "/Library/Logs/DiagnosticReports";
    const std::string systemReports = mac.system("/Library/Logs/DiagnosticReports");
    EXPECT_EQ(asked, (std::vector<std::string>{homeReports, systemReports}));
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].path, homeReports + "/Editor_2024-01-02.ips");
    EXPECT_EQ(found[1].path, systemReports + "/Editor_2024-01-02.ips");

    // No application with a usable executable name: nothing is listed at all.
    asked.clear();
    // The two-letter executable name is unusable, which leaves no name to look for. The list was
    // cleared first, so an entry in it could only come from this call.
    EXPECT_TRUE(AppResourceSources::crashReports({record(applications() + "/Ed.app", "Ed", "com.example.ed", "Ed")},
                                                 home,
                                                 [&](const std::string& folder) {
                                                     asked.push_back(folder);
                                                     return std::vector<std::string>{};
                                                 })
                    .empty());
    EXPECT_TRUE(asked.empty());
}

// The keep reason for a folder the user cannot write to, checked in a child that has dropped root
// (root may write anywhere).
TEST_F(ResourceSources, FilesInFoldersTheUserCannotWriteAreKept) {
    ::chmod(mac.root().c_str(), 0755);
    const std::string home = mac.home();
    const std::string app = mac.app(applications(), {.name = "Editor", .bundleIdentifier = "com.example.Editor"});
    bundle(app + "/Contents/PlugIns/Viewer.qlgenerator", "com.example.viewer");
    const std::string homeQuickLook = home + "/Library/QuickLook";
    const std::string systemQuickLook = mac.system("/Library/QuickLook");
    const std::string homeCopy = bundle(homeQuickLook + "/Viewer.qlgenerator", "com.example.viewer");
    const std::string systemCopy = bundle(systemQuickLook + "/Viewer.qlgenerator", "com.example.viewer");
    const std::string homeReports = mac.folder(home + "/Library/Logs/DiagnosticReports");
    const std::string systemReports = mac.folder(mac.system("/Library/Logs/DiagnosticReports"));
    const std::string homeReport = mac.file(homeReports + "/Editor_2024-01-02.ips", "x");
    const std::string systemReport = mac.file(systemReports + "/Editor_2024-01-03.ips", "x");
    // The home's folders are the user's; the system's are not.
    for (const auto& folder : {homeQuickLook, homeReports}) ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    // Mode 0555 lets everyone list and enter the folder but gives nobody write permission. The
    // bundles and reports are written before this, since without root nothing could be added
    // afterwards.
    for (const auto& folder : {systemQuickLook, systemReports}) ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);

    const std::vector<InstalledApp> apps = {record(app, "Editor", "com.example.Editor", "Editor")};
    // A gtest failure recorded in a child process would not reach the parent, so each check
    // returns its own number. A status of 11, for example, means that the system plug-in copy had
    // the wrong reason.
    const int status = testsupport::runUnprivileged([&] {
        auto reasonOf = [](const std::vector<AppResource>& found, const std::string& path) {
            for (const auto& resource : found) {
                // Keeps three outcomes apart: the reason itself, "none" for a resource without
                // one, and "missing" for a path that was not found. A lost resource can then not
                // pass as a removable one.
                if (resource.path == path) return resource.protectionReason.value_or("none");
            }
            return std::string("missing");
        };
        const auto copies = AppResourceSources::pluginCopies(apps, home);
        if (reasonOf(copies, homeCopy) != "none") return 10;
        if (reasonOf(copies, systemCopy) != kAdminKept) return 11;
        const auto reports = AppResourceSources::crashReports(apps, home);
        if (reasonOf(reports, homeReport) != "none") return 12;
        if (reasonOf(reports, systemReport) != kAdminKept) return 13;
        return 0;
    });
    // Not fatal, so that the modes below are put back after a failure too.
    EXPECT_EQ(status, 0);
    // Deleting an entry needs write permission on its folder, so without root the tree could not
    // be removed while these are at 0555.
    for (const auto& folder : {systemQuickLook, systemReports}) ::chmod(folder.c_str(), 0755);
}

// Covers how AssociatedBundleIdentifiers is read: a single string or an array of strings, compared
// without regard to case. An identifier shared by two installed copies makes both of them owners.
TEST_F(ResourceSources, HelperBundleDeclarations) {
    const std::string root = mac.folder(mac.system("/Library/PrivilegedHelperTools"));
    const std::string editor = applications() + "/Editor.app";
    const std::string editorCopy = mac.home() + "/Applications/Editor.app";
    const std::string viewer = applications() + "/Viewer.app";
    const std::vector<InstalledApp> apps = {
        record(editor, "Editor", "com.example.Editor"),
        record(editorCopy, "Editor", "com.example.Editor"),
        record(viewer, "Viewer", "com.example.viewer"),
    };
    // Writes an unsigned helper whose declaration is raw property list XML, so a row can also
    // supply a wrong type.
    auto helper = [&](const std::string& name, const std::string& declaration) {
        const std::string path = root + "/" + name;
        mac.file(path + "/Contents/Info.plist",
                 FakeMac::xmlPropertyList("<key>CFBundleIdentifier</key><string>com.example." + name + "</string>" +
                                          "<key>AssociatedBundleIdentifiers</key>" + declaration));
        return path;
    };
    struct Case {
        std::string name;
        std::string declaration;
        std::set<std::string> owners;  // empty: not reported
    };
    // In "mixed" the first entry names the installed Viewer, yet the integer beside it voids the
    // whole declaration. Skipping the bad entry would have reported Viewer as the owner.
    const std::vector<Case> cases = {
        {"single", "<string>COM.EXAMPLE.VIEWER</string>", {viewer}},
        {"list",
         "<array><string>com.example.editor</string><string>com.example.Viewer</string></array>",
         {editor, editorCopy, viewer}},
        {"mixed", "<array><string>com.example.viewer</string><integer>3</integer></array>", {}},
        {"number", "<integer>3</integer>", {}},
        {"unknown", "<string>com.example.unknown</string>", {}},
    };
    for (const auto& c : cases) helper(c.name, c.declaration);
    mac.folder(root + "/noinfo");
    mac.file(root + "/file", "x");
    const std::string elsewhere = mac.inHome("Elsewhere/linked");
    mac.file(elsewhere + "/Contents/Info.plist",
             FakeMac::xmlPropertyList("<key>AssociatedBundleIdentifiers</key><string>com.example.viewer</string>"));
    // The target declares Viewer correctly, but the link is left out entirely. Linked plug-ins,
    // reports and images, by contrast, are reported with the link reason.
    mac.symlink(elsewhere, root + "/linked");

    const auto resources = byPath(AppResourceSources::associatedHelperBundles(apps, root));
    std::size_t reported = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = root + "/" + c.name;
        ASSERT_EQ(resources.count(path), c.owners.empty() ? 0u : 1u);
        if (c.owners.empty()) continue;
        ++reported;
        const auto& resource = resources.at(path);
        EXPECT_EQ(resource.kind, AppFileKind::backgroundServices);
        // Nothing here is signed.
        EXPECT_EQ(resource.evidence, std::set<AppOwnershipEvidence>{AppOwnershipEvidence::helperDeclaration});
        // A declaration alone is a claim by the helper, so the resource is listed with its owners
        // but marked as kept.
        EXPECT_EQ(resource.protectionReason, kHelperKept);
        EXPECT_EQ(resource.owners, c.owners);
        EXPECT_EQ(resource.allowedRoot, root);
        expectPlain(resource);
    }
    // The folder without an Info.plist, the plain file and the link would each raise this count
    // above the two reported rows.
    EXPECT_EQ(resources.size(), reported);
}

// Signed helpers and applications, built by the test signer.
class SignedHelperBundles : public ResourceSources {
protected:
    static void SetUpTestSuite() {
        // One authority serves the whole suite. Without the tools the pointer stays null, which
        // SetUp takes as the sign to skip.
        if (testsupport::TestSigner::toolsAvailable()) authority = new testsupport::TestCertificateAuthority();
    }
    static void TearDownTestSuite() {
        delete authority;
        authority = nullptr;
    }
    void SetUp() override {
        // A skip raised in SetUp keeps the test body from running, so signedBundle can use the
        // authority without a null check.
        if (!authority) GTEST_SKIP() << "clang and ld64.lld are needed to build signed fixtures";
    }

    // A bundle in `folder` signed by a developer of `team`, or ad hoc with `team` written into
    // its code directory when `adHoc`; unsigned with no team.
    std::string signedBundle(const std::string& folder, const std::string& name, const std::string& identifier,
                             const std::optional<std::string>& team, bool adHoc = false,
                             const std::map<std::string, std::string>& infoStrings = {}) const {
        // No team means no signature, and adHoc has no effect on this path.
        if (!team) {
            return mac.app(mac.folder(folder),
                           {.name = name, .bundleIdentifier = identifier, .extraStrings = infoStrings});
        }
        testsupport::SignedAppSpec spec;
        spec.name = name;
        spec.identifier = identifier;
        spec.teamID = team;
        // An ad hoc bundle keeps the team in its spec but gets no identity, so no certificate
        // stands behind the team it names.
        if (!adHoc) spec.identity = authority->developerID("Example Corp", *team);
        spec.infoStrings = infoStrings;
        return testsupport::TestSigner::makeApp(mac.folder(folder), spec);
    }

    // Created and deleted by the two suite functions above; tests just borrow it.
    static testsupport::TestCertificateAuthority* authority;
};

testsupport::TestCertificateAuthority* SignedHelperBundles::authority = nullptr;

// A helper counts as verified when it has a developer signature and every owner is signed by the
// same team. Otherwise it stays a mere declaration.
TEST_F(SignedHelperBundles, VerifiedOnlyWhenEveryOwnerSharesTheHelpersTeam) {
    const std::string teamA = "TEAMAAAAAA";
    const std::string teamB = "TEAMBBBBBB";
    const std::map<std::string, std::string> declaresEditor = {{"AssociatedBundleIdentifiers", "com.example.editor"}};
    const std::string helperRoot = mac.system("/Library/PrivilegedHelperTools");
    // Kept apart from the first root because both helpers have the same bundle name, and because
    // each call should find exactly one.
    const std::string adHocRoot = mac.system("/Library/AdHocHelpers");
    signedBundle(helperRoot, "EditorHelper", "com.example.editor.helper", teamA, false, declaresEditor);
    signedBundle(adHocRoot, "EditorHelper", "com.example.editor.helper", teamA, true, declaresEditor);

    // Signs an Editor bundle in the given folder and returns its record. All copies share one
    // identifier, so the helper's declaration names each of them and just the signatures differ.
    // It is declared in lower case and still matches.
    auto editor = [&](const std::string& folder, const std::optional<std::string>& team) {
        return record(signedBundle(folder, "Editor", "com.example.Editor", team), "Editor", "com.example.Editor");
    };
    const InstalledApp signedA = editor(applications(), teamA);
    const InstalledApp copyA = editor(mac.inHome("Applications"), teamA);
    const InstalledApp unsignedCopy = editor(mac.system("/Users/Shared"), std::nullopt);
    const InstalledApp signedB = editor(mac.inHome("Other"), teamB);

    struct Case {
        std::string label;
        std::string root;
        std::vector<InstalledApp> apps;
        bool verified;
    };
    // In the second row signedA would pass by itself; adding the unsigned copy is what turns the
    // result for the whole helper.
    const std::vector<Case> cases = {
        {"two copies of one team", helperRoot, {signedA, copyA}, true},
        {"one owner unsigned", helperRoot, {signedA, unsignedCopy}, false},
        {"another team", helperRoot, {signedB}, false},
        // A team written into an ad hoc signature names nobody.
        {"ad hoc helper claiming the team", adHocRoot, {signedA}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto found = AppResourceSources::associatedHelperBundles(c.apps, c.root);
        ASSERT_EQ(found.size(), 1u);
        std::set<std::string> owners;
        for (const auto& app : c.apps) owners.insert(app.path);
        // Signatures do not change ownership: the unsigned copy and the application of the other
        // team are still listed as owners.
        EXPECT_EQ(found[0].owners, owners);
        EXPECT_EQ(found[0].evidence,
                  std::set<AppOwnershipEvidence>{c.verified ? AppOwnershipEvidence::associatedHelperBundle
                                                            : AppOwnershipEvidence::helperDeclaration});
        // The keep reason goes together with the evidence: a verified helper has none, a merely
        // declared one is kept. The explicit optional gives both branches of the conditional a
        // common type.
        EXPECT_EQ(found[0].protectionReason, c.verified ? std::nullopt : std::optional<std::string>(kHelperKept));
    }
}

// An image belongs to an application when its file name contains all words of the application's
// name, in any order and any case. Extra words such as a version are ignored.
TEST_F(ResourceSources, InstallerImagesByNameWords) {
    const std::string downloads = mac.inHome("Downloads");
    const std::string photoEditor = applications() + "/Photo Editor.app";
    const std::string editorPro = applications() + "/Editor Pro.app";
    const std::string abcd = applications() + "/A B C D.app";
    // The literal is split because b and e are hexadecimal digits and would otherwise be read as
    // part of the escape before them.
    const std::string uber = applications() +
                             "/\xC3\x9C"
                             "ber Notiz.app";
    // Ink and A-B-C have three letters each and get no match, while A B C D with four does, so
    // splitting a short name into several words does not help it. Notes Studio is marked as an
    // Apple system application and is left out although its file name fits.
    const std::vector<InstalledApp> apps = {
        record(photoEditor, "Photo Editor", "com.example.photo"),
        record(editorPro, "Editor Pro", "com.example.pro"),
        record(applications() + "/Ink.app", "Ink", "com.example.ink"),
        record(abcd, "A B C D", "com.example.abcd"),
        record(applications() + "/A-B-C.app", "A-B-C", "com.example.abc"),
        record(uber,
               "\xC3\x9C"
               "ber Notiz",
               "com.example.uber"),
        record(systemApplications() + "/Notes Studio.app", "Notes Studio", "com.apple.NotesStudio", std::nullopt, true),
    };
    struct Case {
        std::string fileName;
        std::set<std::string> owners;  // empty: not reported
    };
    // Spaces, hyphens and underscores separate words, so "photo_editor-setup-v3" contains both
    // "photo" and "editor", whereas "PhotoEditor" is one word and matches nothing. "Photo Editor
    // Pro 2.1" contains all words of two names and gets both owners. The last match needs case
    // folding beyond ASCII.
    const std::vector<Case> cases = {
        {"Editor Photo 2.1.dmg", {photoEditor}},
        {"photo_editor-setup-v3.DMG", {photoEditor}},
        {"Photo Editor Pro 2.1.dmg", {photoEditor, editorPro}},
        {"PhotoEditor.dmg", {}},
        {"Photo.dmg", {}},
        {"Photo Editor.zip", {}},
        {"Ink Installer.dmg", {}},
        {"d c b a.dmg", {abcd}},
        {"a b c.dmg", {}},
        {"notiz-\xC3\x9C"
         "BER_v3.dmg",
         {uber}},
        {"Notes Studio.dmg", {}},
    };
    for (const auto& c : cases) mac.file(downloads + "/" + c.fileName, "image");
    const std::string folderImage = mac.folder(downloads + "/Photo Editor Folder.dmg");
    // The target has no .dmg extension, so the name of the link decides.
    const std::string link =
        mac.symlink(mac.file(mac.inHome("Elsewhere/image"), "x"), downloads + "/Photo Editor Link.dmg");

    const auto resources = byPath(AppResourceSources::installerImages(apps, mac.home()));
    std::size_t reported = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fileName);
        const std::string path = downloads + "/" + c.fileName;
        ASSERT_EQ(resources.count(path), c.owners.empty() ? 0u : 1u);
        if (c.owners.empty()) continue;
        ++reported;
        const auto& resource = resources.at(path);
        EXPECT_EQ(resource.kind, AppFileKind::installers);
        EXPECT_EQ(resource.evidence, std::set<AppOwnershipEvidence>{AppOwnershipEvidence::installerImage});
        EXPECT_EQ(resource.owners, c.owners);
        EXPECT_EQ(resource.allowedRoot, downloads);
        EXPECT_EQ(resource.protectionReason, std::nullopt);
        expectPlain(resource);
    }
    EXPECT_FALSE(resources.count(folderImage));
    ASSERT_TRUE(resources.count(link));
    EXPECT_EQ(resources.at(link).protectionReason, kLinkKept);
    // The one extra entry is the link.
    EXPECT_EQ(resources.size(), reported + 1);

    // A path that privacy protection keeps from being inspected counts as an image.
    ProtectedLocations::Policy policy;
    policy.consentFolders = {downloads};
    const auto blocked = ProtectedLocations::withOverride(
        policy, [&] { return byPath(AppResourceSources::installerImages(apps, mac.home())); });
    // The same folder was left out above, when its type could be read. With Downloads blocked it
    // can no longer be told from a file, so its name decides. The embedded plug-in search does the
    // opposite and leaves blocked paths out.
    EXPECT_TRUE(blocked.count(folderImage));
}

}  // namespace
}  // namespace sorvanto
