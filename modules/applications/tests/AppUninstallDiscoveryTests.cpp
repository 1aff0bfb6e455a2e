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
#include "modules/applications/PackageReceipts.h"
#include "modules/applications/tests/InventoryFixture.h"
#include "platform/concurrency/TaskContext.h"
#include "platform/codesign/TrustSettings.h"
#include "tests/support/ReceiptBuilder.h"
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

// These texts are compared whole with what the discovery stores or throws, em dash included, so a
// change of wording in the product fails the tests until the constant here follows. This one marks
// both a helper without proof and a launchd list that runs such a helper.
const std::string kUnprovenHelper =
    "Privileged helper ownership could not be verified by signature or signed payload \u2014 kept";
// The next three reasons differ in what they are attached to. This one goes on a launchd list
// itself, the bundled one on an application whose own bundle holds a list that is no job or a
// linked launch folder, and the last on an application whose program is named by an unprovable
// list outside the bundle.
const std::string kUnverifiedJob = "Background service ownership or configuration could not be verified \u2014 kept";
const std::string kBundledJob = "A bundled background service could not be verified \u2014 kept";
const std::string kAppJob = "An application background service could not be verified \u2014 kept";
// Although it reads like a keep reason, here it is the text of a refusal thrown by servicesToStop.
// A shared list carries no keep reason of its own in the expected rows; its two owners show that
// it is shared.
const std::string kSharedJob = "A background service is shared by other applications \u2014 kept";
// Expected on the bundle whose program a shared job runs, and not on the other application that
// the job merely names.
const std::string kContainsShared = "Contains shared application resources \u2014 kept";
// Given to a helper whose signature is proven but which no launchd list runs, so proof of
// ownership alone does not free a helper for removal.
const std::string kNoJob = "No verifiable launchd service for this privileged helper \u2014 kept";
const std::string kPayloadLink = "Installer payload is a symbolic link \u2014 kept";
// Thrown when a list no longer matches the job recorded by the scan. It is an error of the stop
// step, not a reason stored on a resource.
const std::string kJobChanged = "A background service changed. Scan again before removing files.";

// Label, program and `more` are pasted in as raw XML, so they must not hold markup characters such
// as an ampersand. `more` lands inside the same dictionary after Program and must therefore be
// complete key and value pairs, for example a RunAtLoad key followed by a true element.
std::string launchdList(const std::string& label, const std::string& program, const std::string& more = {}) {
    return FakeMac::xmlPropertyList("<key>Label</key><string>" + label + "</string><key>Program</key><string>" +
                                    program + "</string>" + more);
}

// One expected resource of the result: listed, with these fields, for each of its owners.
struct Row {
    // Used only for the trace of a failing check, so it may describe the case freely and takes no
    // part in the matching.
    std::string label;
    std::string path;
    AppFileKind kind;
    // Compared as a whole set, so surplus evidence fails as well as missing evidence. An empty set
    // is a real expectation: a list found only because it runs an unproven helper has owners and a
    // keep reason but no evidence.
    std::set<E> evidence;
    // Bundle paths, not identifiers. They do double duty: they are compared with the resource's
    // own owners, and they decide in whose lists the row must appear.
    std::set<std::string> owners;
    // Without a value the resource must have no keep reason at all; a row is not silent about the
    // reason just because it leaves the field out.
    std::optional<std::string> keep = {};
    std::set<std::string> packages = {};
    std::vector<std::string> jobs = {};           // property list paths of its background services, in order
    std::optional<std::string> allowedRoot = {};  // the parent folder when not given
};

// The optional arguments of one discovery.
struct Call {
    // Matched against the application's path exactly as spelt. A trailing slash is enough to make
    // it name no application, and the signing facts then come from the cache.
    std::optional<std::string> revalidating;
    // Path of a bundle about to be replaced. Receipt payload at that path then no longer counts
    // for it, so the bundle loses both its receipt evidence and its package.
    std::optional<std::string> replacing;
    // No value and an empty snapshot are different inputs. With no value the bundle is left marked
    // as not checked against the startup inventory; with an empty snapshot it is marked as
    // checked, and no registration was found.
    std::optional<Snapshot> startup;
    // When false, the installer image in the Downloads folder is not reported, while the bundle
    // and its receipt evidence are unaffected.
    bool fullDiskAccess = true;
};

// Fixture for unsigned applications. A test first lays out files on the fake Mac, then runs one
// discovery over them and compares the result, which maps each bundle path to that application's
// resources. The tree must be complete before the discovery runs, because the support entries are
// read at that moment.
class UninstallDiscovery : public testsupport::InventoryTest {
protected:
    // The home's Library and the system's are separate trees with different consequences: a launch
    // agent here runs in the user's gui domain without administrator rights, while a daemon in the
    // system's tree runs in the system domain and needs them.
    std::string library(const std::string& relative) const { return mac.inHome("Library/" + relative); }
    std::string systemLibrary(const std::string& relative) const { return mac.system("/Library/" + relative); }
    // Has to be the same folder as the helper root that discover passes in from the product code;
    // otherwise helpers installed here would not be found.
    std::string helperRoot() const { return mac.system("/Library/PrivilegedHelperTools"); }

    // A plain bundle whose Info.plist also holds `moreInfo` (dictionary body), and its record.
    InstalledApp installed(const std::string& folder, const std::string& name, const std::string& identifier,
                           const std::string& moreInfo = {}) const {
        // Name, identifier and `moreInfo` go into the property list unescaped. `moreInfo` follows
        // the executable's entry at the same level, which is how a test adds the helper
        // declarations.
        const std::string path =
            rawApp(folder, name,
                   "<key>CFBundleIdentifier</key><string>" + identifier +
                       "</string><key>CFBundleExecutable</key><string>" + name + "</string>" + moreInfo);
        // The executable is a script without a code signature. A helper declared by such an
        // application therefore cannot be proven by signature, which is what the tests with
        // unproven helpers rely on.
        mac.file(path + "/Contents/MacOS/" + name, "#!/bin/sh\n", 0755);
        // The record is filled in by hand rather than read by the inventory, so name, identifier
        // and executable here must stay equal to those written into Info.plist above. Fields not
        // set below keep their defaults.
        InstalledApp app;
        app.path = path;
        app.name = name;
        app.bundleID = identifier;
        app.executableName = name;
        return app;
    }

    // Builds one key with its dictionary, ready to be placed inside the body of an Info.plist. For
    // a label a with requirement r the inner dictionary is a key element holding a and a string
    // element holding r. The double quotes that requirements contain are allowed in XML text.
    static std::string privilegedExecutables(const std::map<std::string, std::string>& helpers) {
        std::string body = "<key>SMPrivilegedExecutables</key><dict>";
        for (const auto& [label, requirement] : helpers) {
            body += "<key>" + label + "</key><string>" + requirement + "</string>";
        }
        // An empty map still gives an empty dictionary rather than no key, so a caller that wants
        // no declaration has to leave the whole text out.
        return body + "</dict>";
    }

    // Payload paths are written without a leading slash and counted from the root of the volume,
    // so Library/Caches/x stands for that file in the system's Library on the fake Mac, not in the
    // home's.
    static PackageReceiptRecord package(const std::string& id, std::vector<std::string> paths) {
        return PackageReceiptRecord{id, "/", "/", std::move(paths)};
    }

    // The discovery over the home's real support entries (the system's included).
    Result discover(const std::vector<InstalledApp>& apps, const PackageReceiptSnapshot& receipts = {},
                    const Call& call = {}) const {
        // The support entries are scanned anew at each call, so files made or removed between two
        // calls in one test do count. Receipts and startup records, by contrast, are exactly what
        // the caller hands over, and nothing is read for them here.
        return AppUninstallDiscovery::resources(
            apps, AppInventory::supportEntries(mac.home(), true), receipts, mac.home(), call.revalidating,
            call.replacing, AppUninstallDiscovery::systemPrivilegedHelperRoot(), call.startup, call.fullDiskAccess);
    }

    // Null means either that the owner has no list or that its list lacks the path, so a check for
    // absence holds in both cases. Paths are compared as plain text without normalizing. The
    // pointer leads into `result`, which must outlive it.
    static const AppResource* find(const Result& result, const std::string& owner, const std::string& path) {
        const auto list = result.find(owner);
        if (list == result.end()) return nullptr;
        const auto found = std::find_if(list->second.begin(), list->second.end(),
                                        [&](const AppResource& resource) { return resource.path == path; });
        return found == list->second.end() ? nullptr : &*found;
    }

    // Throws instead of returning null, so a missing resource ends the test with its path and
    // owner in the message and the callers can read fields directly. The reference points into
    // `result`; a caller that passes a temporary must copy what it needs within the same
    // expression.
    static const AppResource& at(const Result& result, const std::string& owner, const std::string& path) {
        if (const AppResource* found = find(result, owner, path)) return *found;
        throw std::runtime_error("no resource " + path + " for " + owner);
    }

