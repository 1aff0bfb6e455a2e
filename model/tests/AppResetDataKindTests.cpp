// Which of an application's resources a reset counts as data, of which kind, and which kinds
// each combination of the reset options removes.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <string>

#include "model/records/AppResource.h"

using namespace sorvanto;

// A namespace of this file's own: nothing here reaches the other test files of a unity build.
namespace app_reset_data_kind_tests {

using E = AppOwnershipEvidence;
using K = AppFileKind;
using D = AppResetDataKind;

namespace {

// Must stay above kLibrary: strings at namespace scope in one file are initialised from top to
// bottom, and kLibrary is built from this one.
const std::string kHome = "/Users/tester";
const std::string kLibrary = kHome + "/Library";

// Builds a resource that passes as ordinary data of one application: its default evidence is the
// bundle identifier, not the bundle itself, and it has no jobs, login services or helper proof. A
// row therefore differs from this state only in what it names.
AppResource resource(const std::string& path, AppFileKind kind, std::set<E> evidence = {E::bundleIdentifier}) {
    AppResource r;
    r.path = path;
    r.kind = kind;
    r.evidence = std::move(evidence);
    r.owners = {"/Applications/Editor.app"};
    return r;
}

// Takes the resource by value, changes that copy and returns it, so a table row can set a field
// that resource() has no parameter for.
AppResource with(AppResource r, const std::function<void(AppResource&)>& change) {
    change(r);
    return r;
}

}  // namespace

// Each row is judged from the resource's own fields, with no item or options around it. Where
// several rules could apply, the rows fix which one wins.
TEST(AppResetDataKind, FromTheResourceAlone) {
    struct Case {
        const char* name;
        AppResource resource;
        // None means a reset does not count the resource as data at all.
        std::optional<D> kind;
    };
    // The rows fix an order of precedence. Signs of code, jobs or registrations come first: a
    // Caches entry with bundle evidence is none. Next comes resetOwnerPath, which makes the
    // installer kind caches, though the same kind directly in Caches is none. Then the kind may
    // settle it, as for crash reports, and the parent folder's name decides the rest. So
    // "Application Support/Editor" is supportData, while "Application Support/Editor/db" is none,
    // because its parent is "Editor". With resetOwnerPath set, "Application
    // Support/Editor/GPUCache" is caches despite having the same parent name.
    const Case cases[] = {
        // The folder that holds an entry decides, compared exactly.
        {"cache folder", resource(kLibrary + "/Caches/com.example.editor", K::caches), D::caches},
        {"preferences", resource(kLibrary + "/Preferences/com.example.editor.plist", K::preferences), D::preferences},
        {"preferences of this host",
         resource(kLibrary + "/Preferences/ByHost/com.example.editor.0A1B.plist", K::preferences), D::preferences},
        {"support folder", resource(kLibrary + "/Application Support/Editor", K::supportingFiles), D::supportData},
        {"logs", resource(kLibrary + "/Logs/Editor", K::logs), D::supportData},
        {"container", resource(kLibrary + "/Containers/com.example.editor", K::container), D::personalData},
        {"group container", resource(kLibrary + "/Group Containers/TEAM.com.example", K::container), D::personalData},
        {"application scripts", resource(kLibrary + "/Application Scripts/com.example.editor", K::container),
         D::personalData},
        {"cookies", resource(kLibrary + "/Cookies/com.example.editor.binarycookies", K::supportingFiles),
         D::personalData},
        {"web storage", resource(kLibrary + "/HTTPStorages/com.example.editor", K::supportingFiles), D::personalData},
        {"web data", resource(kLibrary + "/WebKit/com.example.editor", K::supportingFiles), D::personalData},
        {"saved window state",
         resource(kLibrary + "/Saved Application State/com.example.editor.savedState", K::supportingFiles),
         D::personalData},
        {"another case of the folder name", resource(kLibrary + "/application support/Editor", K::supportingFiles),
         std::nullopt},
        {"an entry one folder deeper", resource(kLibrary + "/Application Support/Editor/db", K::supportingFiles),
         std::nullopt},
        {"any other folder", resource("/Library/Vendor/editor.dat", K::supportingFiles), std::nullopt},
        {"a launch agent", resource(kLibrary + "/LaunchAgents/com.example.editor.plist", K::supportingFiles),
         std::nullopt},
        // Kinds that are data wherever they lie, and kinds that never are.
        {"crash report", resource(kLibrary + "/Logs/DiagnosticReports/Editor.ips", K::crashReports), D::caches},
        {"temporary files", resource("/private/var/folders/xy/abc/T/com.example.editor", K::temporaryFiles), D::caches},
        {"cache kind outside a Caches folder", resource("/private/var/folders/xy/abc/C/com.example.editor", K::caches),
         D::caches},
        {"plug-in in a support folder", resource(kLibrary + "/Application Support/Editor Plugin", K::plugins),
         std::nullopt},
        {"installer image in a cache folder", resource(kLibrary + "/Caches/Editor.dmg", K::installers), std::nullopt},
        // Code, jobs and registrations are never data, whatever folder holds them.
        {"the bundle", resource("/Applications/Editor.app", K::binaries, {E::applicationBundle}), std::nullopt},
        {"bundle evidence in a cache folder",
         resource(kLibrary + "/Caches/Editor.app", K::caches, {E::applicationBundle}), std::nullopt},
        {"code in a support folder", resource(kLibrary + "/Application Support/Editor", K::binaries), std::nullopt},
        {"a job's program folder",
         with(resource(kLibrary + "/Application Support/Editor", K::supportingFiles),
              [](AppResource& r) { r.backgroundServices.resize(1); }),
         std::nullopt},
        {"login services",
         with(resource(kLibrary + "/Caches/com.example.editor", K::caches),
              [](AppResource& r) { r.loginServices.resize(1); }),
         std::nullopt},
        {"a proven helper",
         with(resource(kLibrary + "/Preferences/com.example.editor.plist", K::preferences),
              [](AppResource& r) { r.helperProof = PrivilegedHelperProof{}; }),
         std::nullopt},
        {"login item kind in a support folder", resource(kLibrary + "/Application Support/Editor", K::loginItems),
         std::nullopt},
        {"job kind in a cache folder", resource(kLibrary + "/Caches/com.example.editor", K::backgroundServices),
         std::nullopt},
        // Login helpers carried in a bundle are the bundle's business, not the folder's.
        {"bundled login helpers alone",
         with(resource(kLibrary + "/Application Support/Editor", K::supportingFiles),
              [](AppResource& r) { r.bundledLoginHelpers.resize(1); }),
         D::supportData},
        // A cache folder a reset found inside another resource is a cache, even where the folder
        // name or the kind alone would say otherwise; code never becomes one.
        {"derived in a container",
         with(resource(kLibrary + "/Containers/x/Data/Library/Application Support/Editor/GPUCache", K::supportingFiles),
              [](AppResource& r) { r.resetOwnerPath = kLibrary + "/Containers/x"; }),
         D::caches},
        {"derived, of a kind that is never data",
         with(resource(kLibrary + "/Application Support/Editor/Cache", K::installers),
              [](AppResource& r) { r.resetOwnerPath = kLibrary + "/Application Support/Editor"; }),
         D::caches},
        {"derived, but code",
         with(resource(kLibrary + "/Application Support/Editor/Cache", K::binaries),
              [](AppResource& r) { r.resetOwnerPath = kLibrary + "/Application Support/Editor"; }),
         std::nullopt},
        {"root folder", resource("/", K::supportingFiles), std::nullopt},
    };
    // The row's name is printed on failure, since the loop gives every row the same source line.
    for (const auto& c : cases) EXPECT_EQ(c.resource.resetDataKind(), c.kind) << c.name;
}

// Three switches give eight combinations, and the table holds each one once with the exact set of
// kinds it removes.
TEST(AppResetOptions, KindsEachOptionSetRemoves) {
    struct Case {
        // The braces fill the fields by position, so reordering the fields of AppResetOptions
        // would change the meaning of the rows without a compile error.
        AppResetOptions options;  // personal, support, preferences preserved
        std::set<D> removed;
    };
    // Caches appear in each row, as no switch protects them. For {false, true, false} only support
    // data is held back, leaving caches, preferences and personal data. For {true, false, false}
    // personal and support data both stay, leaving caches and preferences.
    const Case cases[] = {
        {{false, false, false}, {D::caches, D::preferences, D::supportData, D::personalData}},
        {{false, false, true}, {D::caches, D::supportData, D::personalData}},
        {{false, true, false}, {D::caches, D::preferences, D::personalData}},
        {{false, true, true}, {D::caches, D::personalData}},
        // Preserving personal data keeps support data too, whatever its own switch says.
        {{true, false, false}, {D::caches, D::preferences}},
        {{true, false, true}, {D::caches}},
        {{true, true, false}, {D::caches, D::preferences}},
        {{true, true, true}, {D::caches}},
    };
    for (const auto& c : cases) {
        std::set<D> removed;
        // Asks about each listed kind in turn. The first row expects all four kinds, so a kind
        // missing from this list would make that row fail.
        for (D kind : kAllAppResetDataKinds) {
            if (c.options.removes(kind)) removed.insert(kind);
        }
        // Comparing whole sets catches a kind removed by mistake as well as one left out. The
        // message prints the switches in the same order as the row: personal, support,
        // preferences.
        EXPECT_EQ(removed, c.removed) << c.options.preservePersonalData << c.options.preserveSupportData
                                      << c.options.preservePreferences;
    }
}

}  // namespace app_reset_data_kind_tests
