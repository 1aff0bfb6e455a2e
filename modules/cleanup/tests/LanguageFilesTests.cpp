// Unused translations: language names and keys, the keep rule, the seal rule over bundles built
// with their code-resource seals, and the removal with its refusal memory on a manual clock.
#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include "cleaning/CleanupPerformer.h"
#include "modules/cleanup/LanguageFiles.h"
#include "platform/SystemPaths.h"
#include "platform/concurrency/Clock.h"
#include "platform/concurrency/TaskContext.h"
#include "tests/support/FakeMac.h"

namespace sorvanto {
namespace {

using testsupport::AppSpec;
using testsupport::FakeMac;
namespace lf = LanguageFiles;

// Each folder name passes through two steps: languageIdentifier() turns it into an identifier, or
// nothing when it names no language, and key() reduces that to language and script. Regions
// disappear in the second step, so en_GB and English share the key en-Latn and count as one
// language.
TEST(LanguageNames, IdentifiersAndKeys) {
    struct Case {
        const char* name;
        std::optional<std::string> identifier;
        std::optional<std::string> key;
    };
    // The rows cover old spellings as well as current ones. "zh_TW" becomes zh-TW and then
    // zh-Hant, since the region decides the script; "ua" is read as uk and "JP" as ja. "Base" has
    // an identifier but no key, so it belongs to no language.
    const std::vector<Case> cases = {
        {"fr.lproj", "fr", "fr-Latn"},
        {"English.lproj", "en", "en-Latn"},
        {"en_GB.lproj", "en-GB", "en-Latn"},
        {"zh_TW.lproj", "zh-TW", "zh-Hant"},
        {"zh_Hans.lproj", "zh-Hans", "zh-Hans"},
        {"ua.lproj", "uk", "uk-Cyrl"},
        {"JP.lproj", "ja", "ja-Jpan"},
        {"Base.lproj", "Base", std::nullopt},
        {"Localizable.lproj", std::nullopt, std::nullopt},
        {"f1.lproj", std::nullopt, std::nullopt},
        {"_.lproj", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto identifier = lf::languageIdentifier(c.name);
        EXPECT_EQ(identifier, c.identifier) << c.name;
        // key() is asked only when there is an identifier, so an expected empty key covers both a
        // name that is no language and an identifier without a key.
        const auto key = identifier ? lf::key(*identifier) : std::nullopt;
        EXPECT_EQ(key ? std::optional<std::string>(key->text()) : std::nullopt, c.key) << c.name;
    }
    // The script shows up in the name for Chinese, where it tells two variants apart, but not for
    // French.
    EXPECT_EQ(lf::displayName({"fr", "Latn"}), "French");
    EXPECT_EQ(lf::displayName({"zh", "Hans"}), "Chinese (Simplified)");
}

// The comparison is by language and script, not by region: en-US also keeps en_GB, and zh-Hans
// keeps zh_CN but not zh_TW, whose script is Hant. A folder whose name gives no key is kept,
// because nothing shows that it is an unused translation.
TEST(LanguageNames, KeepRule) {
    const auto keep = lf::KeepSet::make({"en-US", "zh-Hans"});
    EXPECT_TRUE(keep.keeps("English.lproj", std::nullopt));
    EXPECT_TRUE(keep.keeps("en_GB.lproj", std::nullopt));
    EXPECT_TRUE(keep.keeps("zh_CN.lproj", std::nullopt));
    EXPECT_FALSE(keep.keeps("zh_TW.lproj", std::nullopt));
    EXPECT_TRUE(keep.keeps("Base.lproj", std::nullopt));
    EXPECT_TRUE(keep.keeps("Localizable.lproj", std::nullopt));
    EXPECT_FALSE(keep.keeps("fr.lproj", std::nullopt));
    // The second argument is the app's development region. It may use the old English name of a
    // language, so "French" has to protect fr.lproj.
    EXPECT_TRUE(keep.keeps("fr.lproj", "French"));
    // English is kept even when the list of languages is empty.
    EXPECT_TRUE(lf::KeepSet::make({}).keeps("en.lproj", std::nullopt));
}

// Builds app bundles inside a fake Mac and supplies perform() with its surroundings: the running
// applications, the stored defaults, the clock and the function that deletes. Tests steer a run by
// changing these members between calls.
class LanguageApps : public ::testing::Test {
protected:
    // The system paths are shared by the whole process, so they are pointed at the fake root here
    // and put back to "/" in the destructor; otherwise later tests in the same process would look
    // inside a root that is gone.
    LanguageApps() : defaults(mac.inHome("defaults.plist")) {
        platform::SystemPaths::setCurrent({mac.root()});
        options.home = mac.home();
        // Reads the member when it is called, not when it is set up, so a test can fill or clear
        // running afterwards and the next perform() sees the change.
        runtime.applications = [this] { return running; };
        runtime.processExecutables = [] { return std::vector<std::string>{}; };
        runtime.processCommands = [] { return std::vector<std::string>{}; };
    }
    ~LanguageApps() override { platform::SystemPaths::setCurrent({"/"}); }

    // A bundle with translation folders of the given languages, each holding one strings file.
    InstalledApp app(const std::string& name, const std::vector<std::string>& languages,
                     const std::optional<std::string>& region = std::nullopt) {
        AppSpec spec{.name = name, .bundleIdentifier = "com.example." + name};
        // Has to be set before mac.app() is given the spec to write the bundle from.
        if (region) spec.extraStrings["CFBundleDevelopmentRegion"] = *region;
        const auto bundle = mac.app(mac.system("/Applications"), spec);
        for (const auto& language : languages) {
            // With 5000 bytes per language, the tests can state lower bounds for sizes: one folder
            // frees at least 5000 bytes and two at least 10000.
            mac.fileOfSize(bundle + "/Contents/Resources/" + language + ".lproj/Localizable.strings", 5000);
        }
        InstalledApp record;
        record.path = bundle;
        record.name = name;
        record.bundleID = spec.bundleIdentifier;
        return record;
    }
    // The bundle's seal, each listed file with its rule body ("<key>optional</key><true/>").
    void seal(const std::string& root, const std::map<std::string, std::string>& rules) {
        // The listed file names are relative to root, the folder that holds _CodeSignature. For an
        // app that is Contents, so its entries begin with "Resources/".
        std::string body = "<key>files2</key><dict>";
        for (const auto& [file, rule] : rules) body += "<key>" + file + "</key>" + rule;
        body += "</dict>";
        mac.file(root + "/_CodeSignature/CodeResources", FakeMac::xmlPropertyList(body));
    }
    // A seal entry that lets its file go missing. The other two forms used below, a bare hash and
    // a dictionary with optional set to false, both make the file required.
    static std::string optionalRule() {
        return "<dict><key>hash2</key><data>AAAA</data><key>optional</key><true/></dict>";
    }
    // Returns a set, so the tests do not depend on the order in which the folders are found.
    std::set<std::string> candidatePaths(const InstalledApp& a, const std::vector<std::string>& languages) {
        std::set<std::string> paths;
        for (const auto& c : lf::candidates(a, lf::KeepSet::make(languages), {})) paths.insert(c.path);
        return paths;
    }
    // The item is French whatever paths it is given, so the tests vary the folders and the
    // languages in use while the item's identity stays the same.
    CleanItem languageItem(const std::vector<std::string>& paths) {
        CleanItem item;
        item.id = "language:fr-Latn";
        item.name = "French";
        item.paths = paths;
        item.action = ItemActions::Custom{"removeLanguageFiles"};
        return item;
    }
    // Notes the path before deleting, so removedPaths lists attempts in order, and an empty list
    // proves that nothing was even tried. The returned function refers to this fixture and must
    // not outlive it.
    lf::Remover deleting() {
        return [this](const std::string& path, DeletionMode mode) {
            removedPaths.push_back(path);
            CleanupPerformer::remove(path, mode, mac.home());
        };
    }

    // Declared before defaults because the constructor builds defaults from a path inside mac.
    FakeMac mac;
    platform::UserDefaults defaults;
    PerformOptions options;
    CleanupPreflight::Runtime runtime;
    std::vector<CleanupPreflight::RunningApplication> running;
    std::vector<std::string> removedPaths;
    // Cut to whole seconds so that a date stored in defaults can be compared for equality with
    // clock.now() after it is read back.
    concurrency::ManualClock clock{std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())};
};

TEST_F(LanguageApps, CandidatesFollowTheKeepSetRegionsAndSeals) {
    // A Resources folder where nothing is kept loses nothing.
    const auto onlyForeign = app("Foreign", {"fr", "de"});
    EXPECT_TRUE(candidatePaths(onlyForeign, {"en"}).empty());
    // With French as the development region, French stays and German may go.
    const auto french = app("Francais", {"fr", "de"}, "fr");
    EXPECT_EQ(candidatePaths(french, {"en"}), (std::set<std::string>{french.path + "/Contents/Resources/de.lproj"}));

    const auto signedApp = app("Signed", {"en", "fr", "de", "it", "es"});
    const auto res = signedApp.path + "/Contents/Resources/";
    // Keeps Spanish out although the seal marks its strings file as optional: the folder's other
    // contents disqualify it.
    mac.file(res + "es.lproj/MainMenu.nib", "nib");  // not a plain translation table
    // Of the four foreign languages only French passes: the German entry is a bare hash, the
    // Italian one says optional is false, and the Spanish folder also holds a nib.
    seal(signedApp.path + "/Contents",
         {{"Resources/fr.lproj/Localizable.strings", optionalRule()},
          {"Resources/de.lproj/Localizable.strings", "<data>AAAA</data>"},
          {"Resources/es.lproj/Localizable.strings", optionalRule()},
          {"Resources/it.lproj/Localizable.strings", "<dict><key>optional</key><false/></dict>"}});
    const auto found = lf::candidates(signedApp, lf::KeepSet::make({"en"}), {});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].path, res + "fr.lproj");
    EXPECT_EQ(found[0].key.text(), "fr-Latn");
    EXPECT_EQ(found[0].ownerIDs, (std::set<std::string>{"com.example.Signed"}));
    EXPECT_GE(found[0].size, 5000);