    // Reduces jobs to their list paths but keeps their order and any repeats, so a comparison also
    // catches a job that is listed twice or out of turn.
    static std::vector<std::string> plistsOf(const std::vector<AppBackgroundService>& jobs) {
        std::vector<std::string> paths;
        for (const auto& job : jobs) paths.push_back(job.plistPath);
        return paths;
    }

    // Each owner's list holds exactly the rows naming that owner, each row once and equal in
    // every list it is in, the list in ascending order of path length (the paths here are ASCII,
    // so bytes are characters).
    static void expectRows(const Result& result, const std::vector<Row>& rows) {
        // Turns the rows around, from the owners of a path to the paths of an owner. A row for one
        // folder with two owners, for example, puts that folder into both owners' expected sets.
        std::map<std::string, std::set<std::string>> expectedPaths;
        for (const auto& row : rows) {
            for (const auto& owner : row.owners) expectedPaths[owner].insert(row.path);
        }
        std::set<std::string> owners;
        for (const auto& [owner, list] : result) {
            owners.insert(owner);
            std::set<std::string> paths;
            for (std::size_t i = 0; i < list.size(); ++i) {
                // Inserting into the set reports a repeated path at once. The set comparison
                // further down could not show it, because a set holds the path once however often
                // it was listed.
                EXPECT_TRUE(paths.insert(list[i].path).second) << owner << " lists twice: " << list[i].path;
                if (i > 0) {
                    // Equal lengths are accepted, so resources of the same length may come in
                    // either order. A folder is shorter than anything inside it, and this order
                    // therefore puts it ahead of its contents.
                    EXPECT_LE(SafetyGuard::normalize(list[i - 1].path).size(),
                              SafetyGuard::normalize(list[i].path).size())
                        << owner << ": " << list[i - 1].path << " before " << list[i].path;
                }
            }
            // Compares the whole set of paths, so both a path that no row names and a row whose
            // path was not found are reported for this owner.
            EXPECT_EQ(paths, expectedPaths[owner]) << owner;
        }
        std::set<std::string> expectedOwners;
        for (const auto& [owner, paths] : expectedPaths) expectedOwners.insert(owner);
        // An owner that rows name but that has no list in the result shows up here, since the loop
        // above visits only the owners the result has.
        EXPECT_EQ(owners, expectedOwners);

        for (const auto& row : rows) {
            SCOPED_TRACE(row.label);
            // The first owner's copy is checked field by field against the row, and the copies of
            // the other owners are then compared with it as whole resources. This keeps a shared
            // file from carrying different facts depending on which application is being removed.
            const AppResource* first = nullptr;
            for (const auto& owner : row.owners) {
                const AppResource* resource = find(result, owner, row.path);
                // Skipping avoids reading through a null pointer; the set comparison has already
                // failed for this path.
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
                // Without an explicit root the expected one is the path up to its last slash, so
                // /a/b/c.plist expects /a/b. Rows for payload lying deeper than its permitted root
                // have to name that root.
                EXPECT_EQ(resource->allowedRoot, row.allowedRoot.value_or(row.path.substr(0, row.path.rfind('/'))));
                // The canonical path is fixed at discovery time. The rows give paths as the
                // fixture spells them, so the expected value is normalized here and not in each
                // row.
                EXPECT_EQ(resource->canonicalPath, SafetyGuard::normalize(row.path));
                // The discovery does not measure anything, so size stays zero even for files that
                // have content.
                EXPECT_EQ(resource->size, 0);
                // These two fields are expected to be unset on every resource that the rows
                // describe: an uninstall of installed applications yields neither a leftover proof
                // nor a reset owner.
                EXPECT_FALSE(resource->leftoverProof);
                EXPECT_FALSE(resource->resetOwnerPath);
            }
        }
    }

    // Turns a refusal into its text, with an empty text meaning that the action went through.
    // Other kinds of exception are not caught and fail the test. When the action throws, whatever
    // it was about to assign stays as it was, and the table of stop cases depends on that.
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

// Compares the complete map with a hand-built resource instead of using rows. Fields not set below
// must therefore equal their defaults, which also rules out a keep reason, a package or a startup
// check that nothing gave cause for.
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
    // The two applications are matched to Library folders by different keys: a folder called
    // Toolsmith or Editor by the application's name, and the cache and preferences by the bundle
    // identifier.
    const InstalledApp tool = installed(applications(), "Toolsmith", "com.example.toolsmith");
    const InstalledApp editor = installed(applications(), "Editor", "com.example.editor");

    const std::string toolSupport = mac.folder(systemLibrary("Application Support/Toolsmith"));
    const std::string presets = mac.file(toolSupport + "/presets.db", "p");
    const std::string toolCache = mac.folder(systemLibrary("Caches/com.example.toolsmith"));
    // A payload path that is itself a link is kept and not followed. The link lies in a folder of
    // the same owner, so it disappears from the list, but its reason has to move up to the cache
    // folder or that folder could be removed with the link inside.
    const std::string linkedPayload = mac.symlink(presets, toolCache + "/presets-link.db");
    const std::string editorSupport = mac.folder(systemLibrary("Application Support/Editor"));
    // Lies in Editor's folder but was installed by Toolsmith's package. The folder thereby gets
    // two owners while this file keeps one, and because the owners differ the file stays listed on
    // its own.
    const std::string bridge = mac.file(editorSupport + "/bridge.dat", "b");
    // Control for Editor: a file that no receipt mentions, which must stay with Editor alone and
    // get no package.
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

    // The folders take over the package identifier of what they hold but not the receipt as
    // evidence. Toolsmith's support folder thus carries this package while its evidence remains
    // the name match.
    const std::set<std::string> pkg = {"com.example.toolsmith.pkg"};
    // Permitted root of the bridge file. It is the shared support folder, one level above the
    // Editor folder that holds the file, so the row cannot rely on the default of the direct
    // parent.
    const std::string systemSupport = systemLibrary("Application Support");
    expectRows(result,
               {
                   {"bundle installed by the package",
                    tool.path,
                    AppFileKind::binaries,
                    {E::applicationBundle, E::packageReceipt},
                    {tool.path},
                    {},
                    pkg},
                   {"folder of the same owner: its payload is folded in",
                    toolSupport,
                    AppFileKind::supportingFiles,
                    {E::applicationName},
                    {tool.path},
                    {},
                    pkg},
                   {"folder holding a kept link of the same owner takes its reason",
                    toolCache,
                    AppFileKind::caches,
                    {E::bundleIdentifier},
                    {tool.path},
                    kPayloadLink,
                    pkg},
                   // Shared now, so kept; what it holds is neither shared nor kept, so it passes no reason on.
                   {"another application's folder holding the payload",
                    editorSupport,
                    AppFileKind::supportingFiles,
                    {E::applicationName},
                    {editor.path, tool.path},
                    {},
                    pkg},
                   {"the payload inside it, listed on its own",
                    bridge,
                    AppFileKind::supportingFiles,
                    {E::packageReceipt},
                    {tool.path},
                    {},
                    pkg,
                    {},
                    systemSupport},
                   {"editor bundle", editor.path, AppFileKind::binaries, {E::applicationBundle}, {editor.path}},
                   {"editor preferences", editorPrefs, AppFileKind::preferences, {E::bundleIdentifier}, {editor.path}},
               });
    // Hidden behind their folders, never listed on their own.
    EXPECT_FALSE(find(result, tool.path, presets));
    // The link would also be missing if the receipt had simply been ignored; what shows that it
    // was seen is the keep reason expected on its cache folder above.
    EXPECT_FALSE(find(result, tool.path, linkedPayload));
}

