// The payload records carried by result items: raw values, titles, strength order, identity, and
// that equality and hashing take every field into account.

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "model/ItemAction.h"
#include "model/records/AppBackgroundService.h"
#include "model/records/AppBundledLoginHelper.h"
#include "model/records/AppExtensionRecord.h"
#include "model/records/AppFileKind.h"
#include "model/records/AppLoginService.h"
#include "model/records/AppOwnershipEvidence.h"
#include "model/records/AppResetOptions.h"
#include "model/records/AppResource.h"
#include "model/records/AppcastSignatureVerification.h"
#include "model/records/InstalledApp.h"
#include "model/records/LegacyLoginItems.h"
#include "model/records/ThreatFindingEvidence.h"
#include "model/records/SpaceNode.h"
#include "model/records/PrivilegedHelperProof.h"
#include "model/records/AlternateItemAction.h"

using namespace sorvanto;

namespace {

// The UTF-8 bytes of U+2014. As a std::string of its own it can be joined to literals with +, and
// no letter that follows can be drawn into the last hex escape.
const std::string kEmDash = "\xE2\x80\x94";

// A label for the failure message and a function that alters one field. The callers pass generic
// lambdas in a braced list, from which T cannot be deduced, so they name the record type in
// expectEveryFieldCounts<...>, and std::function then fixes the lambda's parameter to that type.
template <typename T>
using Change = std::pair<const char*, std::function<void(T&)>>;

// Changing any one field must make the record unequal to the original and change its hash.
template <typename T>
void expectEveryFieldCounts(const T& base, const std::vector<Change<T>>& changes) {
    // A separate copy shows that equality goes by value and not by address, and that equal records
    // hash alike, both through hash() and through std::hash, which the unordered containers use.
    const T same = base;
    EXPECT_TRUE(same == base);
    EXPECT_EQ(same.hash(), base.hash());
    EXPECT_EQ(std::hash<T>{}(same), base.hash());
    // Only the listed changes are tried, so a field added to a record needs an entry in its list
    // before this helper can notice that it was left out.
    for (const auto& [field, change] : changes) {
        // Each change starts from a fresh copy of base, so exactly one thing differs when the
        // checks run, and a change that breaks up a nested value cannot disturb the next one.
        T changed = base;
        change(changed);
        EXPECT_FALSE(changed == base) << field << " is left out of equality";
        // Unordered containers would put up with unequal records that share a hash. This asks for
        // more, so that a field forgotten in hash() shows up.
        EXPECT_NE(changed.hash(), base.hash()) << field << " is left out of the hash";
    }
}

// Lets a test write moments that differ by a known amount: at(1000) and at(1001) are one second
// apart.
Date at(int seconds) { return Date(std::chrono::seconds(seconds)); }

// The values are given by position, and most are strings, so two of them swapped would still
// compile. bundledPath has to hold a value, because tests on this record and on AppResource detect
// the field by resetting it.
PrivilegedHelperProof sampleProof() {
    return {PrivilegedHelperProof::Method::sealedBundledCopy,
            "/Applications/A.app",
            "aa11",
            "com.example.helper",
            "identifier \"com.example.helper\"",
            "bb22",
            "/Applications/A.app/Contents/Library/LaunchServices/com.example.helper",
            "cc33"};
}

// Carries a complete proof of its own, so a test can either remove the proof as a whole or,
// through AppResource, alter something inside a service. executableDigest and helperProof must be
// set here, or resetting them would change nothing and the equality check would fail.
AppBackgroundService sampleService() {
    return {"/Library/LaunchDaemons/com.example.helper.plist",
            "com.example.helper",
            "/Library/PrivilegedHelperTools/com.example.helper",
            "system",
            true,
            "dd44",
            {"/Applications/A.app"},
            "ee55",
            sampleProof()};
}

// 501 is the uid, the last value. Tests change it to 502 or 0 to get a record that describes the
// same helper for another user.
AppLoginService sampleLoginService() {
    return {"/Applications/A.app",
            "com.example.a",
            "aa11",
            "/Applications/A.app/Contents/Library/LoginItems/H.app",
            "com.example.a.helper",
            "ff66",
            "/Applications/A.app/Contents/Library/LoginItems/H.app/Contents/MacOS/H",
            "0077",
            "6F1C-UUID",
            "4.com.example.a.helper",
            "2.com.example.a",
            501};
}

// Names the same application, helper and executable as sampleLoginService, but its digests stand
// in another order: here the executable's digest comes before the helper's code digest, while the
// login service has the helper's first. Both are strings, so the compiler would not notice a
// mix-up.
AppBundledLoginHelper sampleBundledHelper() {
    return {"/Applications/A.app",
            "com.example.a",
            "/Applications/A.app/Contents/Library/LoginItems/H.app",
            "com.example.a.helper",
            "/Applications/A.app/Contents/Library/LoginItems/H.app/Contents/MacOS/H",
            "0077",
            "1188",
            false,
            501};
}

// Every list, set and optional the tests touch is filled. The AppResource test writes through
// backgroundServices[0], bundledLoginHelpers[0], helperProof and leftoverProof without checking
// them first, so leaving one empty here would make those writes undefined behaviour. The fields
// are assigned by name, so this function does not depend on their order in the record.
AppResource sampleResource() {
    AppResource r;
    r.path = "/Users/u/Library/Caches/com.example.a";
    r.kind = AppFileKind::caches;
    r.size = 4096;
    r.evidence = {AppOwnershipEvidence::bundleIdentifier};
    r.owners = {"/Applications/A.app"};
    r.allowedRoot = "/Users/u/Library/Caches";
    r.canonicalPath = "/Users/u/Library/Caches/com.example.a";
    r.protectionReason = "In use " + kEmDash + " kept";
    r.packageIDs = {"com.example.pkg"};
    r.backgroundServices = {sampleService()};
    r.helperProof = sampleProof();
    r.loginServices = {sampleLoginService()};
    r.bundledLoginHelpers = {sampleBundledHelper()};
    r.startupInventoryChecked = true;
    r.leftoverProof = AppLeftoverProof{"com.example.a", AppLeftoverConfidence::review, "rev", "meta"};
    r.resetOwnerPath = "/Users/u/Library/Containers/com.example.a";
    return r;
}

}  // namespace