    // A nested framework's own seal covers its files; an unreadable seal keeps everything below.
    const auto framework = mac.framework(signedApp.path, "Kit");
    const auto version = framework + "/Versions/A";
    // An English folder is needed beside the French one, since a Resources folder in which nothing
    // is kept offers nothing.
    mac.fileOfSize(version + "/Resources/en.lproj/Localizable.strings", 100);
    mac.fileOfSize(version + "/Resources/fr.lproj/Localizable.strings", 100);
    seal(version, {{"Resources/fr.lproj/Localizable.strings", optionalRule()}});
    EXPECT_TRUE(candidatePaths(signedApp, {"en"}).count(version + "/Resources/fr.lproj"));
    // Overwrites the seal that had just allowed the French folder, so the changed answer below
    // comes from the seal alone.
    mac.file(version + "/_CodeSignature/CodeResources", "not a property list");
    EXPECT_FALSE(candidatePaths(signedApp, {"en"}).count(version + "/Resources/fr.lproj"));
}

// Every app here holds English plus one other language. Folders of the same language from several
// apps merge into one item, whose detail names two apps and counts the rest.
TEST_F(LanguageApps, TheGroupMakesOneItemPerLanguageAndHonoursARecentRefusal) {
    std::vector<InstalledApp> apps;
    // Made out of alphabetical order, so "Alpha, Bravo and 2 more apps" shows that the names are
    // sorted. These four apps also give the four paths; Echo has no French and Store is excluded.
    for (const char* name : {"Delta", "Alpha", "Charlie", "Bravo"}) apps.push_back(app(name, {"en", "fr"}));
    apps.push_back(app("Echo", {"en", "de"}));
    InstalledApp store = app("Store", {"en", "fr"});
    store.isAppStore = true;
    apps.push_back(store);
    ScanContext context;
    context.home = mac.home();
    auto group = lf::group(context, apps, {"en-US", "de"}, defaults, clock.now());
    EXPECT_EQ(group.id, "languageFiles");
    ASSERT_EQ(group.items.size(), 1u) << "German is in use; the App Store app is never touched";
    const auto& item = group.items[0];
    EXPECT_EQ(item.id, "language:fr-Latn");
    EXPECT_EQ(item.name, "French");
    EXPECT_EQ(item.detail, "Alpha, Bravo and 2 more apps");
    EXPECT_EQ(item.paths.size(), 4u);
    EXPECT_TRUE(item.selectedByDefault);
    EXPECT_EQ(item.selectionReason,
              "Selected because you use English and German, not this language. Only translations an app can do "
              "without are removed, so its signature stays valid.");
    EXPECT_EQ(item.tags, (std::set<std::string>{"languageFiles", "lang:fr-Latn", "no-admin-retry"}));

    // A language on the always-keep list counts as in use. The entry is removed again right after,
    // or the refusal checks below would have no item to look at.
    defaults.setStringArray(lf::kAlwaysKeepKey, {"fr"});
    EXPECT_TRUE(lf::group(context, apps, {"en", "de"}, defaults, clock.now()).items.empty());
    defaults.remove(lf::kAlwaysKeepKey);

    // A refusal one day ago leaves the items unselected; thirty days ago it no longer counts.
    defaults.setDate(lf::kDeniedAtKey, clock.now() - std::chrono::hours(24));
    // The list of languages is empty here, so English alone counts as in use; the last check of
    // this test relies on that wording.
    group = lf::group(context, apps, {}, defaults, clock.now());
    EXPECT_FALSE(group.items.at(0).selectedByDefault);
    EXPECT_EQ(group.items.at(0).selectionReason.value().rfind("The system stopped Sorvanto", 0), 0u);
    // The refusal was dated one day back, and 1 + 29 days makes it exactly thirty days old, the
    // first age at which it is forgotten.
    clock.advance(std::chrono::hours(24 * 29));
    group = lf::group(context, apps, {}, defaults, clock.now());
    EXPECT_TRUE(group.items.at(0).selectedByDefault);
    EXPECT_NE(group.items.at(0).selectionReason.value().find("you use English,"), std::string::npos);
}