// Receipts as the installer leaves them on disk, read through the package tool: the package
// that installed the application claims its bundle and its launch daemon; the folders it also
// lists are no application's own and are never offered; a file a second package lists too stays.
TEST_F(UninstallDiscovery, ReceiptsOnDiskReadThroughThePackageTool) {
    const InstalledApp tool = installed(applications(), "Toolsmith", "com.example.toolsmith");
    // The name starts with the application's identifier and goes on with a further part, which
    // counts as a prefix match. Its content is no property list, so the file is claimed but kept
    // as unverified.
    const std::string daemon = mac.file(systemLibrary("LaunchDaemons/com.example.toolsmith.update.plist"), "x");
    // Nothing in this name points to Toolsmith, so the receipt is the one thing that can connect
    // the file to the application.
    const std::string cache = mac.file(systemLibrary("Caches/render-shared.db"), "x");
    testsupport::writeReceipt(mac, {.identifier = "com.example.toolsmith.pkg",
                                    .installLocation = "/",
                                    .payload = {"Applications/Toolsmith.app/Contents/MacOS/Toolsmith",
                                                "Library/LaunchDaemons/com.example.toolsmith.update.plist",
                                                "Library/Caches/render-shared.db"}});
    // Same file as above, described differently: this install location joined with a bare file
    // name gives the path that the first package reaches from the root of the volume. The clash is
    // found only if both receipts are resolved to full paths.
    testsupport::writeReceipt(mac, {.identifier = "com.example.render.pkg",
                                    .installLocation = "Library/Caches",
                                    .payload = {"render-shared.db"},
                                    .systemFolder = true});

    // Exercises the real reading path, from receipt files through the package tool to records,
    // where the other tests hand over ready records.
    const PackageReceiptSnapshot receipts =
        PackageReceipts::capture(PackageReceipts::Runtime::usingTool(SORVANTO_PKGUTIL_TOOL));
    // Has to be asserted first, because one reading issue makes every payload kept for that reason
    // and would hide the outcomes tested below. The first issue is looked up only when the
    // assertion fails, which is when there is one.
    ASSERT_TRUE(receipts.issues.empty()) << receipts.issues.front();
    ASSERT_EQ(receipts.records.size(), 2u);

    const auto result = discover({tool}, receipts);
    const std::set<std::string> toolPackage = {"com.example.toolsmith.pkg"};
    expectRows(result, {
                           {"bundle installed by the package",
                            tool.path,
                            AppFileKind::binaries,
                            {E::applicationBundle, E::packageReceipt},
                            {tool.path},
                            {},
                            toolPackage},
                           {"its launch daemon, whose job cannot be read",
                            daemon,
                            AppFileKind::backgroundServices,
                            {E::identifierPrefix, E::packageReceipt},
                            {tool.path},
                            kUnverifiedJob,
                            toolPackage},
                           {"a file two packages list",
                            cache,
                            AppFileKind::caches,
                            {E::packageReceipt},
                            {tool.path},
                            "Claimed by multiple installer packages \u2014 kept",
                            {"com.example.render.pkg", "com.example.toolsmith.pkg"}},
                       });
    // The shared folders the package lists (Applications, Library, its launch folders) are
    // nobody's resource.
    for (const char* folder : {"/Applications", "/Library", "/Library/LaunchDaemons", "/Library/Caches"}) {
        // The folders' absence matters because a payload list names them too, directly or as
        // parents of its files, and offering one would put other applications' files at risk.
        EXPECT_FALSE(find(result, tool.path, mac.system(folder))) << folder;
    }
}

// Helpers declared in SMPrivilegedExecutables without a signature that proves them.
TEST_F(UninstallDiscovery, DeclaredPrivilegedHelpersWithoutProof) {
    // Names an identifier but no signer, and the installed helper is plain text without a
    // signature, so the declaration stays the sole evidence for it.
    const std::string requirement = "identifier \"com.example.shared.helper\"";
    const std::string shared = mac.file(helperRoot() + "/com.example.shared.helper", "tool");
    // Installed and declared by the first application, yet expected in no list: a label in Apple's
    // own namespace is not accepted as an application's helper.
    mac.file(helperRoot() + "/com.apple.vendor", "tool");
    // Of the five labels only the shared helper may produce a resource. One has no file, one
    // belongs to Apple, and the last two, joined to the helper root, would otherwise lead to that
    // folder and to the Library above it.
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
    const InstalledApp third =
        installed(applications(), "Third", "com.example.third",
                  "<key>SMPrivilegedExecutables</key><dict><key>com.example.shared.helper</key><string>x</string>"
                  "<key>com.example.other</key><integer>1</integer></dict>");
    // An array that names an installed helper. The declaration must be a dictionary from label to
    // requirement, so the whole value is ignored and this application keeps just its bundle.
    const InstalledApp fourth =
        installed(applications(), "Fourth", "com.example.fourth",
                  "<key>SMPrivilegedExecutables</key><array><string>com.example.shared.helper</string></array>");

    const auto result = discover({first, second, third, fourth});
    const std::string root = helperRoot();
    expectRows(result, {
                           {"one helper declared by two applications",
                            shared,
                            AppFileKind::backgroundServices,
                            {E::helperDeclaration},
                            {first.path, second.path},
                            kUnprovenHelper},
                           {"first", first.path, AppFileKind::binaries, {E::applicationBundle}, {first.path}},
                           {"second", second.path, AppFileKind::binaries, {E::applicationBundle}, {second.path}},
                           {"third", third.path, AppFileKind::binaries, {E::applicationBundle}, {third.path}},
                           {"fourth", fourth.path, AppFileKind::binaries, {E::applicationBundle}, {fourth.path}},
                       });
    // A declaration makes the application an owner but must leave no proof behind, since a proof
    // says that the signature was verified.
    EXPECT_FALSE(at(result, first.path, shared).helperProof);
}

// A path found twice keeps what was found first and takes the union of the rest: here the
// receipts (read with an issue, so every payload is kept) list the helper the application also
// declares.
TEST_F(UninstallDiscovery, APathFoundTwiceKeepsItsFirstReason) {
    const InstalledApp tool = installed(
        applications(), "Toolsmith", "com.example.toolsmith",
        privilegedExecutables({{"com.example.toolsmith.helper", "identifier \"com.example.toolsmith.helper\""}}));
    // Reached by two routes, as receipt payload and as a declared helper. On its own the second
    // route would give the unproven-helper reason.
    const std::string helper = mac.file(helperRoot() + "/com.example.toolsmith.helper", "tool");
    // The second list holds packages whose records could not be read. Any entry there casts doubt
    // on every payload, since an unread package might claim the same files, so even the bundle is
    // kept.
    const PackageReceiptSnapshot receipts{
        {package("com.example.toolsmith.pkg", {"Applications/Toolsmith.app/Contents/MacOS/Toolsmith",
                                               "Library/PrivilegedHelperTools/com.example.toolsmith.helper"})},
        {"com.example.broken.pkg"}};
    const std::string incomplete = "Package records could not all be read \u2014 kept";
    const std::set<std::string> pkg = {"com.example.toolsmith.pkg"};
    // The helper has the evidence of both routes but the reason of the receipt route, which came
    // first. Were the later reason to win, the user would be told about a signature instead of the
    // unread package records.
    expectRows(discover({tool}, receipts), {
                                               {"bundle",
                                                tool.path,
                                                AppFileKind::binaries,
                                                {E::applicationBundle, E::packageReceipt},
                                                {tool.path},
                                                incomplete,
                                                pkg},
                                               {"helper",
                                                helper,
                                                AppFileKind::backgroundServices,
                                                {E::packageReceipt, E::helperDeclaration},
                                                {tool.path},
                                                incomplete,
                                                pkg,
                                                {},
                                                SafetyGuard::normalize(helperRoot())},
                                           });
}

// Launchd property lists in the launch folders that no Library match claims: they count only
// through installer payload or declared helpers.
TEST_F(UninstallDiscovery, LaunchdPropertyListsOfPayloadAndHelpers) {
    const std::string requirement = "identifier \"net.vendor.toold\"";
    const InstalledApp tool = installed(applications(), "Toolsmith", "com.example.toolsmith",
                                        privilegedExecutables({{"net.vendor.toold", requirement}}));
    const std::string unproven = mac.file(helperRoot() + "/net.vendor.toold", "tool");
    // Installed by the package in a folder that neither the name nor the identifier of Toolsmith
    // matches. The receipt makes it Toolsmith's, and through it the daemon list that runs it.
    const std::string daemonProgram = mac.file(systemLibrary("Application Support/Vendor/vendord"), "d", 0755);
    const std::string daemons = systemLibrary("LaunchDaemons");
    const std::string agents = library("LaunchAgents");

    // The list's file name differs from the label, so it can be found only by the program it runs.
    // As that helper is unproven, the list takes on the helper's reason and no job is recorded for
    // it.
    const std::string runsUnproven =
        mac.file(daemons + "/net.vendor.toold-launcher.plist", launchdList("net.vendor.toold", unproven));
    // Absent from the receipt on purpose. It becomes Toolsmith's because its program is payload,
    // and the expected row has no package: the program's package is not passed on to the list.
    const std::string runsPayload =
        mac.file(daemons + "/net.vendor.vendord.plist", launchdList("net.vendor.vendord", daemonProgram));
    // Claimed twice over, by the receipt and by running a program inside the bundle. The job is
    // then recorded on the bundle as well as on the list, so removing either one can stop it.
    const std::string listedAgent = mac.file(agents + "/net.vendor.sync.plist",
                                             launchdList("net.vendor.sync", tool.path + "/Contents/MacOS/Toolsmith"));
    // Has a program but no label, and launchd needs a label to name a job. The receipt still makes
    // it a resource, but one that is kept.
    const std::string listedUnreadable = mac.file(
        daemons + "/net.vendor.broken.plist", FakeMac::xmlPropertyList("<key>Program</key><string>/bin/true</string>"));
    // Control: a readable daemon list in the same folder whose program belongs to nobody here, so
    // merely lying in a launch folder must not claim it.
    const std::string unrelated = mac.file(daemons + "/org.unrelated.daemon.plist",
                                           launchdList("org.unrelated.daemon", "/usr/libexec/unrelated"));

    // The agent is reached through Users/tester, which must therefore be the home of the fake Mac.
    // Listing Info.plist inside the bundle is enough to tie the package to Toolsmith; the bundle
    // itself need not be listed.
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
                           {"bundle: carries the agent whose program is inside it",
                            tool.path,
                            AppFileKind::binaries,
                            {E::applicationBundle, E::packageReceipt},
                            {tool.path},
                            {},
                            pkg,
                            {listedAgent}},
                           {"unproven helper",
                            unproven,
                            AppFileKind::backgroundServices,
                            {E::helperDeclaration},
                            {tool.path},
                            kUnprovenHelper},
                           {"list running the unproven helper: the helper's reason",
                            runsUnproven,
                            AppFileKind::backgroundServices,
                            {},
                            {tool.path},
                            kUnprovenHelper},
                           {"installer payload program",
                            daemonProgram,
                            AppFileKind::supportingFiles,
                            {E::packageReceipt},
                            {tool.path},
                            {},
                            pkg,
                            {},
                            support},
                           {"list running installer payload, read as a job",
                            runsPayload,
                            AppFileKind::backgroundServices,
                            {E::launchdMetadata},
                            {tool.path},
                            {},
                            {},
                            {runsPayload}},
                           {"agent listed by a receipt",
                            listedAgent,
                            AppFileKind::backgroundServices,
                            {E::packageReceipt, E::launchdMetadata},
                            {tool.path},
                            {},
                            pkg,
                            {listedAgent}},
                           {"listed list that is no job",
                            listedUnreadable,
                            AppFileKind::backgroundServices,
                            {E::packageReceipt},
                            {tool.path},
                            kUnverifiedJob,
                            pkg},
                       });
    EXPECT_FALSE(find(result, tool.path, unrelated));

    const AppBackgroundService& daemonJob = at(result, tool.path, runsPayload).backgroundServices.at(0);
    EXPECT_EQ(daemonJob.programPath, daemonProgram);
    EXPECT_EQ(daemonJob.domain, "system");
    EXPECT_TRUE(daemonJob.requiresAdministrator);
    EXPECT_EQ(daemonJob.owners, std::set<std::string>{tool.path});
    // No digest is recorded for a program that is ordinary payload. A daemon that runs a proven
    // helper does carry one, as the test with signed applications shows.
    EXPECT_FALSE(daemonJob.executableDigest);
    const AppBackgroundService& agentJob = at(result, tool.path, listedAgent).backgroundServices.at(0);
    EXPECT_EQ(agentJob.domain, "gui/" + std::to_string(::getuid()));
    EXPECT_FALSE(agentJob.requiresAdministrator);
    // The bundle and the list hold equal copies of the job. That equality lets a removal of both
    // stop the job once.
    EXPECT_EQ(at(result, tool.path, tool.path).backgroundServices, std::vector<AppBackgroundService>{agentJob});
}