// --- raw values -------------------------------------------------------------------------------

TEST(PayloadRawValues, AppFileKindNamesAndTitles) {
    // The rows stand in the order of kAllAppFileKinds, which the loop below compares index by
    // index. A new kind needs a row at the same position, with its raw value and its title.
    const std::vector<std::tuple<AppFileKind, std::string, std::string>> table = {
        {AppFileKind::binaries, "binaries", "Programs and Menu Entries"},
        {AppFileKind::caches, "caches", "Caches"},
        {AppFileKind::container, "container", "Container"},
        {AppFileKind::logs, "logs", "Logs"},
        {AppFileKind::loginItems, "loginItems", "Login Items"},
        {AppFileKind::backgroundServices, "backgroundServices", "Background Services"},
        {AppFileKind::preferences, "preferences", "Preferences"},
        {AppFileKind::supportingFiles, "supportingFiles", "Supporting Files"},
        {AppFileKind::crashReports, "crashReports", "Crash Reports"},
        {AppFileKind::plugins, "plugins", "Plug-ins"},
        {AppFileKind::temporaryFiles, "temporaryFiles", "Temporary Files"},
        {AppFileKind::installers, "installers", "Installers"},
    };
    // Must be an ASSERT: the loop indexes kAllAppFileKinds by the table's size, so going on with
    // unequal sizes could read past its end.
    ASSERT_EQ(table.size(), kAllAppFileKinds.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        const auto& [kind, raw, text] = table[i];
        EXPECT_EQ(kAllAppFileKinds[i], kind) << raw << " is out of order";
        EXPECT_EQ(toRaw(kind), raw);
        // The parser returns an optional, and an empty one compares unequal to a kind, so an
        // unparsed raw value is reported as a failure and never dereferenced.
        EXPECT_EQ(appFileKindFromRaw(raw), kind);
        EXPECT_EQ(title(kind), text);
    }
    // Raw values match exactly, with no trimming and no case folding. "Caches" is the title of a
    // kind whose raw value is "caches", so a title must not pass for a raw value.
    for (const char* unknown : {"Caches", "caches ", "", "Binaries", "plug-ins"}) {
        EXPECT_EQ(appFileKindFromRaw(unknown), std::nullopt) << unknown;
    }
}

