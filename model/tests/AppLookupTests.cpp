/*
 * Checks two resolvers that turn a bundle identifier into an application: one gives a name, the
 * other a name and a path. Both get their data through a runtime of callbacks and remember each
 * answer in a cache, misses included, so a second question does not reach the callbacks. Most
 * tests plug in an in-memory registry that counts its calls, which makes the caching visible; the
 * last one plugs in a search over bundles on disk. The resolvers differ in how they strip ".app",
 * how they store a miss and which identifiers they accept.
 */
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "model/AppLookup.h"
#include "model/AppNames.h"
#include "platform/ApplicationBundles.h"
#include "tests/support/FakeMac.h"

using namespace sorvanto;

namespace {

// A registry of identifier to bundle paths that counts how often it is asked.
struct FakeRegistry {
    std::map<std::string, std::vector<std::string>> bundles;
    std::map<std::string, int> asked;

    AppNames::Runtime names() {
        return AppNames::Runtime{
            [this](const std::string& id) {
                // Counted before the search, so a miss counts as a question too.
                ++asked[id];
                auto it = bundles.find(id);
                return it == bundles.end() ? std::vector<std::string>{} : it->second;
            },
            [](const std::string& path) { return platform::ApplicationBundles::displayName(path); },
        };
    }
    AppLookup::Runtime lookup() {
        return AppLookup::Runtime{
            [this](const std::string& id) -> std::optional<std::string> {
                ++asked[id];
                auto it = bundles.find(id);
                // An identifier registered with an empty list is a miss as well; front() on an
                // empty vector would be undefined.
                if (it == bundles.end() || it->second.empty()) return std::nullopt;
                return it->second.front();
            },
            [](const std::string& path) { return platform::ApplicationBundles::displayName(path); },
        };
    }
};

}  // namespace

TEST(AppNames, NamesTheFirstRegisteredApplicationWithoutATrailingApp) {
    FakeRegistry registry;
    // Two bundles share this identifier, and the first in the list gives the name: "Notes", not
    // "Old Notes".
    registry.bundles["com.example.notes"] = {"/Applications/Notes.app", "/Users/u/Applications/Old Notes.app"};
    registry.bundles["com.example.tool"] = {"/Applications/My.app Tool.app"};
    registry.bundles["com.example.plain"] = {"/Applications/Plain"};
    registry.bundles["com.example.bare"] = {"/Applications/.app"};
    registry.bundles["single"] = {"/Applications/Single.app"};
    AppNames::Resolver resolver(registry.names());
    EXPECT_EQ(resolver.name("com.example.notes"), "Notes");
    EXPECT_EQ(resolver.name("com.example.tool"), "My.app Tool");  // only the trailing ".app" goes
    EXPECT_EQ(resolver.name("com.example.plain"), "Plain");
    EXPECT_EQ(resolver.name("com.example.bare"), std::nullopt);  // an empty name is no name
    EXPECT_EQ(resolver.name("single"), "Single");                // any identifier is looked up
}

TEST(AppNames, RemembersMissesAsEmptyTextAndAsksOnce) {
    FakeRegistry registry;
    AppNames::Resolver resolver(registry.names());
    EXPECT_EQ(resolver.name("com.example.missing"), std::nullopt);
    // The cached empty text stands for a known miss, while name() turns it into nullopt for the
    // caller.
    EXPECT_EQ(resolver.cache().get("com.example.missing"), std::string());
    registry.bundles["com.example.missing"] = {"/Applications/Late.app"};  // installed later: not noticed
    EXPECT_EQ(resolver.name("com.example.missing"), std::nullopt);
    // Two calls to name() but one question: the second was answered from the cache, which is why
    // the late bundle stays unseen.
    EXPECT_EQ(registry.asked["com.example.missing"], 1);

    registry.bundles["com.example.found"] = {"/Applications/Found.app"};
    EXPECT_EQ(resolver.name("com.example.found"), "Found");
    EXPECT_EQ(resolver.name("com.example.found"), "Found");
    EXPECT_EQ(registry.asked["com.example.found"], 1);
}

TEST(AppLookup, FindsTheApplicationAndRemovesEveryApp) {
    FakeRegistry registry;
    registry.bundles["com.example.notes"] = {"/Applications/Notes.app"};
    registry.bundles["com.example.tool"] = {"/Applications/My.app Tool.app"};
    AppLookup::Resolver resolver(registry.lookup());
    EXPECT_EQ(resolver.app("com.example.notes"), (AppLookup::App{"Notes", "/Applications/Notes.app"}));
    // Here the inner ".app" goes too, so "My.app Tool.app" becomes "My Tool", where the name
    // resolver gives "My.app Tool". The path keeps its original spelling.
    EXPECT_EQ(resolver.app("com.example.tool"), (AppLookup::App{"My Tool", "/Applications/My.app Tool.app"}));
}