// The keep reasons of a bundle whose jobs cannot all be proven, each application on its own.
TEST_F(UninstallDiscovery, BundleKeepReasonsFromItsJobs) {
    const std::string bundledAgent = "Library/LaunchAgents/com.example.alpha.agent.plist";
    const InstalledApp alpha = installed(applications(), "Alpha", "com.example.alpha");
    // BundleProgram is relative to the bundle, so this job's program becomes the bundle path
    // followed by Contents/MacOS/Alpha, as checked at the end of the test.
    mac.file(alpha.path + "/Contents/" + bundledAgent,
             FakeMac::xmlPropertyList("<key>Label</key><string>com.example.alpha.agent</string>"
                                      "<key>BundleProgram</key><string>Contents/MacOS/Alpha</string>"));
    // An empty dictionary is no job. It makes the whole bundle kept, yet the sound agent next to
    // it must still be recorded, so one bad list does not hide the others.
    mac.file(alpha.path + "/Contents/Library/LaunchDaemons/broken.plist", FakeMac::xmlPropertyList(""));
    mac.file(alpha.path + "/Contents/Library/LaunchDaemons/notes.txt", "not a job");
    const InstalledApp bravo = installed(applications(), "Bravo", "com.example.bravo");
    const InstalledApp charlie = installed(applications(), "Charlie", "com.example.charlie");
    const InstalledApp delta = installed(applications(), "Delta", "com.example.delta");
    const InstalledApp echo = installed(applications(), "Echo", "com.example.echo");

    // Named after Bravo and running its code, but a label Bravo may not use: no job.
    const std::string bravoAgent = mac.file(library("LaunchAgents/com.example.bravo.plist"),
                                            launchdList("com.apple.bravo", bravo.path + "/Contents/MacOS/Bravo"));
    // Runs Charlie's code and names Delta: shared by both.
    const std::string sharedAgent = mac.file(
        library("LaunchAgents/net.vendor.shared.plist"),
        launchdList("net.vendor.shared", charlie.path + "/Contents/MacOS/Charlie",
                    "<key>AssociatedBundleIdentifiers</key><array><string>com.example.delta</string></array>"));
    // Echo's own job, running its code: proven.
    const std::string echoAgent = mac.file(library("LaunchAgents/com.example.echo.plist"),
                                           launchdList("com.example.echo", echo.path + "/Contents/MacOS/Echo"));

    // Launch folders reached through a link inside the bundle: their lists are not the bundle's.
    const InstalledApp foxtrot = installed(applications(), "Foxtrot", "com.example.foxtrot");
    // The list placed here is valid in itself: it has a fitting label and runs Foxtrot's own
    // program. What disqualifies it is that the bundle reaches it through a link, so its content
    // does not belong to the bundle.
    const std::string outside = mac.folder(mac.inHome("Elsewhere/agents"));
    mac.file(outside + "/com.example.foxtrot.agent.plist",
             launchdList("com.example.foxtrot.agent", foxtrot.path + "/Contents/MacOS/Foxtrot"));
    // Contents/Library is a real folder here and only the last step is a link. Golf below has the
    // link one level higher, so checking just the launch folder itself would miss that second
    // case.
    mac.symlink(outside, mac.folder(foxtrot.path + "/Contents/Library") + "/LaunchAgents");
    const InstalledApp golf = installed(applications(), "Golf", "com.example.golf");
    mac.file(mac.inHome("Elsewhere/library/LaunchDaemons/com.example.golf.daemon.plist"),
             launchdList("com.example.golf.daemon", golf.path + "/Contents/MacOS/Golf"));
    mac.symlink(mac.inHome("Elsewhere/library"), golf.path + "/Contents/Library");

    const auto result = discover({alpha, bravo, charlie, delta, echo, foxtrot, golf});
    const std::string alphaAgent = alpha.path + "/Contents/" + bundledAgent;
    // The applications are discovered together, yet each reason must stay with its own bundle.
    // Delta shows the limit: it shares a job, but the program is Charlie's, so removing Delta's
    // bundle takes nothing from that job and the bundle has no reason.
    expectRows(
        result,
        {
            {"a bundled list that is no job",
             alpha.path,
             AppFileKind::binaries,
             {E::applicationBundle},
             {alpha.path},
             kBundledJob,
             {},
             {alphaAgent}},
            {"an owned list of the bundle's program without a job",
             bravo.path,
             AppFileKind::binaries,
             {E::applicationBundle},
             {bravo.path},
             kAppJob},
            {"that list",
             bravoAgent,
             AppFileKind::backgroundServices,
             {E::bundleIdentifier, E::launchdMetadata},
             {bravo.path},
             kUnverifiedJob},
            // Marked as running a shared job, then as the program of a shared job: the later reason stays.
            {"a shared job runs the bundle's program",
             charlie.path,
             AppFileKind::binaries,
             {E::applicationBundle},
             {charlie.path},
             kContainsShared,
             {},
             {sharedAgent}},
            {"the shared job",
             sharedAgent,
             AppFileKind::backgroundServices,
             {E::launchdMetadata},
             {charlie.path, delta.path},
             {},
             {},
             {sharedAgent}},
            {"sharing a job that runs another bundle",
             delta.path,
             AppFileKind::binaries,
             {E::applicationBundle},
             {delta.path}},
            {"an own job", echo.path, AppFileKind::binaries, {E::applicationBundle}, {echo.path}, {}, {}, {echoAgent}},
            {"its list",
             echoAgent,
             AppFileKind::backgroundServices,
             {E::bundleIdentifier, E::launchdMetadata},
             {echo.path},
             {},
             {},
             {echoAgent}},
            {"a linked launch folder",
             foxtrot.path,
             AppFileKind::binaries,
             {E::applicationBundle},
             {foxtrot.path},
             kBundledJob},
            {"a linked Library folder",
             golf.path,
             AppFileKind::binaries,
             {E::applicationBundle},
             {golf.path},
             kBundledJob},
        });
    const auto& alphaJob = at(result, alpha.path, alpha.path).backgroundServices.at(0);
    EXPECT_EQ(alphaJob.programPath, alpha.path + "/Contents/MacOS/Alpha");
    EXPECT_EQ(alphaJob.owners, std::set<std::string>{alpha.path});
    // The job comes from a LaunchAgents folder, so it runs for the user, and stopping it needs no
    // administrator.
    EXPECT_FALSE(alphaJob.requiresAdministrator);
    // The job carries both owners itself, not just the resource that lists it. The stop step
    // judges sharing from the job, so these must agree.
    EXPECT_EQ(at(result, charlie.path, sharedAgent).backgroundServices.at(0).owners,
              (std::set<std::string>{charlie.path, delta.path}));
}