TEST(PayloadRawValues, OwnershipEvidenceRoundTripsAndRejectsOthers) {
    // Collects the distinct raw values. A kind listed twice in kAllAppOwnershipEvidence would pass
    // the round trip both times, but it would leave this set smaller than the list.
    std::set<std::string> raws;
    for (AppOwnershipEvidence evidence : kAllAppOwnershipEvidence) {
        const std::string raw = toRaw(evidence);
        raws.insert(raw);
        EXPECT_EQ(appOwnershipEvidenceFromRaw(raw), evidence) << raw;
    }
    EXPECT_EQ(raws.size(), kAllAppOwnershipEvidence.size()) << "two kinds share a raw value";
    // The round trip accepts any spelling as long as writing and parsing agree on it. Fixed texts
    // are needed to notice that a raw value itself has changed.
    EXPECT_EQ(toRaw(AppOwnershipEvidence::corroboratedLeftoverIdentifier), "corroboratedLeftoverIdentifier");
    EXPECT_EQ(toRaw(AppOwnershipEvidence::missingLaunchProgram), "missingLaunchProgram");
    // Case and spacing count here too, and a word that describes evidence, such as "strong", is
    // not a kind of evidence.
    for (const char* unknown : {"ApplicationBundle", "applicationbundle", "", "application bundle", "strong"}) {
        EXPECT_EQ(appOwnershipEvidenceFromRaw(unknown), std::nullopt) << unknown;
    }
}

TEST(PayloadRawValues, SmallEnumerationsRoundTripAndRejectOthers) {
    for (AppLeftoverConfidence c : kAllAppLeftoverConfidences) {
        EXPECT_EQ(appLeftoverConfidenceFromRaw(toRaw(c)), c);
    }
    EXPECT_EQ(toRaw(AppLeftoverConfidence::containerMetadata), "containerMetadata");
    EXPECT_EQ(toRaw(AppLeftoverConfidence::missingProgram), "missingProgram");
    EXPECT_EQ(appLeftoverConfidenceFromRaw("Review"), std::nullopt);
    EXPECT_EQ(appLeftoverConfidenceFromRaw(""), std::nullopt);

    // Written out by hand, so a new election has to be added here to be covered. Each raw value is
    // checked in both directions.
    const std::vector<std::pair<AppExtensionRecord::Election, std::string>> elections = {
        {AppExtensionRecord::Election::enabled, "enabled"},
        {AppExtensionRecord::Election::disabled, "disabled"},
        {AppExtensionRecord::Election::superseded, "superseded"},
        {AppExtensionRecord::Election::defaultUse, "defaultUse"},
        {AppExtensionRecord::Election::unknown, "unknown"},
        {AppExtensionRecord::Election::notRegistered, "notRegistered"},
    };
    for (const auto& [election, raw] : elections) {
        EXPECT_EQ(toRaw(election), raw);
        EXPECT_EQ(AppExtensionRecord::electionFromRaw(raw), election);
    }
    // The raw value is "defaultUse", so the shorter "default" must not be taken as a match for it.
    EXPECT_EQ(AppExtensionRecord::electionFromRaw("default"), std::nullopt);
    EXPECT_EQ(AppExtensionRecord::electionFromRaw("Enabled"), std::nullopt);

    using Method = PrivilegedHelperProof::Method;
    // The two methods are named one by one, so this loop does not pick up a third by itself.
    for (Method m : {Method::developerTeam, Method::sealedBundledCopy}) {
        EXPECT_EQ(PrivilegedHelperProof::methodFromRaw(toRaw(m)), m);
    }
    EXPECT_EQ(toRaw(Method::sealedBundledCopy), "sealedBundledCopy");
    EXPECT_EQ(PrivilegedHelperProof::methodFromRaw("DeveloperTeam"), std::nullopt);
}

// --- titles, classes and strength -------------------------------------------------------------

TEST(PayloadTitles, EmDashTitlesAreExact) {
    // These compare whole strings, so a hyphen in place of the em dash, or a missing space beside
    // it, fails the test.
    EXPECT_EQ(title(AppLeftoverConfidence::unverified), "Unverified ownership " + kEmDash + " kept");
    EXPECT_EQ(title(AppLeftoverConfidence::review), "Found in one place only " + kEmDash + " review before removing");
    EXPECT_EQ(title(AppLeftoverConfidence::missingProgram), "Background service whose program is gone");
    EXPECT_EQ(title(AppOwnershipEvidence::identifierPrefix),
              "Related identifier " + kEmDash + " review before removing");
    EXPECT_EQ(title(AppOwnershipEvidence::pluginName),
              "Same name as a plug-in the application contains " + kEmDash + " review before removing");
    EXPECT_EQ(title(AppOwnershipEvidence::sealedHelper), "Installed helper matches the application's signed payload");
    EXPECT_EQ(title(AppOwnershipEvidence::helperDeclaration), "Declared privileged helper");
}