TEST(AppLookup, RemembersMissesAsEntriesAndRefusesIdentifiersWithoutADot) {
    FakeRegistry registry;
    registry.bundles["Xcode"] = {"/Applications/Xcode.app"};
    AppLookup::Resolver resolver(registry.lookup());

    EXPECT_EQ(resolver.app("Xcode"), std::nullopt);
    // Uses count() because operator[] would insert a zero entry for the identifier. Zero entries
    // prove the registry was never asked, although it has a bundle for "Xcode".
    EXPECT_EQ(registry.asked.count("Xcode"), 0u);
    EXPECT_EQ(resolver.cache().get("Xcode"), std::nullopt);  // no entry at all

    EXPECT_EQ(resolver.app("com.example.missing"), std::nullopt);
    // The cache answers with an optional inside an optional: the outer one says whether the
    // identifier was looked up, the inner one whether an application was found.
    auto entry = resolver.cache().get("com.example.missing");
    ASSERT_TRUE(entry.has_value());    // an entry...
    EXPECT_FALSE(entry->has_value());  // ...that holds none
    registry.bundles["com.example.missing"] = {"/Applications/Late.app"};
    EXPECT_EQ(resolver.app("com.example.missing"), std::nullopt);
    EXPECT_EQ(registry.asked["com.example.missing"], 1);
}

TEST(AppLookup, ConcurrentLookupsAgreeAndFillTheCache) {
    FakeRegistry registry;
    for (int i = 0; i < 50; ++i) {
        registry.bundles["com.example.app" + std::to_string(i)] = {"/Applications/App" + std::to_string(i) + ".app"};
    }
    auto runtime = registry.lookup();
    std::mutex askedMutex;
    // Keeps the original callback apart, since the name it is read from is overwritten next and
    // the replacement has to call it.
    auto inner = runtime.applicationPath;
    runtime.applicationPath = [&](const std::string& id) {
        // The fake registry writes its counters on every call without a lock of its own, so calls
        // from different threads have to take turns here.
        std::lock_guard lock(askedMutex);
        return inner(id);
    };
    AppLookup::Resolver resolver(runtime);
    std::vector<std::thread> threads;
    // Threads only count wrong answers; the one expectation runs after they have been joined.
    std::atomic<int> wrong = 0;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < 3; ++round) {
                // Identifiers 0 to 49 are registered and 50 to 59 are not, so each round mixes 50
                // hits with 10 misses, and the threads race on both.
                for (int i = 0; i < 60; ++i) {
                    auto answer = resolver.app("com.example.app" + std::to_string(i));
                    bool expected = i < 50;
                    if (answer.has_value() != expected || (answer && answer->name != "App" + std::to_string(i)))
                        ++wrong;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong, 0);
    // True for the ten misses as well, because a remembered miss is an entry that holds none.
    for (int i = 0; i < 60; ++i) EXPECT_TRUE(resolver.cache().get("com.example.app" + std::to_string(i)).has_value());
}

// Both lookups over real bundles of a Mac-shaped tree, through the registry stand-in: the
// system's Applications folder (and its subfolders) first, then the user's.
TEST(AppLookup, WorksOverBundlesOnDisk) {
    sorvanto::testsupport::FakeMac mac;
    // The order matters: the search returns matches folder by folder, and the lookup takes the
    // first.
    const std::vector<std::string> folders{mac.system("/Applications"), mac.inHome("Applications")};
    const std::string pages =
        mac.app(mac.system("/Applications"), {.name = "Pages", .bundleIdentifier = "com.example.pages"});
    // Lies one level below a searched folder, has ".app" in the middle of its name and stores its
    // property list in binary form, so one bundle covers all three conditions.
    const std::string utility =
        mac.app(mac.system("/Applications/Utilities"),
                {.name = "Disk.app Helper", .bundleIdentifier = "com.example.disk", .binaryPlist = true});
    const std::string mine =
        mac.app(mac.inHome("Applications"), {.name = "Pages", .bundleIdentifier = "com.example.pages"});

    AppNames::Resolver names(AppNames::Runtime{
        [&](const std::string& id) { return platform::ApplicationBundles::applications(id, folders); },
        [](const std::string& path) { return platform::ApplicationBundles::displayName(path); },
    });
    AppLookup::Resolver lookup(AppLookup::Runtime{
        [&](const std::string& id) -> std::optional<std::string> {
            auto paths = platform::ApplicationBundles::applications(id, folders);
            if (paths.empty()) return std::nullopt;
            return paths.front();
        },
        [](const std::string& path) { return platform::ApplicationBundles::displayName(path); },
    });
    // Both copies of Pages are found, the system one first; that is why the lookup below answers
    // with its path and not the user's.
    EXPECT_EQ(platform::ApplicationBundles::applications("com.example.pages", folders),
              (std::vector<std::string>{pages, mine}));
    EXPECT_EQ(names.name("com.example.pages"), "Pages");
    EXPECT_EQ(lookup.app("com.example.pages"), (AppLookup::App{"Pages", pages}));
    EXPECT_EQ(names.name("com.example.disk"), "Disk.app Helper");
    // The same bundle gives "Disk.app Helper" from one resolver and "Disk Helper" from the other.
    EXPECT_EQ(lookup.app("com.example.disk"), (AppLookup::App{"Disk Helper", utility}));
    EXPECT_EQ(names.name("com.example.keynote"), std::nullopt);
    EXPECT_EQ(lookup.app("com.example.keynote"), std::nullopt);
}