// Runs one application through a table of calls that differ in a single option each, to show what
// that option alone changes: receipt evidence, the installer image, the startup check or the keep
// reason.
TEST_F(UninstallDiscovery, ReplacedBundlesImagesAndStartupRegistrations) {
    const InstalledApp tool = installed(applications(), "Toolsmith", "com.example.toolsmith");
    // Matched by the application's name at the start of the file name. It lies outside any Library
    // folder and is the one resource here that depends on Full Disk Access.
    const std::string image = mac.file(mac.inHome("Downloads/Toolsmith Installer.dmg"), "image");
    const PackageReceiptSnapshot receipts{
        {package("com.example.toolsmith.pkg", {"Applications/Toolsmith.app/Contents/MacOS/Toolsmith"})}, {}};
    const auto uid = static_cast<std::int64_t>(::getuid());
    // Two linked records describe one registration: the application, and a login item whose
    // parentIdentifier repeats the application's identifier. Without that link the item could not
    // be traced to Toolsmith.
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
    // Relative to the parent's bundle. This test creates no such helper there, so the registration
    // cannot be proven and the bundle must be kept, not removed with a registration left dangling.
    loginItem.url = "Contents/Library/LoginItems/Helper.app";
    loginItem.kind = Kind::loginItem;
    const std::string unproven =
        "A login helper's ownership or registration changed. Scan again before removing the application.";

    struct Case {
        std::string label;
        Call call;
        std::set<E> bundleEvidence;
        bool image;
        bool startupChecked;
        std::optional<std::string> keep;
    };
    // Positions after the label are the call, the bundle's evidence, whether the image is found,
    // whether startup was checked, and the keep reason. The third case adds one letter to the
    // replaced path, which shows that a path merely starting like the bundle's has no effect.
    const std::vector<Case> cases = {
        {"everything", {}, {E::applicationBundle, E::packageReceipt}, true, false, {}},
        {"replacing the bundle: no payload at its path",
         {.replacing = tool.path},
         {E::applicationBundle},
         true,
         false,
         {}},
        {"replacing another bundle",
         {.replacing = tool.path + "x"},
         {E::applicationBundle, E::packageReceipt},
         true,
         false,
         {}},
        {"without Full Disk Access",
         {.fullDiskAccess = false},
         {E::applicationBundle, E::packageReceipt},
         false,
         false,
         {}},
        {"an empty startup inventory",
         {.startup = Snapshot{}},
         {E::applicationBundle, E::packageReceipt},
         true,
         true,
         {}},
        {"a registration that cannot be proven",
         {.startup = Snapshot{{parent, loginItem}}},
         {E::applicationBundle, E::packageReceipt},
         true,
         true,
         unproven},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto result = discover({tool}, receipts, c.call);
        const AppResource& bundle = at(result, tool.path, tool.path);
        EXPECT_EQ(bundle.evidence, c.bundleEvidence);
        // Package identifiers and receipt evidence have to come and go together; a bundle with one
        // but not the other would misstate why it is claimed.
        EXPECT_EQ(bundle.packageIDs.empty(), c.bundleEvidence.count(E::packageReceipt) == 0);
        EXPECT_EQ(bundle.startupInventoryChecked, c.startupChecked);
        // Holds in the last case as well: an unproven registration blocks the bundle through the
        // keep reason and is not recorded as a service that could be stopped.
        EXPECT_TRUE(bundle.loginServices.empty());
        EXPECT_EQ(bundle.protectionReason, c.keep);
        const AppResource* found = find(result, tool.path, image);
        EXPECT_EQ(found != nullptr, c.image);
        if (found) {
            EXPECT_EQ(found->evidence, std::set<E>{E::installerImage});
            EXPECT_EQ(found->kind, AppFileKind::installers);
        }
        // Counts the list as a whole, so that besides the bundle and perhaps the image nothing
        // else has crept in.
        EXPECT_EQ(result.at(tool.path).size(), c.image ? 2u : 1u);
    }
}

TEST_F(UninstallDiscovery, ACancelledTaskEndsTheDiscovery) {
    const InstalledApp tool = installed(applications(), "Toolsmith", "com.example.toolsmith");
    std::stop_source stop;
    // The stop is requested before the discovery starts, so the outcome does not depend on timing.
    // The scope has to stay alive across the call, since it is what makes the stopped token the
    // current one.
    stop.request_stop();
    concurrency::TaskScope scope(concurrency::TaskContext{stop.get_token(), nullptr});
    EXPECT_THROW(discover({tool}), concurrency::CancellationError);
}

// A bundle's launch folder that exists but cannot be listed ends the discovery with the scan's
// access error; one that does not exist lists as empty. Run in a child that has dropped root.
TEST_F(UninstallDiscovery, AnUnreadableLaunchFolderOfABundleEndsTheDiscovery) {
    ::chmod(mac.root().c_str(), 0755);
    const InstalledApp tool = installed(applications(), "Toolsmith", "com.example.toolsmith");
    // Mode 0 takes away all access. A process running as root could list the folder all the same,
    // and that is why the check runs in a child without those rights.
    const std::string agents = mac.folder(tool.path + "/Contents/Library/LaunchAgents", 0);
    const std::string home = mac.home();
    // The root and the support entries are prepared before the child starts. The child then runs
    // just the discovery itself, so the access error can only come from there and not from the
    // earlier Library scan.
    const std::string root = AppUninstallDiscovery::systemPrivilegedHelperRoot();
    const auto entries = AppInventory::supportEntries(home, true);
    // The verdict travels as an exit status because failed expectations in a child process would
    // not reach the parent: 0 for the expected error with this very path, 2 for an access error of
    // another kind or place, 3 for any other exception and 1 for none.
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
    // With the folder gone, the same application yields its bundle alone. Missing and unreadable
    // are thus told apart: the first means no jobs, the second means that jobs may have been
    // overlooked.
    EXPECT_EQ(discover({tool}).at(tool.path).size(), 1u);
}

// Checks the step between scan and removal. The scan's resources go into a clean item, and
// servicesToStop picks from them the jobs touched by the chosen paths, or throws when one of them
// may not be stopped.
TEST_F(UninstallDiscovery, ServicesToStopBeforeARemoval) {
    const std::string bundledAgent = "Library/LaunchAgents/com.example.alpha.agent.plist";
    const InstalledApp alpha = installed(applications(), "Alpha", "com.example.alpha");
    mac.file(alpha.path + "/Contents/" + bundledAgent,
             FakeMac::xmlPropertyList("<key>Label</key><string>com.example.alpha.agent</string>"
                                      "<key>BundleProgram</key><string>Contents/MacOS/Alpha</string>"));
    const std::string alphaAgent = alpha.path + "/Contents/" + bundledAgent;
    const std::string syncAgent = mac.file(library("LaunchAgents/net.vendor.alpha-sync.plist"),
                                           launchdList("net.vendor.alpha-sync", alpha.path + "/Contents/MacOS/Alpha"));
    // Belongs to Alpha but has no job, which makes it the harmless path both here and after the
    // list has been changed below.
    const std::string alphaSupport = mac.folder(library("Application Support/Alpha"));
    const InstalledApp charlie = installed(applications(), "Charlie", "com.example.charlie");
    const InstalledApp delta = installed(applications(), "Delta", "com.example.delta");
    // The associated identifier is a single text here and an array in the test of the keep
    // reasons; either form must make Delta an owner.
    const std::string sharedAgent =
        mac.file(library("LaunchAgents/net.vendor.shared.plist"),
                 launchdList("net.vendor.shared", charlie.path + "/Contents/MacOS/Charlie",
                             "<key>AssociatedBundleIdentifiers</key><string>com.example.delta</string>"));

    const auto result = discover({alpha, charlie, delta});
    // Copies the resources of one application into an item, as a removal would hold them. The copy
    // keeps the jobs as scanned, which is what later makes a changed list noticeable.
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
        // Leave empty when a refusal is expected: the call throws before it returns a list, so the
        // variable compared with this stays empty.
        std::vector<std::string> stopped;  // property list paths, in order
        std::string refusal;
    };
    // Everything but the application is left in place. The job has one owner, yet with no
    // application to compare it with it cannot be shown to be this item's own, so it is refused as
    // shared.
    CleanItem noApplication = alphaItem;
    noApplication.application.reset();
    // Paths select jobs by containment in both directions of interest: the bundle covers the
    // program inside it, and a program's own path covers the jobs running it. Alpha's path with an
    // added x shares its beginning as text but not as a folder, so it selects nothing.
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
        // Fresh for each case, so a refused case cannot show the jobs of the one before it.
        std::vector<AppBackgroundService> stopped;
        EXPECT_EQ(outcome([&] { stopped = stop(c.item, c.paths); }), c.refusal);
        EXPECT_EQ(plistsOf(stopped), c.stopped);
    }

    // A list that changed since the scan refuses the removal that would stop it, and only that.
    mac.file(syncAgent,
             launchdList("net.vendor.alpha-sync", alpha.path + "/Contents/MacOS/Alpha", "<key>RunAtLoad</key><true/>"));
    // Label and program are the same as at the scan; one added key is enough to refuse. The item
    // must not be rebuilt here, because a new scan would record the new content and find nothing
    // changed.
    EXPECT_EQ(outcome([&] { stop(alphaItem, {alpha.path}); }), kJobChanged);
    // The changed list is still on disk but the support folder does not involve it. Refusing here
    // would block unrelated removals because of any edited list.
    EXPECT_EQ(outcome([&] { EXPECT_TRUE(stop(alphaItem, {alphaSupport}).empty()); }), "");
}