TEST(PayloadTitles, ExtensionStatusTexts) {
    // Only the election changes between the checks below, so status() has to work out its text
    // from the current value on each call. Nothing about the first answer may stick.
    AppExtensionRecord record{"com.example.a.ext", "/Applications/A.app/Contents/PlugIns/E.appex", "com.apple.share",
                              AppExtensionRecord::Election::defaultUse};
    EXPECT_EQ(record.status(), "Uses the system default");
    record.election = AppExtensionRecord::Election::unknown;
    EXPECT_EQ(record.status(), "Registration could not be checked");
    record.election = AppExtensionRecord::Election::notRegistered;
    EXPECT_EQ(record.status(), "Not registered");
    // The path identifies the record, not the bundle identifier in its first field.
    EXPECT_EQ(record.id(), "/Applications/A.app/Contents/PlugIns/E.appex");
}

TEST(PayloadTitles, ExactlySevenEvidenceKindsAreReviewOnly) {
    // Gathered from isStrong over the full list of kinds and not from a list of names, so a new
    // kind that is not strong fails this test until it is added to the expected set. As both sides
    // are sets, the order of the kinds does not matter.
    std::set<AppOwnershipEvidence> reviewOnly;
    for (AppOwnershipEvidence e : kAllAppOwnershipEvidence) {
        if (!isStrong(e)) reviewOnly.insert(e);
    }
    const std::set<AppOwnershipEvidence> expected = {
        AppOwnershipEvidence::identifierPrefix,     AppOwnershipEvidence::applicationName,
        AppOwnershipEvidence::helperDeclaration,    AppOwnershipEvidence::leftoverIdentifier,
        AppOwnershipEvidence::applicationNameWords, AppOwnershipEvidence::pluginName,
        AppOwnershipEvidence::installerImage,
    };
    EXPECT_EQ(reviewOnly, expected);
}

TEST(PayloadTitles, LeftoverConfidenceStrengthIsNotDeclarationOrder) {
    std::vector<AppLeftoverConfidence> byStrength(kAllAppLeftoverConfidences.begin(), kAllAppLeftoverConfidences.end());
    // Sorting by strength() instead of by the enumeration's own values is the point of the test.
    // std::sort leaves the order of equal elements open, so the expected sequence is dependable
    // only while each confidence has a strength of its own.
    std::sort(byStrength.begin(), byStrength.end(), [](auto a, auto b) { return strength(a) < strength(b); });
    const std::vector<AppLeftoverConfidence> expected = {
        AppLeftoverConfidence::unverified, AppLeftoverConfidence::review, AppLeftoverConfidence::missingProgram,
        AppLeftoverConfidence::corroborated, AppLeftoverConfidence::containerMetadata};
    EXPECT_EQ(byStrength, expected);
    // The sorted order would look the same with other numbers. These two lines also fix the ends
    // of the scale, 0 for the weakest and 4 for the strongest.
    EXPECT_EQ(strength(AppLeftoverConfidence::unverified), 0);
    EXPECT_EQ(strength(AppLeftoverConfidence::containerMetadata), 4);
}

// --- identity ----------------------------------------------------------------------------------

TEST(PayloadIdentity, SpaceNodesAreEqualOnlyToThemselves) {
    // Two nodes built from the same path, name, folder flag and size. Whatever tells them apart
    // below can only be which object they are.
    auto a = std::make_shared<SpaceNode>("/Users/u/Movies", "Movies", true, 100);
    auto b = std::make_shared<SpaceNode>("/Users/u/Movies", "Movies", true, 100);
    EXPECT_TRUE(*a == *a);
    EXPECT_FALSE(*a == *b);
    // id() is the same for both although the nodes are unequal, so an equal id does not prove that
    // two pointers lead to one node.
    EXPECT_EQ(a->id(), b->id());
    // The set holds raw pointers and owns nothing, so it does not keep the first node alive when a
    // is reset further down.
    std::unordered_set<SpaceNode*> byNode = {a.get(), b.get()};
    EXPECT_EQ(byNode.size(), 2u);
    EXPECT_NE(std::hash<SpaceNode>{}(*a), std::hash<SpaceNode>{}(*b));
    EXPECT_EQ(std::hash<SpaceNode>{}(*a), a->hash());

    // The parent link does not keep the parent alive.
    auto child = std::make_shared<SpaceNode>("/Users/u/Movies/big.mov", "big.mov", false, 30'000'000);
    // The parent owns the child through children(), while the child refers back through a link
    // that must be locked before use. Owning links in both directions would form a cycle, and
    // neither node would ever be freed.
    child->parent = a;
    a->children().push_back(child);
    // lock() returns a temporary owner that is gone at the end of the statement, so a is again the
    // only owner when it is reset.
    EXPECT_EQ(child->parent.lock(), a);
    a.reset();
    // The local child pointer keeps the child alive, so its parent link can still be examined
    // after the parent has been destroyed.
    EXPECT_TRUE(child->parent.expired());
}