// One French item is run repeatedly while the clock, the running applications and the deleting
// function change. The steps build on each other: the refusal stored by the first run is what the
// next ones meet.
TEST_F(LanguageApps, RemovalDeletesCheckedFoldersAndRemembersARefusalForSixtySeconds) {
    const auto a = app("Alpha", {"en", "fr"});
    const auto b = app("Bravo", {"en", "fr"});
    const auto c = app("Charlie", {"en", "fr"});
    const std::string fa = a.path + "/Contents/Resources/fr.lproj";
    const std::string fb = b.path + "/Contents/Resources/fr.lproj";
    const std::string fc = c.path + "/Contents/Resources/fr.lproj";

    // The first folder is refused by the system: the date is stored and the rest is kept.
    lf::Remover refusing = [](const std::string& path, DeletionMode) {
        // EPERM is the code that counts as a refusal by the system; the EACCES used at the end of
        // this test does not.
        throw std::filesystem::filesystem_error("remove", path, std::error_code(EPERM, std::generic_category()));
    };
    // The exception's contents matter, so it is caught by hand. FAIL() ends the test if the call
    // returns normally.
    try {
        lf::perform(languageItem({fa, fb, fc}), options, runtime, {"en"}, defaults, clock.now(), refusing);
        FAIL() << "a refusal is reported";
    } catch (const PartialCleanupFailure& failure) {
        EXPECT_EQ(failure.freedBytes, 0);
        // The run stops at the first refusal. Of three folders, the refused one is listed by path
        // and the 3 - 1 = 2 left over are summed up under the item's name.
        ASSERT_EQ(failure.failures.size(), 2u);
        EXPECT_EQ(failure.failures[0].path, fa);
        EXPECT_EQ(failure.failures[0].reason, lf::appManagementMessage());
        EXPECT_EQ(failure.failures[1].path, "French");
        EXPECT_EQ(failure.failures[1].reason, "2 more language folders were kept.");
    }
    EXPECT_EQ(defaults.dateValue(lf::kDeniedAtKey), clock.now());

    // Within 60 s the item fails at once; an item without paths still frees nothing quietly.
    clock.advance(std::chrono::seconds(59));
    // Given a function that really deletes, so that the empty removedPaths proves the stored
    // refusal stopped the run before any folder was tried.
    EXPECT_THROW(lf::perform(languageItem({fa}), options, runtime, {"en"}, defaults, clock.now(), deleting()),
                 PartialCleanupFailure);
    EXPECT_TRUE(removedPaths.empty());
    EXPECT_EQ(lf::perform(languageItem({}), options, runtime, {"en"}, defaults, clock.now(), deleting()), 0);

    // After 60 s: a running owner keeps its folder, a now-kept language fails as changed, the
    // rest goes, and a run that removed something forgets the refusal.
    clock.advance(std::chrono::seconds(1));
    // Matched to the folder's owner by bundle identifier. The clock now stands at 59 + 1 = 60
    // seconds, so the waiting time is over at exactly 60.
    running = {{.bundleID = b.bundleID}};
    try {
        lf::perform(languageItem({fa, fb, fc}), options, runtime, {"en"}, defaults, clock.now(), deleting());
        FAIL() << "the running owner's folder is reported";
    } catch (const PartialCleanupFailure& failure) {
        EXPECT_GE(failure.freedBytes, 10000);
        ASSERT_EQ(failure.failures.size(), 1u);
        EXPECT_EQ(failure.failures[0].path, fb);
    }
    EXPECT_EQ(removedPaths, (std::vector<std::string>{fa, fc}));
    EXPECT_FALSE(std::filesystem::exists(fa));
    EXPECT_TRUE(std::filesystem::exists(fb));
    EXPECT_FALSE(defaults.dateValue(lf::kDeniedAtKey).has_value());

    // With no application running, what keeps the folder next can only be the language check.
    running.clear();
    try {
        lf::perform(languageItem({fb}), options, runtime, {"fr"}, defaults, clock.now(), deleting());
        FAIL() << "a language now in use is kept";
    } catch (const PartialCleanupFailure& failure) {
        EXPECT_EQ(failure.failures.at(0).path, fb);
    }
    EXPECT_TRUE(std::filesystem::exists(fb));

    // An EACCES is no refusal: the next folder is still tried and no date is stored.
    lf::Remover denied = [](const std::string& path, DeletionMode) {
        throw std::filesystem::filesystem_error("remove", path, std::error_code(EACCES, std::generic_category()));
    };
    EXPECT_THROW(lf::perform(languageItem({fb}), options, runtime, {"en"}, defaults, clock.now(), denied),
                 PartialCleanupFailure);
    EXPECT_FALSE(defaults.dateValue(lf::kDeniedAtKey).has_value());
}