// Signer of the applications and of the helpers meant to be proven. The requirement text below
// names this team, so a helper signed by the other one contradicts its own declaration.
constexpr const char* kTeamA = "TEAMAAAAAA";
constexpr const char* kOtherTeam = "TEAMBBBBBB";

// Applications and privileged helpers signed by developers under a test root that the trust
// setting accepts, so that helper ownership and login-item services can be proven.
class SignedUninstallDiscovery : public UninstallDiscovery {
protected:
    static void SetUpTestSuite() {
        // The authority is made once for the whole suite and shared by its tests. It stays null
        // when the signing tools are absent, and SetUp takes that null as the signal to skip.
        if (TestSigner::toolsAvailable()) authority = new testsupport::TestCertificateAuthority();
    }
    static void TearDownTestSuite() {
        delete authority;
        authority = nullptr;
    }
    void SetUp() override {
        // Skipping in SetUp keeps the test body from running, so the helpers below may use the
        // authority without checking it for null.
        if (!authority) GTEST_SKIP() << "clang and ld64.lld are needed to build signed fixtures";
        // Emplaced only once an authority exists, because its fingerprint is the setting. Being a
        // member, it covers the whole test, including the signature checks made during each
        // discovery.
        trust.emplace(cs::TrustSettings{{authority->rootFingerprint()}});
    }

    // Any team but the first gets the second company's name. The pointer is not checked, so this
    // may be called only from tests that passed SetUp.
    static testsupport::SigningIdentity identity(const std::string& team) {
        return authority->developerID(team == kTeamA ? "Example Corp" : "Other Corp", team);
    }

    static SignedAppSpec signedSpec(const std::string& name, const std::string& identifier,
                                    const std::string& team = kTeamA) {
        // The team and the signing identity are set together from one argument, as a signature
        // naming one team under another team's certificate would not verify as intended.
        SignedAppSpec spec;
        spec.name = name;
        spec.identifier = identifier;
        spec.teamID = team;
        spec.identity = identity(team);
        return spec;
    }

    // Signs `spec` in `folder`, its Info.plist declaring the privileged helpers given, and signs
    // it again when it declares any (the signature binds the Info.plist).
    std::string signedApp(const std::string& folder, const SignedAppSpec& spec,
                          const std::map<std::string, std::string>& helpers = {}) const {
        // The application is signed complete before the declarations are added, and the second
        // signing reuses the resource seal that the first one leaves in the bundle. That order is
        // therefore required.
        const std::string path = TestSigner::makeApp(mac.folder(folder), spec);
        if (!helpers.empty()) resign(path, spec, helpers);
        return path;
    }

    static void resign(const std::string& path, const SignedAppSpec& spec,
                       const std::map<std::string, std::string>& helpers) {
        const auto generated = TestSigner::infoPlist(spec);
        std::string info(generated.begin(), generated.end());
        // Searching from the end finds the closing tag of the outermost dictionary even if nested
        // ones come before it, so the declarations land at the top level. If the tag were missing,
        // the insert would throw instead of writing a damaged file.
        info.insert(info.rfind("</dict>"), privilegedExecutables(helpers));
        TestSigner::writeFile(path + "/Contents/Info.plist", info);
        SignOptions options;
        options.identifier = spec.identifier;
        options.teamID = spec.teamID;
        options.identity = spec.identity;
        // Must be the same bytes as just written to disk, since the signature binds the Info.plist
        // and any difference would invalidate it.
        options.infoPlist = testsupport::Bytes(info.begin(), info.end());
        // The sealed resources have not changed between the two signings, so the existing seal is
        // read back and bound again.
        options.codeResources = TestSigner::readFile(path + "/Contents/_CodeSignature/CodeResources");
        TestSigner::sign(path + "/Contents/MacOS/" + spec.name, options);
        // Signing facts are cached by path. Without this, facts read before the second signing
        // could be used and would lack the declared helpers.
        CodeSignature::invalidate(path);
    }

    // A helper tool installed under its label, signed by `team` with the label as identifier.
    std::string installHelper(const std::string& label, const std::string& team, const std::string& marker) const {
        // File name, label and signed identifier are all the same text, as a helper must match its
        // declaration in each of them. The marker gives each helper its own content.
        const std::string path = mac.folder(helperRoot()) + "/" + label;
        TestSigner::buildExecutable(path, {.marker = marker});
        SignOptions options;
        options.identifier = label;
        options.teamID = team;
        options.identity = identity(team);
        TestSigner::sign(path, options);
        CodeSignature::invalidate(path);
        return path;
    }

    // Asks for the first team whatever helper it is used for. For a label L it demands Apple's
    // generic anchor, identifier L and that team in the leaf certificate, so the helper signed by
    // the other team fails on the last part alone.
    static std::string requirement(const std::string& label) {
        return "anchor apple generic and identifier \"" + label + "\" and certificate leaf[subject.OU] = \"" + kTeamA +
               "\"";
    }

    // The installed applications as the inventory reads them, with the application groups the
    // code signatures would give.
    std::vector<InstalledApp> inventory(const std::map<std::string, std::set<std::string>>& groups) const {
        // Starts from the fixture's quiet runtime and replaces just the source of application
        // groups. The lambda holds its own copy of the map, and an application not in the map has
        // no groups.
        auto runtime = quietRuntime();
        runtime.applicationGroups = [groups](const std::string& path) {
            const auto found = groups.find(path);
            return found == groups.end() ? std::set<std::string>{} : found->second;
        };
        const auto paths = AppDiscovery::applicationPaths(
            mac.home(), false, [](const std::vector<std::string>&) { return std::vector<std::string>{}; });
        return AppInventory::scan(paths, runtime);
    }

    // Returns a reference into `apps`, so the vector must outlive it. Identifiers are searched
    // rather than names because two of the applications below are both called Notes.
    static const InstalledApp& identified(const std::vector<InstalledApp>& apps, const std::string& identifier) {
        const auto found =
            std::find_if(apps.begin(), apps.end(), [&](const InstalledApp& app) { return app.bundleID == identifier; });
        if (found == apps.end()) throw std::runtime_error("no application " + identifier);
        return *found;
    }

    // Owned by the suite functions above and not by a fixture object, as gtest builds a new
    // fixture for every test.
    static testsupport::TestCertificateAuthority* authority;
    std::optional<cs::ScopedTrustSettings> trust;
};

testsupport::TestCertificateAuthority* SignedUninstallDiscovery::authority = nullptr;