TEST(PayloadIdentity, RecordsIdentifiedByPath) {
    InstalledApp app;
    app.path = "/Applications/A.app";
    EXPECT_EQ(app.id(), "/Applications/A.app");
    // sampleResource() builds a new record on each call, so the two sides come from separate
    // objects with the same contents.
    EXPECT_EQ(sampleResource().id(), sampleResource().path);
}

// --- equality and hashing cover every field ---------------------------------------------------

TEST(PayloadEquality, InstalledApp) {
    InstalledApp base{"/Applications/A.app",
                      "A",
                      "com.example.a",
                      "1.0",
                      "100",
                      true,
                      "App Store",
                      "https://example.com/feed.xml",
                      at(1000),
                      false,
                      {"com.example.a.helper"},
                      {"group.com.example"},
                      false,
                      "A",
                      "com.example.a.updater",
                      true};
    // Flags are flipped from their value in base, so isAppStore turns false while isElectron turns
    // true. Setting a flag to the value it already has would leave the record equal and fail the
    // first check. Names such as store and appcastDefaultsDomain are emptied with reset(), which
    // shows that having no value differs from having one.
    expectEveryFieldCounts<InstalledApp>(
        base, {
                  {"path", [](auto& r) { r.path = "/Applications/B.app"; }},
                  {"name", [](auto& r) { r.name = "B"; }},
                  {"bundleID", [](auto& r) { r.bundleID = "com.example.b"; }},
                  {"version", [](auto& r) { r.version = "1.1"; }},
                  {"build", [](auto& r) { r.build = "101"; }},
                  {"isAppStore", [](auto& r) { r.isAppStore = false; }},
                  {"store", [](auto& r) { r.store.reset(); }},
                  {"appcastFeed", [](auto& r) { r.appcastFeed = ""; }},
                  {"lastUsed", [](auto& r) { r.lastUsed = at(1001); }},
                  {"isAppleSystemApp", [](auto& r) { r.isAppleSystemApp = true; }},
                  {"relatedBundleIDs", [](auto& r) { r.relatedBundleIDs.insert("com.example.a.ext"); }},
                  {"applicationGroups", [](auto& r) { r.applicationGroups.clear(); }},
                  {"isElectron", [](auto& r) { r.isElectron = true; }},
                  {"executableName", [](auto& r) { r.executableName = "B"; }},
                  {"appcastDefaultsDomain", [](auto& r) { r.appcastDefaultsDomain.reset(); }},
                  {"bundlesAppcast", [](auto& r) { r.bundlesAppcast = false; }},
              });
}

// Several changes reach inside a nested record, such as the executable digest of the first
// background service or the uid of the first bundled helper. They pass only if the outer equality
// and hash use those of the nested records, and not just the number of entries or whether a proof
// is present.
TEST(PayloadEquality, AppResource) {
    expectEveryFieldCounts<AppResource>(
        sampleResource(),
        {
            {"path", [](auto& r) { r.path += "x"; }},
            {"kind", [](auto& r) { r.kind = AppFileKind::container; }},
            {"size", [](auto& r) { r.size = 0; }},
            {"evidence", [](auto& r) { r.evidence.insert(AppOwnershipEvidence::applicationName); }},
            {"owners", [](auto& r) { r.owners.insert("/Applications/B.app"); }},
            {"allowedRoot", [](auto& r) { r.allowedRoot = "/Users/u/Library"; }},
            {"canonicalPath", [](auto& r) { r.canonicalPath = "/private/x"; }},
            {"protectionReason", [](auto& r) { r.protectionReason.reset(); }},
            {"packageIDs", [](auto& r) { r.packageIDs.clear(); }},
            {"backgroundServices", [](auto& r) { r.backgroundServices[0].executableDigest.reset(); }},
            {"helperProof", [](auto& r) { r.helperProof->bundledPath.reset(); }},
            {"loginServices", [](auto& r) { r.loginServices.clear(); }},
            {"bundledLoginHelpers", [](auto& r) { r.bundledLoginHelpers[0].uid = 502; }},
            {"startupInventoryChecked", [](auto& r) { r.startupInventoryChecked = false; }},
            {"leftoverProof", [](auto& r) { r.leftoverProof->confidence = AppLeftoverConfidence::corroborated; }},
            {"resetOwnerPath", [](auto& r) { r.resetOwnerPath.reset(); }},
        });
}