// A cancelled run has two outcomes: if something was already deleted, a PartialCleanupFailure
// carries the freed bytes; if nothing was, the cancellation itself is thrown.
TEST_F(LanguageApps, ACancelledRemovalStillReportsWhatItRemoved) {
    const auto a = app("Alpha", {"en", "fr"});
    const auto b = app("Bravo", {"en", "fr"});
    const std::string fa = a.path + "/Contents/Resources/fr.lproj";
    const std::string fb = b.path + "/Contents/Resources/fr.lproj";
    std::stop_source stop;
    // perform() is passed no stop token; it learns of the cancellation through this scope, which
    // stays in force until the test ends.
    concurrency::TaskScope scope(concurrency::TaskContext{stop.get_token(), nullptr});
    // Stops after the first deletion has finished, so the run has freed bytes to report when it
    // notices the cancellation before the second folder.
    lf::Remover cancelAfterFirst = [&](const std::string& path, DeletionMode mode) {
        deleting()(path, mode);
        stop.request_stop();
    };
    try {
        lf::perform(languageItem({fa, fb}), options, runtime, {"en"}, defaults, clock.now(), cancelAfterFirst);
        FAIL() << "a cancelled run that removed a folder reports it";
    } catch (const PartialCleanupFailure& failure) {
        EXPECT_GE(failure.freedBytes, 5000);
        ASSERT_EQ(failure.failures.size(), 1u);
        EXPECT_EQ(failure.failures[0].reason, "1 more language folders were kept.");
    }
    EXPECT_FALSE(std::filesystem::exists(fa));
    EXPECT_TRUE(std::filesystem::exists(fb));

    // Cancelled before anything happened: plain cancellation.
    EXPECT_THROW(lf::perform(languageItem({fb}), options, runtime, {"en"}, defaults, clock.now(), deleting()),
                 concurrency::CancellationError);
}

// The first field says whether the code is a POSIX one. The number alone proves nothing: EPERM is
// 1, yet the last case, code 1 without the POSIX mark, is no refusal.
TEST(LanguageRefusal, ThePosixPermissionErrorAnywhereInTheChain) {
    lf::PlatformError eperm{true, EPERM, nullptr};
    lf::PlatformError eacces{true, EACCES, nullptr};
    // The outer error is not a POSIX one; the answer has to come from the error it wraps.
    lf::PlatformError wrapping{false, 513, std::make_shared<const lf::PlatformError>(eperm)};
    EXPECT_TRUE(lf::isRefusedByMacOS(eperm));
    EXPECT_FALSE(lf::isRefusedByMacOS(eacces));
    EXPECT_TRUE(lf::isRefusedByMacOS(wrapping));
    EXPECT_FALSE(lf::isRefusedByMacOS(lf::PlatformError{false, 1, nullptr}));
}

}  // namespace
}  // namespace sorvanto