// A Mac with an application that installed itself through a package (with a privileged helper
// and its daemon), carries a launch agent and a login helper, keeps a container, a group
// container, preferences and support folders, and shares names with other applications.
TEST_F(SignedUninstallDiscovery, RelatedFilesOfEveryApplicationOnAMac) {
    // ---- Studio: signed, with three declared helpers, a bundled agent and a login helper ----
    const std::string provenLabel = "com.example.studio.helper";
    // The three helpers cover the three outcomes: signed by the same team and run by a daemon,
    // signed by another team, and signed by the same team with nothing running it.
    const std::string unprovenLabel = "com.example.studio.unproven";
    const std::string idleLabel = "com.example.studio.idle";
    SignedAppSpec studioSpec = signedSpec("Studio", "com.example.studio");
    studioSpec.nested = {signedSpec("StudioHelper", "com.example.studio.loginhelper")};
    // Passed through the specification so that the agent is already in the bundle when its
    // resources are sealed. Keys are relative to Contents, which gives the path built for
    // bundledAgent below.
    studioSpec.resources = {
        {"Library/LaunchAgents/com.example.studio.agent.plist",
         FakeMac::xmlPropertyList("<key>Label</key><string>com.example.studio.agent</string>"
                                  "<key>BundleProgram</key><string>Contents/MacOS/Studio</string>")}};
    const std::string studio = signedApp(applications(), studioSpec,
                                         {{provenLabel, requirement(provenLabel)},
                                          {unprovenLabel, requirement(unprovenLabel)},
                                          {idleLabel, requirement(idleLabel)}});
    const std::string provenHelper = installHelper(provenLabel, kTeamA, "proven");
    const std::string unprovenHelper = installHelper(unprovenLabel, kOtherTeam, "unproven");
    const std::string idleHelper = installHelper(idleLabel, kTeamA, "idle");
    const std::string bundledAgent = studio + "/Contents/Library/LaunchAgents/com.example.studio.agent.plist";

    // ---- The others: two of the same name, one whose name starts with Studio's ----
    app(applications(), "Editor", "com.example.editor");
    app(applications(), "Notes", "com.example.notes");
    app(mac.folder(mac.inHome("Applications")), "Notes", "com.other.notes");
    app(applications(), "Studio Pro", "com.example.studiopro");
    app(applications(), "Quiet", "com.example.quiet");

    // Results are keyed by the paths found here, so the scan runs before the paths are taken from
    // it. The group is named by team and suite, and the folder made below in Group Containers must
    // have exactly that name to match.
    const auto apps = inventory({{studio, {std::string(kTeamA) + ".com.example.suite"}}});
    // Studio, Editor, two called Notes, Studio Pro and Quiet. The login helper nested in Studio
    // must not count as an application of its own, or its files would get a separate owner.
    ASSERT_EQ(apps.size(), 6u);
    ASSERT_EQ(identified(apps, "com.example.studio").path, studio);
    const std::string editor = identified(apps, "com.example.editor").path;
    const std::string notes = identified(apps, "com.example.notes").path;
    const std::string otherNotes = identified(apps, "com.other.notes").path;
    const std::string studioPro = identified(apps, "com.example.studiopro").path;
    const std::string quiet = identified(apps, "com.example.quiet").path;

    // ---- The home's Library ----
    const std::string container = mac.folder(library("Containers/com.example.studio"));
    const std::string groupContainer =
        mac.folder(library(std::string("Group Containers/") + kTeamA + ".com.example.suite"));
    const std::string preferences = mac.file(library("Preferences/com.example.studio.plist"), "p");
    const std::string support = mac.folder(library("Application Support/Studio"));
    // Studio Pro owns this by full name, and Studio because its one word occurs in it. With two
    // owners the folder is not chosen by default when Studio is removed.
    const std::string proSupport = mac.folder(library("Application Support/Studio Pro"));
    const std::string proPreferences = mac.file(library("Preferences/com.example.studiopro.plist"), "p");
    // The name alone cannot tell the two applications apart, so both own it. The preferences and
    // the cache below carry an identifier and therefore go to one of them each.
    const std::string notesSupport = mac.folder(library("Application Support/Notes"));
    const std::string notesPreferences = mac.file(library("Preferences/com.example.notes.plist"), "p");
    const std::string otherNotesCache = mac.folder(library("Caches/com.other.notes"));
    // Neither file name nor label matches Studio; the program inside the bundle is the link. The
    // job is recorded on the bundle too, next to the bundled agent.
    const std::string syncAgent = mac.file(library("LaunchAgents/net.vendor.studio-sync.plist"),
                                           launchdList("net.vendor.studio-sync", studio + "/Contents/MacOS/Studio"));
    const std::string report = mac.file(library("Logs/DiagnosticReports/Studio-2024-05-01-101010.ips"), "{}");
    const std::string image = mac.file(mac.inHome("Downloads/Studio Installer.dmg"), "image");

    // ---- The system's Library ----
    const std::string systemSupport = systemLibrary("Application Support");
    const std::string studioSystemSupport = mac.folder(systemSupport + "/Studio");
    const std::string presets = mac.file(studioSystemSupport + "/Presets.db", "p");
    const std::string editorSupport = mac.folder(systemSupport + "/Editor");
    const std::string bridge = mac.file(editorSupport + "/studio-bridge.dat", "b");
    const std::string daemons = systemLibrary("LaunchDaemons");
    // Found by three routes at once: its name begins with Studio's identifier, the package lists
    // it, and its job runs the proven helper. The merged resource shows all three as evidence.
    const std::string helperDaemon =
        mac.file(daemons + "/" + provenLabel + ".plist", launchdList(provenLabel, provenHelper));
    // Uses the label of the unproven helper under an unrelated file name, so that it is reached
    // through the helper and inherits the helper's reason instead of being matched by name.
    const std::string unprovenLauncher =
        mac.file(daemons + "/net.vendor.unproven-launcher.plist", launchdList(unprovenLabel, unprovenHelper));
    const std::string unrelated = mac.file(daemons + "/org.unrelated.daemon.plist",
                                           launchdList("org.unrelated.daemon", "/usr/libexec/unrelated"));

    // ---- Studio's package, which also lists shared folders ----
    const std::string pkg = "com.example.studio.pkg";
    // The unproven and the idle helper are left out, so their rows rest on declaration and
    // signature alone. Shared folders are put in on purpose to show that they are not offered.
    const PackageReceiptSnapshot receipts{
        {package(pkg,
                 {"Applications", "Applications/Studio.app", "Applications/Studio.app/Contents/MacOS/Studio", "Library",
                  "Library/Application Support", "Library/Application Support/Studio/Presets.db",
                  "Library/Application Support/Editor", "Library/Application Support/Editor/studio-bridge.dat",
                  "Library/LaunchDaemons/" + provenLabel + ".plist", "Library/PrivilegedHelperTools/" + provenLabel})},
        {}};

    // ---- Studio's login helper, registered with the system ----
    const auto uid = static_cast<std::int64_t>(::getuid());
    // Unlike the registration in the table of calls above, this one can be proven: the helper
    // exists inside the signed bundle, carries the registered identifier and is signed by the same
    // team.
    Record parent;
    parent.uid = uid;
    parent.uuid = "11111111-1111-1111-1111-111111111111";
    parent.identifier = "2.com.example.studio";
    parent.bundleIdentifier = "com.example.studio";
    parent.url = studio;
    parent.kind = Kind::application;
    Record loginItem;
    loginItem.uid = uid;
    loginItem.uuid = "22222222-2222-2222-2222-222222222222";
    loginItem.identifier = "4.com.example.studio.loginhelper";
    loginItem.parentIdentifier = parent.identifier;
    loginItem.bundleIdentifier = "com.example.studio.loginhelper";
    loginItem.url = "Contents/Library/LoginItems/StudioHelper.app";
    loginItem.kind = Kind::loginItem;
    const Snapshot startup{{parent, loginItem}};

    const auto result = discover(apps, receipts, {.startup = startup});

    const std::set<std::string> pkgs = {pkg};
    const std::string root = SafetyGuard::normalize(helperRoot());
    // Rows are grouped by application, but their order is of no importance; expectRows checks the
    // order within each result list by path length. Every owner of a shared folder must be named,
    // as the row is looked up in the list of each.
    expectRows(
        result,
        {
            // Studio.
            {"bundle, installed by the package",
             studio,
             AppFileKind::binaries,
             {E::applicationBundle, E::packageReceipt},
             {studio},
             {},
             pkgs,
             {bundledAgent, syncAgent}},
            {"container", container, AppFileKind::container, {E::bundleIdentifier}, {studio}},
            {"declared group container", groupContainer, AppFileKind::container, {E::applicationGroup}, {studio}},
            {"preferences", preferences, AppFileKind::preferences, {E::bundleIdentifier}, {studio}},
            {"support folder by name", support, AppFileKind::supportingFiles, {E::applicationName}, {studio}},
            {"launch agent running the bundle's program",
             syncAgent,
             AppFileKind::backgroundServices,
             {E::launchdMetadata},
             {studio},
             {},
             {},
             {syncAgent}},
            {"crash report", report, AppFileKind::crashReports, {E::crashReport}, {studio}},
            {"installer image", image, AppFileKind::installers, {E::installerImage}, {studio}},
            {"system support folder holding payload of the same owner",
             studioSystemSupport,
             AppFileKind::supportingFiles,
             {E::applicationName},
             {studio},
             {},
             pkgs},
            {"payload in another application's folder",
             bridge,
             AppFileKind::supportingFiles,
             {E::packageReceipt},
             {studio},
             {},
             pkgs,
             {},
             SafetyGuard::normalize(systemSupport)},
            {"the helper's daemon, installed by the package",
             helperDaemon,
             AppFileKind::backgroundServices,
             {E::identifierPrefix, E::packageReceipt, E::launchdMetadata},
             {studio},
             {},
             pkgs,
             {helperDaemon}},
            {"proven helper, installed by the package, carrying its daemon",
             provenHelper,
             AppFileKind::backgroundServices,
             {E::packageReceipt, E::signedHelper},
             {studio},
             {},
             pkgs,
             {helperDaemon},
             root},
            {"declared helper of another developer",
             unprovenHelper,
             AppFileKind::backgroundServices,
             {E::helperDeclaration},
             {studio},
             kUnprovenHelper},
            {"daemon running that helper",
             unprovenLauncher,
             AppFileKind::backgroundServices,
             {},
             {studio},
             kUnprovenHelper},
            {"proven helper that nothing runs",
             idleHelper,
             AppFileKind::backgroundServices,
             {E::signedHelper},
             {studio},
             kNoJob},
            // Studio and Studio Pro: Studio's name is every word of the other's.
            {"support folder named after Studio Pro",
             proSupport,
             AppFileKind::supportingFiles,
             {E::applicationName, E::applicationNameWords},
             {studio, studioPro}},
            {"Studio Pro bundle", studioPro, AppFileKind::binaries, {E::applicationBundle}, {studioPro}},
            {"Studio Pro preferences", proPreferences, AppFileKind::preferences, {E::bundleIdentifier}, {studioPro}},
            // Editor's folder holds Studio's payload: shared now.
            {"Editor bundle", editor, AppFileKind::binaries, {E::applicationBundle}, {editor}},
            {"Editor's system folder",
             editorSupport,
             AppFileKind::supportingFiles,
             {E::applicationName},
             {editor, studio},
             {},
             pkgs},
            // Two applications called Notes.
            {"Notes bundle", notes, AppFileKind::binaries, {E::applicationBundle}, {notes}},
            {"other Notes bundle", otherNotes, AppFileKind::binaries, {E::applicationBundle}, {otherNotes}},
            {"support folder of both Notes",
             notesSupport,
             AppFileKind::supportingFiles,
             {E::applicationName},
             {notes, otherNotes}},
            {"Notes preferences", notesPreferences, AppFileKind::preferences, {E::bundleIdentifier}, {notes}},
            {"other Notes cache", otherNotesCache, AppFileKind::caches, {E::bundleIdentifier}, {otherNotes}},
            // Nothing but its bundle.
            {"Quiet bundle", quiet, AppFileKind::binaries, {E::applicationBundle}, {quiet}},
        });
    // Never offered on their own: the shared folders the package lists, the payload inside a
    // folder of the same owner, a daemon that runs nothing of Studio's.
    for (const std::string& path :
         {mac.system("/Applications"), systemSupport, mac.system("/Library"), presets, unrelated}) {
        // Checked for every owner, since a shared folder wrongly attributed to Editor or Quiet
        // would be as harmful as one given to Studio.
        for (const auto& [owner, list] : result) EXPECT_FALSE(find(result, owner, path)) << path << " for " << owner;
    }

    // What the bundle carries to be checked and stopped before removal.
    const AppResource& bundle = at(result, studio, studio);
    EXPECT_TRUE(bundle.startupInventoryChecked);
    // Two views of one helper: this list holds what the bundle contains, and loginServices below
    // holds what is registered with the system. The counts are asserted before the elements are
    // read.
    ASSERT_EQ(bundle.bundledLoginHelpers.size(), 1u);
    EXPECT_EQ(bundle.bundledLoginHelpers[0].helperPath, studio + "/Contents/Library/LoginItems/StudioHelper.app");
    EXPECT_EQ(bundle.bundledLoginHelpers[0].helperIdentifier, "com.example.studio.loginhelper");
    EXPECT_EQ(bundle.bundledLoginHelpers[0].uid, uid);
    ASSERT_EQ(bundle.loginServices.size(), 1u);
    EXPECT_EQ(bundle.loginServices[0].helperIdentifier, "com.example.studio.loginhelper");
    EXPECT_EQ(bundle.loginServices[0].appPath, studio);
    // The parts come from different fields: the evidence, the package, then the counts. Two
    // services are the bundled agent and the sync agent; the helper's daemon is not counted,
    // because it runs a program outside the bundle.
    EXPECT_EQ(bundle.explanation(),
              "Application bundle \u00b7 Installer payload ownership \u00b7 com.example.studio.pkg \u00b7 "
              "2 background services checked before removal \u00b7 1 login helpers checked before removal");
    for (const std::string& other : {editor, notes, otherNotes, studioPro, quiet}) {
        const AppResource& otherBundle = at(result, other, other);
        // Checked is true although nothing was registered for them: the inventory was available to
        // the scan as a whole, and these applications simply had no entry in it.
        EXPECT_TRUE(otherBundle.startupInventoryChecked) << other;
        EXPECT_TRUE(otherBundle.loginServices.empty() && otherBundle.bundledLoginHelpers.empty() &&
                    otherBundle.backgroundServices.empty())
            << other;
    }

    // The proven helper's daemon is recorded with the helper's proof and digest.
    const AppResource& helper = at(result, studio, provenHelper);
    ASSERT_TRUE(helper.helperProof);
    EXPECT_EQ(helper.helperProof->method, PrivilegedHelperProof::Method::developerTeam);
    EXPECT_EQ(helper.helperProof->appPath, studio);
    EXPECT_EQ(helper.helperProof->helperIdentifier, provenLabel);
    const AppBackgroundService& daemon = at(result, studio, helperDaemon).backgroundServices.at(0);
    // Helper and list hold the same job, so choosing both for removal leads to one stop, as tested
    // further down.
    EXPECT_EQ(helper.backgroundServices, std::vector<AppBackgroundService>{daemon});
    EXPECT_EQ(daemon.programPath, provenHelper);
    EXPECT_EQ(daemon.domain, "system");
    EXPECT_TRUE(daemon.requiresAdministrator);
    // Digest of the helper at scan time. It gives the stop step something to compare the program
    // with, independent of the content of the list.
    EXPECT_EQ(daemon.executableDigest, CodeSignature::fileDigest(provenHelper));
    EXPECT_EQ(daemon.helperProof, helper.helperProof);
    // The idle helper is proven but kept for lack of a job, so proof and permission to remove are
    // separate facts. The next line shows the opposite case, where proof is missing.
    EXPECT_TRUE(at(result, studio, idleHelper).helperProof);
    EXPECT_FALSE(at(result, studio, unprovenHelper).helperProof);

    // Default choices of Studio's item: one owner, no keep reason, strong evidence. A folder
    // takes the packages of the payload it holds but not its evidence: the system support
    // folder is still only a name match.
    CleanItem item;
    item.application = identified(apps, "com.example.studio");
    item.resources = result.at(studio);
    // Nine of Studio's 17 resources. Left out are the two support folders matched by name, the
    // installer image, the folders shared with Studio Pro and Editor, the unproven helper with its
    // launcher, and the idle helper; the last three have keep reasons.
    EXPECT_EQ(item.defaultResourceIDs(),
              (std::set<std::string>{studio, container, groupContainer, preferences, syncAgent, report, bridge,
                                     helperDaemon, provenHelper}));

    // The jobs to stop: the bundle's own and the agent running its program; the helper's daemon
    // once, whether the helper or its list is removed; refused once the helper changed.
    EXPECT_EQ(plistsOf(AppUninstallDiscovery::servicesToStop(item, {studio})),
              (std::vector<std::string>{bundledAgent, syncAgent}));
    EXPECT_EQ(plistsOf(AppUninstallDiscovery::servicesToStop(item, {provenHelper, helperDaemon})),
              std::vector<std::string>{helperDaemon});
    // Replaces the program and leaves its list untouched, so the refusal has to come from the
    // helper's own check and names the helper, not the background service. The signature cache is
    // deliberately not cleared; the change must be noticed without that.
    TestSigner::buildExecutable(provenHelper, {.marker = "replaced"});
    EXPECT_EQ(outcome([&] { AppUninstallDiscovery::servicesToStop(item, {helperDaemon}); }),
              "The privileged helper changed. Scan again before removing files.");
}