// Changes the proof directly, including its revision and metadata digest, which the AppResource
// test leaves alone: that one alters only the confidence of its nested proof.
TEST(PayloadEquality, AppLeftoverProof) {
    expectEveryFieldCounts<AppLeftoverProof>(
        {"com.example.a", AppLeftoverConfidence::review, "rev", "meta"},
        {
            {"identifier", [](auto& r) { r.identifier = "com.example.b"; }},
            {"confidence", [](auto& r) { r.confidence = AppLeftoverConfidence::missingProgram; }},
            {"revision", [](auto& r) { r.revision.reset(); }},
            {"metadataDigest", [](auto& r) { r.metadataDigest = "other"; }},
        });
}

// Covers both parts that can be absent as well as plain strings. Since sampleProof() is also
// nested in services and resources, a field missed here would be missed in their comparisons too.
TEST(PayloadEquality, PrivilegedHelperProof) {
    expectEveryFieldCounts<PrivilegedHelperProof>(
        sampleProof(), {
                           {"method", [](auto& r) { r.method = PrivilegedHelperProof::Method::developerTeam; }},
                           {"appPath", [](auto& r) { r.appPath = "/Applications/B.app"; }},
                           {"appCodeDigest", [](auto& r) { r.appCodeDigest = "ab"; }},
                           {"helperIdentifier", [](auto& r) { r.helperIdentifier = "com.example.other"; }},
                           {"requirement", [](auto& r) { r.requirement = "anchor apple"; }},
                           {"installedDigest", [](auto& r) { r.installedDigest = "ff"; }},
                           {"bundledPath", [](auto& r) { r.bundledPath.reset(); }},
                           {"resourceEnvelopeDigest", [](auto& r) { r.resourceEnvelopeDigest = "dd"; }},
                       });
}

// The last entry drops the whole helper proof. Changes within a proof are left to the test of
// PrivilegedHelperProof, whose equality this record relies on.
TEST(PayloadEquality, AppBackgroundService) {
    expectEveryFieldCounts<AppBackgroundService>(
        sampleService(), {
                             {"plistPath", [](auto& r) { r.plistPath = "/Library/LaunchAgents/x.plist"; }},
                             {"label", [](auto& r) { r.label = "com.example.other"; }},
                             {"programPath", [](auto& r) { r.programPath = "/usr/local/bin/x"; }},
                             {"domain", [](auto& r) { r.domain = "gui/501"; }},
                             {"requiresAdministrator", [](auto& r) { r.requiresAdministrator = false; }},
                             {"digest", [](auto& r) { r.digest = "00"; }},
                             {"owners", [](auto& r) { r.owners.insert("/Applications/B.app"); }},
                             {"executableDigest", [](auto& r) { r.executableDigest.reset(); }},
                             {"helperProof", [](auto& r) { r.helperProof.reset(); }},
                         });
}

// Three digests and several paths and identifiers sit side by side as strings, so each gets its
// own entry. Appending "x" with += keeps the long helper paths out of the list and still gives a
// different text.
TEST(PayloadEquality, AppLoginService) {
    expectEveryFieldCounts<AppLoginService>(
        sampleLoginService(), {
                                  {"appPath", [](auto& r) { r.appPath = "/Applications/B.app"; }},
                                  {"appIdentifier", [](auto& r) { r.appIdentifier = "com.example.b"; }},
                                  {"appCodeDigest", [](auto& r) { r.appCodeDigest = "00"; }},
                                  {"helperPath", [](auto& r) { r.helperPath += "x"; }},
                                  {"helperIdentifier", [](auto& r) { r.helperIdentifier += "x"; }},
                                  {"helperCodeDigest", [](auto& r) { r.helperCodeDigest = "00"; }},
                                  {"executablePath", [](auto& r) { r.executablePath += "x"; }},
                                  {"executableDigest", [](auto& r) { r.executableDigest = "00"; }},
                                  {"registrationUUID", [](auto& r) { r.registrationUUID = "other"; }},
                                  {"registrationIdentifier", [](auto& r) { r.registrationIdentifier = "4.other"; }},
                                  {"parentIdentifier", [](auto& r) { r.parentIdentifier = "2.other"; }},
                                  {"uid", [](auto& r) { r.uid = 502; }},
                              });
}

