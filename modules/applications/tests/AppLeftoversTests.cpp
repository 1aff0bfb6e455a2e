// Leftovers of removed applications on a Mac-shaped home: which identifiers the Library names
// that no installed, running or registered application owns, and which of their files are
// proven (a container by its own metadata, a launch agent by its missing program, a name by the
// same identifier in separate folders), offered for review, or kept.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "model/AccessPolicy.h"
#include "model/FileRevision.h"
#include "model/SafetyGuard.h"
#include "modules/applications/AppLeftovers.h"
#include "modules/applications/tests/InventoryFixture.h"
#include "permissions/Permissions.h"
#include "platform/PathText.h"
#include "platform/PropertyListFile.h"
#include "platform/codesign/Digest.h"
#include "platform/concurrency/TaskContext.h"

namespace sorvanto {
namespace {

namespace cs = platform::codesign;
using testsupport::AppSpec;
using testsupport::FakeMac;
using Confidence = AppLeftoverConfidence;
using E = AppOwnershipEvidence;

// These four texts are compared character for character with the protection reason of a kept
// resource, so a change of wording in AppLeftovers has to be repeated here. A resource that
// carries one of them stays listed in its item but is left out of the item's removable paths.
const std::string kScriptsKept = "Application scripts can be your own \u2014 kept";
const std::string kContainerNameKept = "A container name alone does not verify ownership \u2014 kept";
const std::string kConflictKept = "Container name and metadata disagree \u2014 kept";
const std::string kSharedKept = "Shared by multiple applications \u2014 kept";

// One parameter entry of a container's sandbox validation information: its key and its value.
struct Parameters {
    std::string key;
    std::string value;  // property-list XML
};

// The value holds a second key, application_bundle_id, whose text is "ignored", so a reader that
// takes the wrong key fails the comparisons. The bundle path goes into the XML unescaped and must
// not contain characters such as & or <. The default key ends in ParametersKey, which is what
// makes the entry count as a parameter entry.
Parameters bundleParameters(const std::string& bundle,
                            const std::string& key = "SandboxProfileDataValidationParametersKey") {
    return {key, "<dict><key>application_bundle</key><string>" + bundle +
                     "</string><key>application_bundle_id</key><string>ignored</string></dict>"};
}

// A container metadata file: the identifier and, unless `withInfo` is false, the validation
// information holding the parameter entries in the order given (libplist keeps document order,
// so the first entry here is the first one a reader meets).
std::string metadataPlist(const std::string& identifier, const std::vector<Parameters>& parameters,
                          bool withInfo = true, const std::string& padding = {}) {
    std::string body =
        "<key>MCMMetadataContentClass</key><integer>2</integer>"
        "<key>MCMMetadataIdentifier</key><string>" +
        identifier + "</string>";
    // Without this block the file still has an identifier but says nothing about a bundle. With
    // the block and no parameters the validation dictionary exists and is merely empty; both forms
    // are expected to give an identity without a bundle.
    if (withInfo) {
        body += "<key>MCMMetadataInfo</key><dict><key>SandboxProfileDataValidationInfo</key><dict>";
        for (const auto& entry : parameters) body += "<key>" + entry.key + "</key>" + entry.value;
        // This closing key lies in the same dictionary as the parameter entries but does not end
        // in ParametersKey, so it must not be taken for an entry that fails to name a bundle.
        body += "<key>SandboxProfileDataValidationSnippetDictionariesKey</key><array/></dict></dict>";
    }
    // An empty padding leaves out the key as well as the text, which is why the size calculation
    // in metadataPlistOfSize cannot start from an empty padding.
    if (!padding.empty()) body += "<key>Padding</key><string>" + padding + "</string>";
    return FakeMac::xmlPropertyList(body);
}

// The same file padded to exactly `bytes` bytes.
std::string metadataPlistOfSize(const std::string& identifier, const std::vector<Parameters>& parameters,
                                std::size_t bytes) {
    // One padding character is written and then subtracted, which gives the size of the file with
    // the Padding key around an empty text. If that base were 700 bytes, a request for 262144
    // would add 261444 characters. The requested size must be larger than the base: the
    // subtraction is unsigned, and a padding of zero characters would drop the key.
    const std::size_t base = metadataPlist(identifier, parameters, true, "x").size() - 1;
    return metadataPlist(identifier, parameters, true, std::string(bytes - base, 'x'));
}

// The program keys are raw XML placed after the label, so a case can join Program,
// ProgramArguments and BundleProgram, or pass nothing for a job without a program.
std::string launchdPlist(const std::string& label, const std::string& programKeys) {
    return FakeMac::xmlPropertyList("<key>Label</key><string>" + label + "</string>" + programKeys);
}

std::string programKey(const std::string& program) { return "<key>Program</key><string>" + program + "</string>"; }

// The first argument stands for the program itself when a list has no Program key; the ones after
// it are plain arguments.
std::string argumentsKey(const std::vector<std::string>& arguments) {
    std::string body = "<key>ProgramArguments</key><array>";
    for (const auto& argument : arguments) body += "<string>" + argument + "</string>";
    return body + "</array>";
}

// Hashes the metadata exactly as it was written to disk, so an expected digest covers the whole
// file and not just the keys that are read from it.
std::string sha256(const std::string& bytes) {
    return cs::toHex(cs::digestOf(cs::HashType::sha256,
                                  cs::ByteSpan(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
}

// What one resource of a leftover item must be.
struct Expected {
    std::string path;
    AppFileKind kind;
    std::set<E> evidence;
    Confidence confidence;
    // Empty means that the resource may be removed. A text here must match the protection reason
    // exactly.
    std::optional<std::string> keep = {};
    // Expected for a container whose metadata could be read, even when the container is kept
    // because its name disagrees with that metadata. It stays empty when the metadata is refused
    // and for files of other kinds.
    std::optional<std::string> digest = {};
    std::optional<std::string> allowedRoot = {};  // the parent folder when not given
};

// Replaces this application's own bundle identifier for the length of a test.
class OwnIdentifierScope {
public:
    // The current runtime is saved before anything changes, and the replacement is a copy of it
    // with a single function exchanged, so the other runtime functions keep working. The lambda
    // holds its own copy of the identifier because it is called after the constructor has
    // returned.
    explicit OwnIdentifierScope(std::string identifier) : previous_(Permissions::runtime()) {
        Permissions::Runtime runtime = previous_;
        runtime.mainBundleIdentifier = [identifier] { return std::optional<std::string>(identifier); };
        Permissions::setRuntime(runtime);
    }
    // Runs on every way out of the test body, including an early return from an ASSERT, so later
    // tests see the former runtime again.
    ~OwnIdentifierScope() { Permissions::setRuntime(previous_); }
    // A copy would restore the saved runtime a second time, at the end of its own lifetime, so
    // copying is ruled out.
    OwnIdentifierScope(const OwnIdentifierScope&) = delete;
    OwnIdentifierScope& operator=(const OwnIdentifierScope&) = delete;

private:
    Permissions::Runtime previous_;
};

class Leftovers : public testsupport::InventoryTest {
protected:
    std::string library(const std::string& relative) const { return mac.inHome("Library/" + relative); }

    // Only the home folder is filled in. Tests that need running applications or ignored paths set
    // those fields on the returned value before they scan.
    ScanContext context() const {
        ScanContext context;
        context.home = mac.home();
        return context;
    }

    // An application bundle in /Applications and its inventory record.
    InstalledApp installed(const std::string& name, const std::string& identifier) const {
        // The bundle is created on disk as well as described in the record, because some checks
        // look at identifiers and others at whether a path exists. Helper identifiers and
        // application groups are left empty for the test to add.
        InstalledApp app;
        app.path = mac.app(applications(), AppSpec{.name = name, .bundleIdentifier = identifier});
        app.name = name;
        app.bundleID = identifier;
        return app;
    }

    // A sandbox container folder with some data inside and its metadata file.
    std::string container(const std::string& folderName, const std::string& metadata) const {
        // The folder name and the identifier inside the metadata are independent arguments, so a
        // test can make them disagree. The data file is named after the folder, not after the
        // metadata.
        const std::string path = library("Containers/" + folderName);
        mac.fileOfSize(path + "/Data/Library/Preferences/" + folderName + ".plist", 3000);
        mac.file(path + "/" + AppLeftovers::kContainerMetadataName, metadata);
        return path;
    }

    std::string metadataPath(const std::string& containerPath) const {
        return containerPath + "/" + AppLeftovers::kContainerMetadataName;
    }

    // Every call with a test instead of the registry; the identifiers asked are recorded.
    std::vector<CleanItem> scan(const std::vector<InstalledApp>& apps, const ScanContext& scanContext,
                                const std::optional<std::string>& identifier = std::nullopt, bool measureSizes = true) {
        // Passes the test's own answer in place of the registry. An identifier narrows the scan to
        // that one, and measureSizes set to false leaves sizes at zero while the proofs are still
        // made.
        return AppLeftovers::items(
            scanContext, apps,
            [this](const std::string& id) {
                // The question is recorded before it is answered, so identifiers that the registry
                // then rules out appear in the list too. The list grows over several scans; a test
                // that compares it after a second scan has to clear it in between.
                asked.push_back(id);
                return registered.count(id) > 0;
            },
            identifier, measureSizes);
    }
    std::vector<CleanItem> scan(const std::vector<InstalledApp>& apps = {}) { return scan(apps, context()); }

    static const CleanItem* find(const std::vector<CleanItem>& items, const std::string& identifier) {
        // Item ids carry the identifier in lower case whatever the case on disk, so callers pass
        // "com.gone.painter" for files named com.gone.Painter. The pointer leads into the given
        // vector and is valid only as long as that vector is.
        const auto found = std::find_if(items.begin(), items.end(),
                                        [&](const CleanItem& item) { return item.id == "leftover:" + identifier; });
        return found == items.end() ? nullptr : &*found;
    }

    static const CleanItem& at(const std::vector<CleanItem>& items, const std::string& identifier) {
        if (const CleanItem* item = find(items, identifier)) return *item;
        // Throwing makes the test fail with the name of the absent identifier, where following a
        // null pointer would end the whole test program.
        throw std::runtime_error("no leftover item for " + identifier);
    }

    static std::vector<std::string> ids(const std::vector<CleanItem>& items) {
        std::vector<std::string> result;
        for (const auto& item : items) result.push_back(item.id);
        return result;
    }

    // Collects the resources and not item.paths, so files that are listed but kept are covered as
    // well. A test that no foreign file appears needs this wider set.
    static std::set<std::string> everyResourcePath(const std::vector<CleanItem>& items) {
        std::set<std::string> paths;
        for (const auto& item : items) {
            for (const auto& resource : item.resources) paths.insert(resource.path);
        }
        return paths;
    }

    // The resources of an item, in order, against the rows; every file is the identifier's
    // alone and carries the revision its tree has now.
    static void expectResources(const CleanItem& item, const std::string& identifier,
                                const std::vector<Expected>& rows) {
        // The rows are matched by position, so the counts must agree before the loop indexes both
        // lists. A failed ASSERT returns from this helper only; the calling test goes on.
        ASSERT_EQ(item.resources.size(), rows.size()) << item.id;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const AppResource& resource = item.resources[i];
            const Expected& row = rows[i];
            SCOPED_TRACE(row.path);
            EXPECT_EQ(resource.path, row.path);
            EXPECT_EQ(resource.kind, row.kind);
            EXPECT_EQ(resource.evidence, row.evidence);
            // The owner is a made-up one, "missing:" followed by the identifier, and it must be
            // the only one. Even an entry that two identifiers share carries a single owner in
            // each of the two items.
            EXPECT_EQ(resource.owners, std::set<std::string>{"missing:" + identifier});
            // Each resource is confined to its own folder: for
            // Library/LaunchAgents/com.gone.sync.plist the root is Library/LaunchAgents, which is
            // narrower than the Library root of the item.
            EXPECT_EQ(resource.allowedRoot,
                      row.allowedRoot.value_or(platform::PathText::deletingLastComponent(row.path)));
            EXPECT_EQ(resource.canonicalPath, SafetyGuard::normalize(row.path));
            EXPECT_EQ(resource.protectionReason, row.keep);
            EXPECT_TRUE(resource.packageIDs.empty());
            EXPECT_TRUE(resource.backgroundServices.empty());
            EXPECT_FALSE(resource.resetOwnerPath.has_value());
            // The proof is read through the optional in the lines below, so the check has to stop
            // here when there is none.
            ASSERT_TRUE(resource.leftoverProof.has_value());
            EXPECT_EQ(resource.leftoverProof->identifier, identifier);
            EXPECT_EQ(resource.leftoverProof->confidence, row.confidence);
            // The revision is measured again at this moment and compared with the one from the
            // scan. A test must therefore not touch the files between scanning and calling this
            // helper, or the two differ.
            EXPECT_EQ(resource.leftoverProof->revision,
                      AppLeftovers::measuredRevision(row.path, AppLeftovers::kRevisionEntryLimit).revision);
            EXPECT_EQ(resource.leftoverProof->metadataDigest, row.digest);
        }
    }

    // Identifiers the replaced registry knows. They are written in lower case because the scan
    // asks with lower-case identifiers and the lookup here is exact.
    std::set<std::string> registered;
    std::vector<std::string> asked;
};

// ---- A home where three applications were removed and two remain ----

TEST_F(Leftovers, FindsTheFilesOfRemovedApplicationsWithTheirProofAndNothingOfTheRemainingOnes) {
    // Two remaining applications, with data of their own in every kind of place.
    const InstalledApp editor = installed("Editor", "com.example.Editor");
    InstalledApp notes = installed("Notes", "com.acme.Notes");
    // The helper's preference file written below must be recognised through this list, although
    // the name also extends the main identifier.
    notes.relatedBundleIDs = {"com.acme.Notes.helper"};
    // The group carries a team prefix. Its data in Application Support is stored under
    // com.acme.shared, without that prefix, so ownership has to be tested with the prefix taken
    // off.
    notes.applicationGroups = {"ABCDE12345.com.acme.shared"};
    mac.fileOfSize(library("Preferences/com.example.Editor.plist"), 2000);
    mac.fileOfSize(library("Caches/com.example.Editor/Cache.db"), 9000);
    mac.fileOfSize(library("Saved Application State/com.example.Editor.savedState/data.data"), 1000);
    container("com.example.Editor", metadataPlist("com.example.Editor", {bundleParameters(editor.path)}));
    mac.fileOfSize(library("Preferences/com.acme.Notes.helper.plist"), 1000);
    mac.fileOfSize(library("Application Support/com.acme.shared/store.db"), 4000);
    mac.fileOfSize(library("Group Containers/ABCDE12345.com.acme.shared/store.db"), 4000);
    // A job of a remaining application whose program moved away is not a removed application.
    mac.file(library("LaunchAgents/com.acme.Notes.updater.plist"),
             launchdPlist("com.acme.Notes.updater", programKey(notes.path + "/Contents/MacOS/old-updater")));
    mac.fileOfSize(library("Preferences/com.apple.finder.plist"), 1000);

    // Painter was sandboxed: its container names its bundle, which is gone.
    const std::string painterContainer =
        container("com.gone.Painter",
                  metadataPlist("com.gone.Painter", {bundleParameters(mac.system("/Applications/Painter.app"))}));
    // The expected digest is taken from the bytes on disk, the same bytes that the scan hashes.
    const std::string painterMetadata = *platform::PropertyListFile::readBytes(metadataPath(painterContainer));
    const std::string painterPreferences = mac.fileOfSize(library("Preferences/com.gone.Painter.plist"), 2000);
    // Scripts are the example of a file that bears the identifier exactly and is still kept,
    // because the user may have written them.
    const std::string painterScripts = mac.folder(library("Application Scripts/com.gone.Painter"));
    mac.fileOfSize(painterScripts + "/export.scpt", 500);
    // The group folder ends in Painter's identifier, yet no group folder may appear in the
    // results, so this one must stay out of Painter's item.
    const std::string painterGroup = mac.folder(library("Group Containers/XYZ1234567.com.gone.painter"));
    mac.fileOfSize(painterGroup + "/shared.db", 500);

    // Sync left a launch agent whose program is gone, its preferences and its cache.
    const std::string syncAgent = mac.file(
        library("LaunchAgents/com.gone.sync.plist"),
        launchdPlist("com.gone.sync",
                     argumentsKey({mac.system("/Applications/Sync.app/Contents/MacOS/SyncAgent"), "--background"})));
    // Preferences and cache are two separate places with the same identifier, so they support each
    // other independently of the launch agent's own proof.
    const std::string syncPreferences = mac.fileOfSize(library("Preferences/com.gone.sync.plist"), 1500);
    const std::string syncCache = mac.folder(library("Caches/com.gone.sync"));
    // The cache folder gets 20000 and 8000 bytes in two files, one of them in a subfolder, so its
    // size comes out right only if the whole tree is measured.
    mac.fileOfSize(syncCache + "/fsCachedData/0001", 20000);
    mac.fileOfSize(syncCache + "/Cache.db", 8000);

    // Reader left its preferences only.
    const std::string readerPreferences = mac.fileOfSize(library("Preferences/com.gone.Reader.plist"), 1200);

    // A portable tool still on the Desktop: its container's two parameter entries name two
    // different bundles, the first one gone.
    mac.app(mac.inHome("Desktop"), AppSpec{.name = "Portable Tool", .bundleIdentifier = "com.portable.Tool"});
    const std::string portableContainer = container(
        "com.portable.Tool",
        metadataPlist("com.portable.Tool", {bundleParameters(mac.system("/Applications/Portable Tool.app")),
                                            bundleParameters(mac.inHome("Desktop/Portable Tool.app"),
                                                             "SandboxProfileDataValidationRedirectedParametersKey")}));

    // Each item gets different times for its resources so that its date can come from one of them
    // only: 1700000300 for Painter's preferences and 1700001000 for the agent of Sync.
    std::map<std::string, std::int64_t> times = {
        {painterContainer, 1700000100},  {painterPreferences, 1700000300}, {painterScripts, 1700000200},
        {syncAgent, 1700001000},         {syncPreferences, 1700000900},    {syncCache, 1700000800},
        {readerPreferences, 1700002000},
    };
    // Times are set after all the files exist, since creating a file inside a folder changes the
    // folder's own modification time.
    for (const auto& [path, seconds] : times) mac.setTimes(path, seconds);

    const auto items = scan({editor, notes});

    // Items come in the order of their lower-case identifiers, and com.portable.tool is absent
    // because its two metadata entries contradict each other.
    EXPECT_EQ(ids(items), (std::vector<std::string>{"leftover:com.gone.painter", "leftover:com.gone.reader",
                                                    "leftover:com.gone.sync"}));
    // The registry is asked last, and only about identifiers nothing else explained.
    EXPECT_EQ(asked, (std::vector<std::string>{"com.gone.painter", "com.gone.reader", "com.gone.sync"}));

    // Nothing of a remaining application, of the system, of a group or of the portable tool.
    for (const auto& path : everyResourcePath(items)) {
        // The search is case-sensitive and runs on real paths, so the names are spelled as they
        // are on disk and not in the lower case of the item ids.
        EXPECT_EQ(path.find("com.example.Editor"), std::string::npos) << path;
        EXPECT_EQ(path.find("com.acme"), std::string::npos) << path;
        EXPECT_EQ(path.find("com.apple"), std::string::npos) << path;
        EXPECT_EQ(path.find("Group Containers"), std::string::npos) << path;
        EXPECT_EQ(path.find(portableContainer), std::string::npos) << path;
    }

    const std::string containers = library("Containers");
    const CleanItem& painter = at(items, "com.gone.painter");
    // Resources are ordered by path: Application Scripts, Containers, Preferences. The container
    // has two kinds of evidence, its own metadata and the identifier it shares with the preference
    // file, and the stronger one decides its confidence.
    expectResources(
        painter, "com.gone.painter",
        {
            {painterScripts, AppFileKind::container, {E::leftoverIdentifier}, Confidence::unverified, kScriptsKept},
            {painterContainer,
             AppFileKind::container,
             {E::containerMetadata, E::corroboratedLeftoverIdentifier},
             Confidence::containerMetadata,
             std::nullopt,
             sha256(painterMetadata),
             containers},
            {painterPreferences,
             AppFileKind::preferences,
             {E::corroboratedLeftoverIdentifier},
             Confidence::corroborated},
        });
    // The reasons the review screen shows beside each file.
    EXPECT_EQ(painter.resources[0].explanation(), kScriptsKept);
    EXPECT_EQ(painter.resources[1].explanation(),
              "Container metadata identifies the application \u00b7 Same exact identifier in independent data "
              "folders");
    EXPECT_EQ(painter.resources[2].explanation(), "Same exact identifier in independent data folders");
    EXPECT_EQ(painter.name, "com.gone.painter");
    // The count includes the kept scripts folder, so it is 3 although only two paths can be
    // removed. The words after the dot describe the strongest proof among the resources.
    EXPECT_EQ(painter.detail, "3 files \u00b7 Container identity verified");
    EXPECT_EQ(painter.tags, (std::set<std::string>{"leftover", "confidence:containerMetadata"}));
    EXPECT_EQ(painter.paths, (std::vector<std::string>{painterContainer, painterPreferences}));
    // Only the container and the preferences add to the size; resource 0 is kept, and its bytes
    // would not be freed.
    EXPECT_EQ(painter.size, painter.resources[1].size + painter.resources[2].size);
    EXPECT_EQ(painter.resources[1].size,
              AppLeftovers::measuredRevision(painterContainer, AppLeftovers::kRevisionEntryLimit).allocatedSize);
    EXPECT_GT(painter.resources[1].size, 0);
    // The item takes the newest time of its resources: of 1700000200, 1700000100 and 1700000300 it
    // is the last, that of the preferences.
    EXPECT_EQ(painter.date, dateFromUnixSeconds(1700000300));
    // The icon is that of the first resource in path order, even when that resource is kept, as
    // the scripts folder is here.
    EXPECT_EQ(painter.icon, ItemIcon(ItemIcons::File{painterScripts}));

    const CleanItem& sync = at(items, "com.gone.sync");
    expectResources(
        sync, "com.gone.sync",
        {
            {syncCache, AppFileKind::caches, {E::corroboratedLeftoverIdentifier}, Confidence::corroborated},
            {syncAgent, AppFileKind::backgroundServices, {E::missingLaunchProgram}, Confidence::missingProgram},
            {syncPreferences, AppFileKind::preferences, {E::corroboratedLeftoverIdentifier}, Confidence::corroborated},
        });
    EXPECT_EQ(sync.resources[1].explanation(), "Background service whose program no longer exists");
    // The agent has a missing-program proof, yet the item speaks of separate data folders: a
    // corroborated identifier ranks above a missing program when the item's confidence is chosen.
    EXPECT_EQ(sync.detail, "3 files \u00b7 Same identifier in separate data folders");
    EXPECT_EQ(sync.tags, (std::set<std::string>{"leftover", "confidence:corroborated"}));
    EXPECT_EQ(sync.paths, (std::vector<std::string>{syncCache, syncAgent, syncPreferences}));
    EXPECT_EQ(sync.size, sync.resources[0].size + sync.resources[1].size + sync.resources[2].size);
    // The two files in the cache hold 20000 + 8000 = 28000 bytes. What the disk allocates for them
    // may be more, so this is a lower bound and not an exact figure.
    EXPECT_GE(sync.resources[0].size, 28000);
    EXPECT_EQ(sync.date, dateFromUnixSeconds(1700001000));

    const CleanItem& reader = at(items, "com.gone.reader");
    expectResources(reader, "com.gone.reader",
                    {{readerPreferences, AppFileKind::preferences, {E::leftoverIdentifier}, Confidence::review}});
    EXPECT_EQ(reader.detail, "1 file \u00b7 Found in one place only \u2014 review before removing");
    EXPECT_EQ(reader.tags, (std::set<std::string>{"leftover", "confidence:review"}));
    // With nothing strong on a removed application's item, what is removable starts selected.
    EXPECT_EQ(reader.paths, (std::vector<std::string>{readerPreferences}));
    // Review is a milder state than kept: the resource has no protection reason and appears among
    // the removable paths, but it is marked as one the user should look at.
    EXPECT_TRUE(reader.resources[0].needsReview());
    EXPECT_EQ(reader.resources[0].explanation(),
              "Identifier-shaped name in one place only \u2014 review before removing");

    for (const auto& item : items) {
        SCOPED_TRACE(item.id);
        EXPECT_EQ(item.action, ItemAction(ItemActions::Custom{"removeLeftovers"}));
        // The paths inside an item may be preselected while the item itself is not, so nothing is
        // removed until the user picks the item.
        EXPECT_FALSE(item.selectedByDefault);
        EXPECT_FALSE(item.requiresAdmin);
        EXPECT_EQ(item.allowedRoot, mac.home() + "/Library");
        EXPECT_FALSE(item.application.has_value());
        // The default selection must already be in place when the scan returns, so applying it
        // again changes nothing.
        EXPECT_EQ(item, item.withDefaultSelection());
    }

    // The removal asks again for one identifier without sizes and must meet the same proofs.
    asked.clear();
    // The sizes are left out here, but the proofs are compared whole in the loop below, with their
    // revision and digest. This fixes that a proof does not depend on whether sizes were measured.
    const auto again = scan({editor, notes}, context(), "com.gone.painter", false);
    ASSERT_EQ(ids(again), std::vector<std::string>{"leftover:com.gone.painter"});
    ASSERT_EQ(again[0].resources.size(), painter.resources.size());
    for (std::size_t i = 0; i < painter.resources.size(); ++i) {
        EXPECT_EQ(again[0].resources[i].path, painter.resources[i].path);
        EXPECT_EQ(again[0].resources[i].leftoverProof, painter.resources[i].leftoverProof);
        EXPECT_EQ(again[0].resources[i].size, 0);
    }
    EXPECT_EQ(again[0].paths, painter.paths);
    EXPECT_EQ(again[0].size, 0);
    // Reader and Sync are still on disk, but with one identifier requested the registry is not
    // asked about them.
    EXPECT_EQ(asked, std::vector<std::string>{"com.gone.painter"});

    // Painter installed again: its identifier is no leftover any more.
    const InstalledApp painterBack = installed("Painter", "com.gone.Painter");
    // The inventory record spells the identifier com.gone.Painter and the request
    // com.gone.painter, so the match has to ignore case for the item to disappear.
    EXPECT_TRUE(scan({editor, notes, painterBack}, context(), "com.gone.painter", false).empty());
}

// ---- Container metadata ----

TEST_F(Leftovers, ContainerMetadataGivesTheIdentityOnlyWhenEveryParameterEntryNamesTheSameBundle) {
    // No bundle is created at either path. Reading the metadata reports the path it names, and
    // whether something exists there is a separate question that the scan answers later.
    const std::string gone = "/Applications/Gone.app";
    const std::string other = "/Users/tester/Desktop/Gone.app";
    struct Case {
        const char* name;
        std::string metadata;
        // False means that the metadata as a whole is refused. A container can also have an
        // identity without a bundle, which is the case of true here and no bundle below.
        bool identity;
        std::optional<std::string> bundle;
    };
    // An absent or relative bundle merely leaves the bundle empty, but entries that differ void
    // the identity too, in either order. One entry naming Gone.app beside one naming nothing
    // counts as a difference. The size limit is inclusive: 262144 bytes are read and 262145 are
    // refused, although both files have the same content apart from the padding.
    const std::vector<Case> cases = {
        {"one entry", metadataPlist("com.gone.App", {bundleParameters(gone)}), true, gone},
        {"no validation information", metadataPlist("com.gone.App", {}, false), true, std::nullopt},
        {"no parameter entry", metadataPlist("com.gone.App", {}), true, std::nullopt},
        {"two entries that agree",
         metadataPlist("com.gone.App", {bundleParameters(gone), bundleParameters(gone, "LegacyParametersKey")}), true,
         gone},
        {"two entries that disagree",
         metadataPlist("com.gone.App", {bundleParameters(gone), bundleParameters(other, "LegacyParametersKey")}), false,
         std::nullopt},
        {"disagreeing the other way round",
         metadataPlist("com.gone.App", {bundleParameters(other), bundleParameters(gone, "LegacyParametersKey")}), false,
         std::nullopt},
        {"a second entry that names no bundle",
         metadataPlist("com.gone.App", {bundleParameters(gone), {"LegacyParametersKey", "<string>x</string>"}}), false,
         std::nullopt},
        {"an entry without a bundle",
         metadataPlist("com.gone.App", {{"SandboxParametersKey", "<dict><key>a</key><true/></dict>"}}), true,
         std::nullopt},
        {"a relative bundle", metadataPlist("com.gone.App", {bundleParameters("Applications/Gone.app")}), true,
         std::nullopt},
        {"keys not ending in ParametersKey are not read",
         metadataPlist("com.gone.App", {bundleParameters(gone), bundleParameters(other, "ParametersKeyOld")}), true,
         gone},
        {"no identifier", FakeMac::xmlPropertyList("<key>MCMMetadataContentClass</key><integer>2</integer>"), false,
         std::nullopt},
        {"an identifier that is not text",
         FakeMac::xmlPropertyList("<key>MCMMetadataIdentifier</key><integer>2</integer>"), false, std::nullopt},
        {"not a dictionary", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><array/></plist>", false,
         std::nullopt},
        {"not a property list", "garbage", false, std::nullopt},
        {"empty", "", false, std::nullopt},
        {"exactly 262,144 bytes", metadataPlistOfSize("com.gone.App", {bundleParameters(gone)}, 262144), true, gone},
        {"one byte more", metadataPlistOfSize("com.gone.App", {bundleParameters(gone)}, 262145), false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder name is built from the position of the case in the vector, for example
        // case.3.app for the fourth one. It does not match com.gone.App, which shows that reading
        // the metadata does not compare it with the folder's name.
        const std::string path =
            container(std::string("case.") + std::to_string(&c - cases.data()) + ".app", c.metadata);
        const auto metadata = AppLeftovers::containerMetadata(path);
        ASSERT_EQ(metadata.has_value(), c.identity);
        // Refused metadata has no fields to compare, so the loop moves on to the next case.
        if (!metadata) continue;
        EXPECT_EQ(metadata->identifier, "com.gone.App");
        EXPECT_EQ(metadata->applicationBundle, c.bundle);
        // The digest covers the full file, so two files with the same identifier and bundle but
        // different padding have different digests.
        EXPECT_EQ(metadata->digest, sha256(c.metadata));
    }
}

TEST_F(Leftovers, ContainerMetadataIsNotReadThroughALinkNorWherePrivacyBlocksIt) {
    // The file behind the link is valid metadata, so the link is the only reason for the refusal
    // that follows.
    const std::string real = mac.file(mac.inHome("elsewhere.plist"), metadataPlist("com.gone.App", {}));
    const std::string linked = mac.folder(library("Containers/com.gone.App"));
    mac.symlink(real, metadataPath(linked));
    EXPECT_FALSE(AppLeftovers::containerMetadata(linked).has_value());

    const std::string blocked = container("com.blocked.App", metadataPlist("com.blocked.App", {}));
    // The metadata must be readable before the policy is installed; otherwise the refusal
    // afterwards would not show that the policy caused it.
    ASSERT_TRUE(AppLeftovers::containerMetadata(blocked).has_value());
    AccessPolicy policy;
    // Only the metadata file is blocked, not the container folder around it, so the reader has to
    // ask about the exact file that it is going to open.
    policy.blocksAccess = [&](std::string_view path) { return path == metadataPath(blocked); };
    AccessPolicy::install(policy);
    EXPECT_FALSE(AppLeftovers::containerMetadata(blocked).has_value());
}

// The fault: the bundle was taken from "the first" parameter entry of a dictionary without a
// defined order. A container of an application that is still on the Mac, whose metadata names
// it in one entry and a gone copy in another, was offered as a verified leftover.
TEST_F(Leftovers, AContainerWhoseParameterEntriesDisagreeIsNotOffered) {
    mac.app(mac.inHome("Desktop"), AppSpec{.name = "Portable Tool", .bundleIdentifier = "com.portable.Tool"});
    const std::string path = container(
        "com.portable.Tool",
        metadataPlist("com.portable.Tool", {bundleParameters(mac.system("/Applications/Portable Tool.app")),
                                            bundleParameters(mac.inHome("Desktop/Portable Tool.app"),
                                                             "SandboxProfileDataValidationRedirectedParametersKey")}));
    // Nothing but the container mentions this identifier, so once its metadata is refused there is
    // no candidate left at all.
    EXPECT_TRUE(scan().empty());
    // Calls the first phase directly, to show that the container is dropped when candidates are
    // collected and not merely filtered out of the final items.
    EXPECT_TRUE(AppLeftovers::candidates(context(), {}, {}, std::nullopt).containers.empty());

    // With a preference file of the same identifier the folder is found by its name only: kept.
    const std::string preferences = mac.fileOfSize(library("Preferences/com.portable.Tool.plist"), 1000);
    const auto items = scan();
    ASSERT_EQ(items.size(), 1u);
    // The container is listed because its folder has the right name, but it is kept. It also does
    // not count as a second place for the preferences, which therefore stay at review and do not
    // become corroborated.
    expectResources(
        items[0], "com.portable.tool",
        {
            {path, AppFileKind::container, {E::leftoverIdentifier}, Confidence::unverified, kContainerNameKept},
            {preferences, AppFileKind::preferences, {E::leftoverIdentifier}, Confidence::review},
        });
    EXPECT_EQ(items[0].paths, std::vector<std::string>{preferences});
}

// The inventory and the registry know only the application folders; a container whose
// metadata names a bundle that is still there, wherever it lies, proves that the application
// exists, and its other files are not a removed application's either.
TEST_F(Leftovers, AnApplicationWhoseContainerNamesABundleStillThereLeavesNoLeftovers) {
    mac.app(mac.inHome("Desktop"), AppSpec{.name = "Sketch Pad", .bundleIdentifier = "com.pad.Sketch"});
    container("com.pad.Sketch",
              metadataPlist("com.pad.Sketch", {bundleParameters(mac.inHome("Desktop/Sketch Pad.app"))}));
    mac.fileOfSize(library("Preferences/com.pad.Sketch.plist"), 500);
    mac.fileOfSize(library("Caches/com.pad.Sketch/Cache.db"), 500);
    // Named by its path on the Mac, inside the tree the system paths point at.
    mac.app(applications(), AppSpec{.name = "Board", .bundleIdentifier = "com.pad.Board"});
    // The metadata gives the path as the Mac sees it, while the bundle lies inside the test's own
    // tree. The existence check has to translate the path, or Board would look like a removed
    // application.
    container("com.pad.Board", metadataPlist("com.pad.Board", {bundleParameters("/Applications/Board.app")}));
    mac.fileOfSize(library("Preferences/com.pad.Board.plist"), 500);

    EXPECT_TRUE(scan().empty());
    // Both applications are ruled out by their own containers before the registry's turn comes, so
    // it receives no question.
    EXPECT_TRUE(asked.empty());
}

// ---- Launch agents whose program is gone ----

TEST_F(Leftovers, MissingProgramLabelNamesOnlyAgentsWhoseProgramIsProvablyGone) {
    const std::string present = mac.file(mac.system("/Applications/Here.app/Contents/MacOS/Here"), "#!/bin/sh\n", 0755);
    // The link itself exists although its target does not. That is not enough to prove that the
    // program is gone.
    const std::string dangling = mac.symlink("/nonexistent/target", mac.inHome("dangling-program"));
    const std::string gone = mac.system("/Applications/Gone.app/Contents/MacOS/Gone");
    struct Case {
        const char* name;
        std::string fileName;
        std::string contents;
        // The label is expected in lower case, or empty when the agent proves nothing.
        std::optional<std::string> label;
    };
    // The label comes back in lower case, so com.Gone.Agent gives com.gone.agent. Program decides
    // before ProgramArguments: a gone program counts even when the first argument exists. Paths on
    // volumes are not proof, because the volume may just be unmounted, and neither are relative
    // paths, bundle programs or argument lists with an element that is not text. The label must
    // also look like an identifier and not belong to the system.
    const std::vector<Case> cases = {
        {"first argument gone", "a.plist", launchdPlist("com.Gone.Agent", argumentsKey({gone, "--flag"})),
         "com.gone.agent"},
        {"program gone", "b.plist", launchdPlist("com.gone.agent", programKey(gone)), "com.gone.agent"},
        {"program wins over arguments", "c.plist",
         launchdPlist("com.gone.agent", programKey(gone) + argumentsKey({present})), "com.gone.agent"},
        {"program present", "d.plist", launchdPlist("com.gone.agent", programKey(present)), std::nullopt},
        {"program present in the tree under its system path", "d2.plist",
         launchdPlist("com.gone.agent", programKey("/Applications/Here.app/Contents/MacOS/Here")), std::nullopt},
        {"program is a dangling link", "e.plist", launchdPlist("com.gone.agent", programKey(dangling)), std::nullopt},
        {"on a Mac volume", "f.plist", launchdPlist("com.gone.agent", programKey("/Volumes/Ext/Gone.app/x")),
         std::nullopt},
        {"on the tree's volumes", "g.plist",
         launchdPlist("com.gone.agent", programKey(mac.system("/Volumes/Ext/Gone.app/x"))), std::nullopt},
        {"on a removable volume here", "h.plist",
         launchdPlist("com.gone.agent", programKey("/run/media/tester/Ext/gone")), std::nullopt},
        {"bundle program", "i.plist",
         launchdPlist("com.gone.agent", programKey(gone) + "<key>BundleProgram</key><string>x</string>"), std::nullopt},
        {"relative program", "j.plist", launchdPlist("com.gone.agent", programKey("Gone.app/x")), std::nullopt},
        {"an argument that is not text", "k.plist",
         launchdPlist("com.gone.agent",
                      "<key>ProgramArguments</key><array><string>" + gone + "</string><integer>1</integer></array>"),
         std::nullopt},
        {"no program", "l.plist", launchdPlist("com.gone.agent", ""), std::nullopt},
        {"label not identifier-shaped", "m.plist", launchdPlist("gone-agent", programKey(gone)), std::nullopt},
        {"label of the platform vendor", "n.plist", launchdPlist("com.apple.gone.agent", programKey(gone)),
         std::nullopt},
        {"label with a space", "o.plist", launchdPlist("com.gone.my agent", programKey(gone)), std::nullopt},
        {"not a property list name", "p.xml", launchdPlist("com.gone.agent", programKey(gone)), std::nullopt},
        {"too large", "q.plist",
         launchdPlist("com.gone.agent",
                      programKey(gone) + "<key>Pad</key><string>" + std::string(262144, 'x') + "</string>"),
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The files pile up in one folder from case to case, which does no harm because each call
        // examines only the path it is given.
        const std::string path = mac.file(library("LaunchAgents/" + c.fileName), c.contents);
        EXPECT_EQ(AppLeftovers::missingProgramLabel(path), c.label);
    }
    // A link to a valid list is not read.
    const std::string target = mac.file(mac.inHome("agent.plist"), launchdPlist("com.gone.agent", programKey(gone)));
    EXPECT_EQ(AppLeftovers::missingProgramLabel(mac.symlink(target, library("LaunchAgents/r.plist"))), std::nullopt);
    // The same file read directly gives its label, so the link was the reason for the refusal
    // above. It also shows that the file need not lie in LaunchAgents.
    EXPECT_EQ(AppLeftovers::missingProgramLabel(target), "com.gone.agent");
}

// ---- Identifier tests ----

TEST(LeftoverIdentifiers, LooksLikeBundleID) {
    // An identifier needs at least three parts, none of them empty. The first part is lower-case
    // ASCII letters alone, so ab2.def.ghi fails; the later parts may also have capitals, digits,
    // hyphens and underscores, so com.ex-ample.app_2 passes.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"com.example.app", true},
        {"com.Example.App", true},
        {"a.b.c", true},
        {"1.2.3", false},  // the first part is letters alone
        {"com.ex-ample.app_2", true},
        {"com.example.app.helper", true},
        {"com.example", false},
        {"com", false},
        {"", false},
        {"Com.example.app", false},
        {"cOm.example.app", false},
        {"com..app", false},
        {".com.example.app", false},
        {"com.example.app.", false},
        {"com.exa mple.app", false},
        {"com.ex\u00e4mple.app", false},
        {"com.example.app/x", false},
        {"com.example.app+", false},
        // The first part is lower-case letters alone.
        {"ab2.def.ghi", false},
        {"ab-c.def.ghi", false},
        {"a_b.def.ghi", false},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(AppLeftovers::looksLikeBundleID(text), expected) << text;
}

TEST(LeftoverIdentifiers, RelatedByWholeDotSeparatedParts) {
    const std::set<std::string> running = {"com.run.player", "org.tools.sync.helper"};
    // The relation holds in both directions: an identifier may extend a running one or be the
    // beginning of one, so org.tools matches org.tools.sync.helper. The cut must fall on a dot,
    // which is why com.run.playerx fails. Case is not folded here, so callers must pass lower-case
    // text.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"com.run.player", true},          {"com.run.player.helper", true},
        {"org.tools.sync", true},          {"org.tools", true},
        {"com.run.playerx", false},        {"com.run.play", false},
        {"org.tools.sync.helpers", false}, {"com.run", true},
        {"COM.run.player", false},
    };
    for (const auto& [identifier, expected] : cases) {
        EXPECT_EQ(AppLeftovers::related(identifier, running), expected) << identifier;
    }
}

TEST_F(Leftovers, CandidatesLeaveOutTheSystemThisApplicationFrameworksAndEveryKnownApplication) {
    // Gives this application an identifier unlike the others in the list, so that
    // org.host.Maintainer can be left out only by asking the runtime for it.
    const OwnIdentifierScope own("org.host.Maintainer");
    InstalledApp app = installed("Inst", "com.inst.App");
    app.relatedBundleIDs = {"com.inst.Helper"};
    // The two groups cover both kinds of prefix. Without them they read com.inst.shared and
    // com.inst.team, the names used for the preference files below.
    app.applicationGroups = {"group.com.inst.shared", "TEAMID1234.com.inst.team"};
    // This identifier passes every other check, so the registry alone can remove it.
    registered = {"com.reg.app"};

    for (const char* name : {"com.apple.Safari",
                             "com.quendrel.Sorvanto",
                             "org.sorvanto.extra",
                             "org.host.Maintainer",
                             "com.google.keystone",
                             "com.google.keystone.agent",
                             "com.google.keystoner",
                             "org.sparkle-project.sparkle",
                             "com.github.electron.framework",
                             "com.run.player",
                             "com.run.playerx",
                             "com.inst.app",
                             "com.inst.app.cache",
                             "com.inst.helper",
                             "com.inst.shared",
                             "com.inst.team",
                             "com.reg.app",
                             "com.gone.one",
                             "NotAnIdentifier",
                             "Com.Upper.app"}) {
        // Of these twenty names only com.gone.one, com.google.keystoner and com.run.playerx
        // survive. The last two guard against comparing plain text beginnings, since they differ
        // from an excluded name by one letter within a part.
        mac.fileOfSize(library(std::string("Preferences/") + name + ".plist"), 100);
    }
    // From here each folder holds one identifier found nowhere else, so the expected list shows
    // which places can introduce a candidate and which cannot.
    mac.folder(library("Caches/com.gone.cache"));
    mac.folder(library("HTTPStorages/com.gone.web"));
    mac.folder(library("WebKit/com.gone.webkit"));
    // The extension has to be taken off to get the identifier, as with .savedState on the next
    // line.
    mac.file(library("Cookies/com.gone.cookies.binarycookies"));
    mac.folder(library("Saved Application State/com.gone.state.savedState"));
    mac.folder(library("Application Support/com.gone.support"));
    // Files in ByHost have a host part between the identifier and the extension; it must be
    // removed so that com.gone.byhost remains.
    mac.fileOfSize(library("Preferences/ByHost/com.gone.byhost.0123456789AB.plist"), 100);
    mac.folder(library("Application Scripts/com.gone.scripts"));
    // The first part is a team prefix in capitals and digits, so the name does not have the shape
    // of an identifier and gives no candidate.
    mac.folder(library("Application Scripts/TEAMID1234.com.team.scripts"));
    // Logs and group folders do not introduce candidates by themselves, and neither does a
    // container without metadata, as the next two lines show. All three names are absent from the
    // expected list.
    mac.folder(library("Logs/com.gone.logs"));
    mac.folder(library("Group Containers/com.gone.group"));
    mac.folder(library("Containers/com.name.only"));

    ScanContext scanContext = context();
    // A running helper protects its parent application: com.run.player is the beginning of this
    // identifier by whole parts once the case is folded. com.run.playerx is not, and stays a
    // candidate.
    scanContext.runningBundleIDs = {"com.run.Player.helper"};
    const auto phase = AppLeftovers::candidates(
        scanContext, {app},
        [&](const std::string& id) {
            asked.push_back(id);
            return registered.count(id) > 0;
        },
        std::nullopt);

    const std::vector<std::string> expected = {
        "com.gone.byhost",  "com.gone.cache",       "com.gone.cookies", "com.gone.one",
        "com.gone.scripts", "com.gone.state",       "com.gone.support", "com.gone.web",
        "com.gone.webkit",  "com.google.keystoner", "com.run.playerx",
    };
    EXPECT_EQ(phase.candidates, expected);
    std::vector<std::string> askedExpected = expected;
    // The registry is asked in sorted order about every identifier that passed the other checks,
    // so com.reg.app belongs between com.google.keystoner and com.run.playerx. Its yes then
    // removes it from the candidates, which is the only difference between the two lists.
    askedExpected.insert(std::lower_bound(askedExpected.begin(), askedExpected.end(), "com.reg.app"), "com.reg.app");
    EXPECT_EQ(asked, askedExpected);
}

TEST_F(Leftovers, RegisteredAppExistsFindsABundleWhateverTheCaseOfItsIdentifier) {
    // The scan asks with lower-case identifiers while a bundle may declare capitals, so an exact
    // comparison would report an application that is present as gone.
    mac.app(applications(), AppSpec{.name = "Registered", .bundleIdentifier = "com.reg.MixedCase"});
    const std::vector<std::string> folders = {applications()};
    EXPECT_TRUE(AppLeftovers::registeredAppExists("com.reg.mixedcase", folders));
    EXPECT_TRUE(AppLeftovers::registeredAppExists("com.reg.MixedCase", folders));
    EXPECT_FALSE(AppLeftovers::registeredAppExists("com.reg.other", folders));
}

TEST_F(Leftovers, IsInstalledCoversIdentifiersHelpersAndDeclaredGroups) {
    // No bundle is created for this record, since the answer depends on the identifiers alone.
    InstalledApp app;
    app.path = "/Applications/Inst.app";
    app.bundleID = "com.Inst.App";
    app.relatedBundleIDs = {"com.Inst.Helper"};
    app.applicationGroups = {"group.com.inst.shared", "TEAMID1234.com.Inst.Team"};
    // The questions are in lower case and the record is not, so the record's side has to be
    // folded. A shorter identifier such as com.inst matches as well, which errs towards keeping
    // files. Groups are compared without their prefix, so the full group.com.inst.shared does not
    // match.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"com.inst.app", true},           {"com.inst.app.data", true}, {"com.inst", true},
        {"com.inst.helper", true},        {"com.inst.shared", true},   {"com.inst.team", true},
        {"group.com.inst.shared", false}, {"com.inst.apps", false},    {"teamid1234.com.inst.team", false},
    };
    for (const auto& [identifier, expected] : cases) {
        EXPECT_EQ(AppLeftovers::isInstalled(identifier, {app}), expected) << identifier;
    }
}

// ---- How each file of an identifier is proven ----

TEST_F(Leftovers, ConfidenceFollowsThePlacesAndProofsOfAnIdentifier) {
    const std::string containers = library("Containers");
    struct Setup {
        const char* name;
        // A function and not a finished list, because the files must be created after the previous
        // setup's Library has been removed. It returns the rows in path order, which is how
        // expectResources compares them.
        std::function<std::vector<Expected>()> build;
        Confidence itemConfidence;
    };
    const std::vector<Setup> setups = {
        {"one place only: review",
         [&] {
             // A single place gives nothing to support the name, so the file is offered for review
             // only.
             const auto p = mac.fileOfSize(library("Preferences/com.case.editor.plist"), 500);
             return std::vector<Expected>{{p, AppFileKind::preferences, {E::leftoverIdentifier}, Confidence::review}};
         },
         Confidence::review},
        {"two places: corroborated",
         [&] {
             const auto c = mac.fileOfSize(library("Caches/com.case.editor/Cache.db"), 500);
             const auto p = mac.fileOfSize(library("Preferences/com.case.editor.plist"), 500);
             // The file was made inside the cache folder, but the scan reports the folder that
             // bears the identifier, so the row needs the parent path.
             const auto cache = platform::PathText::deletingLastComponent(c);
             return std::vector<Expected>{
                 {cache, AppFileKind::caches, {E::corroboratedLeftoverIdentifier}, Confidence::corroborated},
                 {p, AppFileKind::preferences, {E::corroboratedLeftoverIdentifier}, Confidence::corroborated}};
         },
         Confidence::corroborated},
        {"verified container alone",
         [&] {
             // The bundle named here does not exist in the test's tree, so the metadata confirms
             // the identity without showing an application that is still there.
             const std::string metadata =
                 metadataPlist("com.case.Editor", {bundleParameters("/Applications/Case.app")});
             const auto c = container("com.case.Editor", metadata);
             return std::vector<Expected>{{c,
                                           AppFileKind::container,
                                           {E::containerMetadata},
                                           Confidence::containerMetadata,
                                           std::nullopt,
                                           sha256(metadata),
                                           containers}};
         },
         Confidence::containerMetadata},
        {"verified container with no bundle named, and a preference file",
         [&] {
             // Without a bundle there is nothing to look for on disk, yet the identifier in the
             // metadata is enough to verify the container, and the container then corroborates the
             // preference file.
             const std::string metadata = metadataPlist("com.case.editor", {}, false);
             const auto c = container("com.case.editor", metadata);
             const auto p = mac.fileOfSize(library("Preferences/com.case.editor.plist"), 500);
             return std::vector<Expected>{
                 {c,
                  AppFileKind::container,
                  {E::containerMetadata, E::corroboratedLeftoverIdentifier},
                  Confidence::containerMetadata,
                  std::nullopt,
                  sha256(metadata),
                  containers},
                 {p, AppFileKind::preferences, {E::corroboratedLeftoverIdentifier}, Confidence::corroborated}};
         },
         Confidence::containerMetadata},
        {"container metadata over the size limit: the name alone is not enough",
         [&] {
             // One byte over the limit makes the metadata unreadable for the scan, although its
             // content is correct. The container falls back to its name and has no digest.
             const auto c = container("com.case.editor", metadataPlistOfSize("com.case.editor", {}, 262145));
             const auto p = mac.fileOfSize(library("Preferences/com.case.editor.plist"), 500);
             return std::vector<Expected>{
                 {c, AppFileKind::container, {E::leftoverIdentifier}, Confidence::unverified, kContainerNameKept},
                 {p, AppFileKind::preferences, {E::leftoverIdentifier}, Confidence::review}};
         },
         Confidence::review},
        {"container of another name: everything kept",
         [&] {
             // The metadata says com.case.editor and the folder com.other.Name. The conflict
             // affects the whole identifier: the cache and the preferences would corroborate each
             // other on their own, but here they are kept too. The container still has a digest
             // because its metadata was read.
             const std::string metadata = metadataPlist("com.case.editor", {}, false);
             const auto c = container("com.other.Name", metadata);
             const auto p = mac.fileOfSize(library("Preferences/com.case.editor.plist"), 500);
             const auto k = mac.fileOfSize(library("Caches/com.case.editor"), 500);
             return std::vector<Expected>{
                 {k, AppFileKind::caches, {E::leftoverIdentifier}, Confidence::unverified, kConflictKept},
                 {c,
                  AppFileKind::container,
                  {E::leftoverIdentifier},
                  Confidence::unverified,
                  kConflictKept,
                  sha256(metadata),
                  containers},
                 {p, AppFileKind::preferences, {E::leftoverIdentifier}, Confidence::unverified, kConflictKept}};
         },
         Confidence::unverified},
        {"launch agent whose program is gone, alone",
         [&] {
             // The missing program is proof by itself, so an agent needs no second place to be
             // offered.
             const auto a = mac.file(library("LaunchAgents/com.case.editor.plist"),
                                     launchdPlist("com.case.editor", programKey("/Applications/Case.app/x")));
             return std::vector<Expected>{
                 {a, AppFileKind::backgroundServices, {E::missingLaunchProgram}, Confidence::missingProgram}};
         },
         Confidence::missingProgram},
        {"launch agent beside one preference file",
         [&] {
             // The label is the identifier exactly, while the file name only extends it. The agent
             // keeps its own proof but does not count as a second place, so the preferences stay
             // at review. An agent whose file name matches exactly does count, as com.dup.app.pro
             // shows in the next test.
             const auto a = mac.file(library("LaunchAgents/com.case.editor.agent.plist"),
                                     launchdPlist("com.case.editor", programKey("/Applications/Case.app/x")));
             const auto p = mac.fileOfSize(library("Preferences/com.case.editor.plist"), 500);
             return std::vector<Expected>{
                 {a, AppFileKind::backgroundServices, {E::missingLaunchProgram}, Confidence::missingProgram},
                 {p, AppFileKind::preferences, {E::leftoverIdentifier}, Confidence::review}};
         },
         Confidence::missingProgram},
        {"names that only extend the identifier need review",
         [&] {
             // A name that goes on after the identifier may belong to something else, so these
             // logs carry weaker evidence and do not lift the preference file to corroborated.
             const auto l1 = mac.fileOfSize(library("Logs/com.case.editor.crash"), 500);
             const auto l2 = mac.fileOfSize(library("Logs/com.case.editor.helper.log"), 500);
             const auto p = mac.fileOfSize(library("Preferences/com.case.editor.plist"), 500);
             return std::vector<Expected>{{l1, AppFileKind::logs, {E::identifierPrefix}, Confidence::review},
                                          {l2, AppFileKind::logs, {E::identifierPrefix}, Confidence::review},
                                          {p, AppFileKind::preferences, {E::leftoverIdentifier}, Confidence::review}};
         },
         Confidence::review},
    };
    for (const auto& setup : setups) {
        SCOPED_TRACE(setup.name);
        // Each setup reuses com.case.editor, so files from the previous one would act as further
        // places and change the confidence.
        testsupport::removeTree(mac.inHome("Library"));
        const auto rows = setup.build();
        const auto items = scan();
        ASSERT_EQ(items.size(), 1u);
        expectResources(items[0], "com.case.editor", rows);
        EXPECT_EQ(items[0].tags, (std::set<std::string>{"leftover", "confidence:" + toRaw(setup.itemConfidence)}));
        EXPECT_EQ(items[0].detail, (rows.size() == 1 ? std::string("1 file") : std::to_string(rows.size()) + " files") +
                                       " \u00b7 " + title(setup.itemConfidence));
        // With a conflict each resource is kept. The item is still shown, so the user can see why,
        // but it has nothing to remove.
        if (setup.itemConfidence == Confidence::unverified) {
            EXPECT_TRUE(items[0].paths.empty());
        }
    }
}

TEST_F(Leftovers, ALibraryEntryGoesToTheIdentifiersThatClaimItMostStrongly) {
    mac.fileOfSize(library("Preferences/com.dup.app.plist"), 500);
    mac.fileOfSize(library("Preferences/com.dup.app.pro.plist"), 500);
    // Both extend into this name equally: shared, kept in both items.
    const std::string shared = mac.fileOfSize(library("Logs/com.dup.app.pro.crash"), 500);
    // The job names the first as its application, but its name is the second's exactly.
    const std::string agent = mac.file(
        library("LaunchAgents/com.dup.app.pro.plist"),
        launchdPlist("com.dup.app.pro", programKey(mac.system("/Applications/Dup.app/Contents/MacOS/Dup")) +
                                            "<key>AssociatedBundleIdentifiers</key><string>com.dup.app</string>"));

    // An entry is awarded by the strength of the claim. For the agent the exact name beats the
    // association, so it appears under com.dup.app.pro only, while the log appears under both.
    const auto items = scan();
    ASSERT_EQ(ids(items), (std::vector<std::string>{"leftover:com.dup.app", "leftover:com.dup.app.pro"}));
    // The shared log gives no support to the preferences, which remain at review as if they were
    // alone.
    expectResources(items[0], "com.dup.app",
                    {
                        {shared, AppFileKind::logs, {E::identifierPrefix}, Confidence::unverified, kSharedKept},
                        {library("Preferences/com.dup.app.plist"),
                         AppFileKind::preferences,
                         {E::leftoverIdentifier},
                         Confidence::review},
                    });
    // Here the agent has exactly the identifier's name, so it serves as the second place for the
    // preferences and raises them to corroborated.
    expectResources(items[1], "com.dup.app.pro",
                    {
                        {agent, AppFileKind::backgroundServices, {E::missingLaunchProgram}, Confidence::missingProgram},
                        {shared, AppFileKind::logs, {E::identifierPrefix}, Confidence::unverified, kSharedKept},
                        {library("Preferences/com.dup.app.pro.plist"),
                         AppFileKind::preferences,
                         {E::corroboratedLeftoverIdentifier},
                         Confidence::corroborated},
                    });
}

TEST_F(Leftovers, LinksIgnoredPathsAndRunningApplicationsAreLeftOut) {
    const std::string real = mac.fileOfSize(mac.inHome("Documents/notes.plist"), 500);
    // The link leads to a document of the user. Neither the link nor its target may be offered,
    // and the link must not count as a second place that corroborates the cache.
    mac.symlink(real, library("Preferences/com.linked.viewer.plist"));
    const std::string cache = mac.fileOfSize(library("Caches/com.linked.viewer"), 500);
    mac.fileOfSize(library("Preferences/com.ignored.app.plist"), 500);
    mac.fileOfSize(library("Preferences/com.running.app.plist"), 500);
    // A container folder that is a link records nothing; the folder it points at is a container
    // whose own name disagrees with its metadata.
    const std::string metadata = metadataPlist("com.linked.box", {}, false);
    const std::string target = container("com.real.Box", metadata);
    // The link has the name that the metadata gives, but the link is not followed as a container.
    // Only the real folder com.real.Box is recorded, and its name conflicts with the metadata.
    mac.symlink(target, library("Containers/com.linked.box"));

    ScanContext scanContext = context();
    scanContext.ignoreList.paths = {library("Preferences/com.ignored.app.plist")};
    // The running identifier has capitals and the file name does not, so the comparison has to
    // fold the case.
    scanContext.runningBundleIDs = {"com.Running.App"};
    const auto items = scan({}, scanContext);

    EXPECT_EQ(ids(items), (std::vector<std::string>{"leftover:com.linked.box", "leftover:com.linked.viewer"}));
    expectResources(at(items, "com.linked.viewer"), "com.linked.viewer",
                    {{cache, AppFileKind::caches, {E::leftoverIdentifier}, Confidence::review}});
    expectResources(at(items, "com.linked.box"), "com.linked.box",
                    {{target,
                      AppFileKind::container,
                      {E::leftoverIdentifier},
                      Confidence::unverified,
                      kConflictKept,
                      sha256(metadata),
                      library("Containers")}});
    // The ignored file is dropped only after the registry has been asked, so com.ignored.app is in
    // the list although it gives no item. The running application is ruled out earlier and is not
    // asked about.
    EXPECT_EQ(asked, (std::vector<std::string>{"com.ignored.app", "com.linked.box", "com.linked.viewer"}));
}

TEST_F(Leftovers, ACancelledTaskEndsTheScan) {
    // Without the cancellation this file would give an item, so the scan has real work to stop.
    mac.fileOfSize(library("Preferences/com.gone.app.plist"), 500);
    std::stop_source stop;
    stop.request_stop();
    // The stop is requested before the scope begins, and the scan takes no token as an argument,
    // so it has to find the request through the task context in force.
    concurrency::TaskScope scope(concurrency::TaskContext{stop.get_token(), nullptr});
    // Cancellation comes out as an exception and not as a short or empty list, which a caller
    // could mistake for a complete result.
    EXPECT_THROW(scan(), concurrency::CancellationError);
}

}  // namespace
}  // namespace sorvanto