// Code-signing facts come from the cache unless the application is the one being revalidated.
TEST_F(SignedUninstallDiscovery, OnlyTheRevalidatedApplicationIsReadAfresh) {
    const std::string label = "com.example.tool.helper";
    SignedAppSpec spec = signedSpec("Tool", "com.example.tool");
    const std::string path = signedApp(applications(), spec, {{label, requirement(label)}});
    const std::string helperPath = installHelper(label, kTeamA, "helper");
    InstalledApp tool;
    tool.path = path;
    tool.name = "Tool";
    tool.bundleID = "com.example.tool";
    // Each call runs a complete discovery and returns the evidence by value, copied before the
    // temporary result it is read from goes away.
    auto evidence = [&](const std::optional<std::string>& revalidating) {
        return at(discover({tool}, {}, {.revalidating = revalidating}), path, helperPath).evidence;
    };
    // Also fills the cache with facts about the first signer. The later expectations mean
    // something only if this step succeeded, hence an assertion that ends the test.
    ASSERT_EQ(evidence(std::nullopt), std::set<E>{E::signedHelper});

    // Signed again by another developer: the cached facts still name the first one.
    spec.teamID = kOtherTeam;
    spec.identity = identity(kOtherTeam);
    // The declarations must survive the second signing unchanged, so the file is read back as it
    // is. The signer is then the one difference between the two states.
    const auto generated = TestSigner::readFile(path + "/Contents/Info.plist");
    SignOptions options;
    options.identifier = spec.identifier;
    options.teamID = spec.teamID;
    options.identity = spec.identity;
    options.infoPlist = generated;
    options.codeResources = TestSigner::readFile(path + "/Contents/_CodeSignature/CodeResources");
    // No invalidation follows, unlike in the fixture's own signing helpers. The cache is left out
    // of date on purpose, since that is the situation under test.
    TestSigner::sign(path + "/Contents/MacOS/Tool", options);

    EXPECT_EQ(evidence(std::nullopt), std::set<E>{E::signedHelper});
    EXPECT_EQ(evidence(path + "/"), std::set<E>{E::signedHelper});  // not exactly the application's path
    // Read afresh, the application belongs to the other team while the helper is still signed by
    // the first. Ownership can no longer be proven, and what remains is the declaration in
    // Info.plist.
    EXPECT_EQ(evidence(path), std::set<E>{E::helperDeclaration});
    // Removes the facts cached for this path so that they do not outlive the test in the shared
    // cache.
    CodeSignature::invalidate(path);
}

}  // namespace
}  // namespace sorvanto