// helperCodeDigest is reset where the executable's digest is replaced, because a bundled helper
// may have no code digest. The record without one must still be told apart from the record with
// one.
TEST(PayloadEquality, AppBundledLoginHelper) {
    expectEveryFieldCounts<AppBundledLoginHelper>(
        sampleBundledHelper(),
        {
            {"appPath", [](auto& r) { r.appPath = "/Applications/B.app"; }},
            {"appIdentifier", [](auto& r) { r.appIdentifier = "com.example.b"; }},
            {"helperPath", [](auto& r) { r.helperPath += "x"; }},
            {"helperIdentifier", [](auto& r) { r.helperIdentifier += "x"; }},
            {"executablePath", [](auto& r) { r.executablePath += "x"; }},
            {"executableDigest", [](auto& r) { r.executableDigest = "00"; }},
            {"helperCodeDigest", [](auto& r) { r.helperCodeDigest.reset(); }},
            {"sharesIdentifierWithAnotherCopy", [](auto& r) { r.sharesIdentifierWithAnotherCopy = true; }},
            {"uid", [](auto& r) { r.uid = 0; }},
        });
}

// std::set decides by ordering and not by ==, and it drops a record when neither of the two sorts
// before the other. The ordering therefore has to look beyond the path and label, or records that
// differ only in a proof, a user or a digest would merge and one would be lost.
TEST(PayloadEquality, SetsOfRecordsTellApartRecordsOfTheSameJob) {
    AppBackgroundService withProof = sampleService();
    AppBackgroundService withoutProof = withProof;
    withoutProof.helperProof.reset();
    // Three records go in and two remain: withProof is inserted twice and collapses, while the
    // copy without a proof stays.
    EXPECT_EQ((std::set<AppBackgroundService>{withProof, withoutProof, withProof}).size(), 2u);

    // Same application, helper and registration, but uid 0 in place of 501. The sets must keep one
    // entry per user.
    AppLoginService other = sampleLoginService();
    other.uid = 0;
    EXPECT_EQ((std::set<AppLoginService>{sampleLoginService(), other}).size(), 2u);

    // The only difference is the missing code digest, so the ordering has to place an absent value
    // apart from a present one.
    AppBundledLoginHelper unsignedHelper = sampleBundledHelper();
    unsignedHelper.helperCodeDigest.reset();
    EXPECT_EQ((std::set<AppBundledLoginHelper>{sampleBundledHelper(), unsignedHelper}).size(), 2u);
}

TEST(PayloadEquality, AppExtensionRecordAndResetOptions) {
    // The record starts as enabled so that switching to disabled is a real change. The other three
    // entries alter one string each.
    expectEveryFieldCounts<AppExtensionRecord>(
        {"com.example.a.ext", "/Applications/A.app/Contents/PlugIns/E.appex", "com.apple.share",
         AppExtensionRecord::Election::enabled},
        {
            {"bundleID", [](auto& r) { r.bundleID = "com.example.b.ext"; }},
            {"path", [](auto& r) { r.path += "x"; }},
            {"extensionPoint", [](auto& r) { r.extensionPoint = "com.apple.fileprovider-nonui"; }},
            {"election", [](auto& r) { r.election = AppExtensionRecord::Election::disabled; }},
        });
    // All three options start as true, and each entry turns off one. With three flags of the same
    // type in a row, a comparison that used one of them twice and skipped another would fail for
    // the skipped one.
    expectEveryFieldCounts<AppResetOptions>(
        {true, true, true}, {
                                {"preservePersonalData", [](auto& r) { r.preservePersonalData = false; }},
                                {"preserveSupportData", [](auto& r) { r.preserveSupportData = false; }},
                                {"preservePreferences", [](auto& r) { r.preservePreferences = false; }},
                            });
}

// Covers the policy together with the configuration nested in it, and then the key cases that
// carry no bytes.
TEST(PayloadEquality, AppcastPolicyAndItsKey) {
    namespace ASV = AppcastSignatureVerification;
    // The parentheses in vector(32, 7) matter: they make 32 bytes of value 7, the length of an
    // Ed25519 public key, where braces would make a vector of the two bytes 32 and 7. The inner
    // braces fill the configuration, and the values after them belong to the policy.
    const ASV::Policy base{
        {ASV::PublicKeys::Ed25519{std::vector<std::uint8_t>(32, 7)}, true, std::vector<std::uint8_t>(32, 9)},
        "https://example.com/A-2.0.zip",
        "c2lnbmF0dXJl",
        1234,
        "200",
        "2.0",
        "abcdef"};
    // The entry for the key's bytes calls std::get for the Ed25519 case, which throws if another
    // case is held. It works after the entry that stores Invalid only because the helper hands
    // every change a new copy of base. That entry alters byte 31, the last of 32, so comparing or
    // hashing just the start of the key would not be enough.
    expectEveryFieldCounts<ASV::Policy>(
        base,
        {
            {"configuration.publicKey case", [](auto& r) { r.configuration.publicKey = ASV::PublicKeys::Invalid{}; }},
            {"configuration.publicKey bytes",
             [](auto& r) { std::get<ASV::PublicKeys::Ed25519>(r.configuration.publicKey).bytes[31] = 8; }},
            {"configuration.requiresSignedFeed", [](auto& r) { r.configuration.requiresSignedFeed = false; }},
            {"configuration.infoDigest", [](auto& r) { r.configuration.infoDigest[0] = 0; }},
            {"downloadURL", [](auto& r) { r.downloadURL = "https://example.com/A-2.1.zip"; }},
            {"signature", [](auto& r) { r.signature.reset(); }},
            {"expectedLength", [](auto& r) { r.expectedLength = 1235; }},
            {"expectedBuild", [](auto& r) { r.expectedBuild = "201"; }},
            {"expectedShortVersion", [](auto& r) { r.expectedShortVersion.reset(); }},
            {"expectedSHA256", [](auto& r) { r.expectedSHA256 = "abcdee"; }},
        });

    // The two payload-free cases differ from each other.
    ASV::Configuration absent{ASV::PublicKeys::Absent{}, false, {}};
    // Apart from the key case the two configurations are the same: no signed feed required and an
    // empty digest.
    ASV::Configuration invalid{ASV::PublicKeys::Invalid{}, false, {}};
    EXPECT_FALSE(absent == invalid);
    // Neither case has bytes to feed into the hash, so the hash must also depend on which case is
    // held.
    EXPECT_NE(absent.hash(), invalid.hash());
}

TEST(PayloadEquality, LegacyLoginItemEntry) {
    // "/Applications/./A.app" leads to the same place as the original path, yet it has to count as
    // a change. Paths are compared as written, and the resolved form is a separate field with an
    // entry of its own.
    expectEveryFieldCounts<LegacyLoginItems::Entry>(
        {"A", "/Applications/A.app", "/Applications/A.app", false},
        {
            {"name", [](auto& r) { r.name = "B"; }},
            {"path", [](auto& r) { r.path = "/Applications/./A.app"; }},
            {"canonicalPath", [](auto& r) { r.canonicalPath = "/Volumes/X/A.app"; }},
            {"hidden", [](auto& r) { r.hidden = true; }},
        });
}

TEST(PayloadEquality, ThreatFindingEvidence) {
    // Two files with different paths and revisions are needed: with one file, or two equal ones,
    // the swap below would change nothing.
    const ThreatFindingEvidence base{"Known adware", "Valid code signature", {{"/a", "r1"}, {"/b", "r2"}}, "profile"};
    // The order of the files counts, for equality and for the hash alike. A hash that merely added
    // up or XORed the hashes of the files would give the same result after the swap and fail the
    // first files entry. The subject is reset to show that its absence is noticed.
    expectEveryFieldCounts<ThreatFindingEvidence>(
        base, {
                  {"reason", [](auto& r) { r.reason = "Other"; }},
                  {"signatureStatus", [](auto& r) { r.signatureStatus = "Invalid code signature"; }},
                  {"files order", [](auto& r) { std::swap(r.files[0], r.files[1]); }},
                  {"files path", [](auto& r) { r.files[1].path = "/c"; }},
                  {"files revision", [](auto& r) { r.files[0].revision = "r9"; }},
                  {"files count", [](auto& r) { r.files.pop_back(); }},
                  {"subject", [](auto& r) { r.subject.reset(); }},
              });
}

TEST(PayloadEquality, AlternateItemAction) {
    // The action is a Remove that carries a deletion mode, which gives the list below two separate
    // ways to change it.
    const AlternateItemAction base{
        "Disable", "Remove", ItemActions::Remove{DeletionMode::trash}, "Moves the item to the Trash.", {"remove"}};
    // The payload entry keeps the Remove case and changes only its mode from trash to delete_,
    // while the case entry replaces it with a Custom action. Comparing only the kind of action
    // would miss the first, and then moving an item to the Trash and deleting it would count as
    // the same alternative.
    expectEveryFieldCounts<AlternateItemAction>(
        base, {
                  {"primaryTitle", [](auto& r) { r.primaryTitle = "Keep"; }},
                  {"title", [](auto& r) { r.title = "Delete"; }},
                  {"action payload", [](auto& r) { r.action = ItemActions::Remove{DeletionMode::delete_}; }},
                  {"action case", [](auto& r) { r.action = ItemActions::Custom{"remove"}; }},
                  {"explanation", [](auto& r) { r.explanation = "Deletes it."; }},
                  {"tags", [](auto& r) { r.tags.insert("user-confirmed"); }},
              });
}
