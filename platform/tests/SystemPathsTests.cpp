#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/SystemPaths.h"

using sorvanto::platform::SystemPaths;

TEST(SystemPaths, ResolvesAgainstTheRoot) {
    struct Case {
        const char* root;
        const char* systemPath;
        const char* resolved;
    };
    const Case cases[] = {
        {"/", "/Library/Caches", "/Library/Caches"},
        {"/", "/", "/"},
        {"/tmp/mac", "/Library/Caches", "/tmp/mac/Library/Caches"},
        {"/tmp/mac/", "/Library/Caches", "/tmp/mac/Library/Caches"},
        {"/tmp/mac//", "/private/var/log", "/tmp/mac/private/var/log"},
        {"/tmp/mac", "/Applications/", "/tmp/mac/Applications/"},
        {"/tmp/mac", "/", "/tmp/mac"},
        {"//", "/Applications", "/Applications"},
        {"/tmp/my mac", "/Library/Application Support", "/tmp/my mac/Library/Application Support"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SystemPaths{c.root}.resolve(c.systemPath), c.resolved) << c.root << " " << c.systemPath;
}

TEST(SystemPaths, RefusesPathsThatCouldLeaveTheRoot) {
    for (const char* root : {"/", "/tmp/mac"}) {
        SystemPaths paths{root};
        for (const char* bad : {"Library/Caches", "", "/Library/../../etc", "/..", "/Library/.."})
            EXPECT_THROW(paths.resolve(bad), std::invalid_argument) << root << " " << bad;
        // Names that merely contain dots are ordinary names.
        EXPECT_NO_THROW(paths.resolve("/Library/..hidden/a..b/..."));
    }
    EXPECT_THROW(SystemPaths{"tmp/mac"}.resolve("/Library"), std::invalid_argument);
    EXPECT_THROW(SystemPaths{"/tmp/../mac"}.resolve("/Library"), std::invalid_argument);
    EXPECT_THROW(SystemPaths{""}.resolve("/Library"), std::invalid_argument);
}

TEST(SystemPaths, StripsOnlyPathsUnderTheRoot) {
    struct Case {
        const char* root;
        const char* path;
        std::optional<std::string> system;
    };
    const Case cases[] = {
        {"/tmp/mac", "/tmp/mac/Library/Caches", "/Library/Caches"},
        {"/tmp/mac/", "/tmp/mac/Library/Caches/", "/Library/Caches/"},
        {"/tmp/mac", "/tmp/mac", "/"},
        {"/tmp/mac", "/tmp/mac/", "/"},
        {"/tmp/mac", "/tmp/mac//Library", "/Library"},
        {"/tmp/mac", "/tmp/mac2", std::nullopt},
        {"/tmp/mac", "/tmp/mac2/Library", std::nullopt},
        {"/tmp/mac", "/tmp/ma", std::nullopt},
        {"/tmp/mac", "/tmp", std::nullopt},
        {"/tmp/mac", "/Library/Caches", std::nullopt},
        {"/tmp/mac", "tmp/mac/Library", std::nullopt},
        {"/tmp/mac", "/tmp/mac/../etc", std::nullopt},
        {"/tmp/mac", "", std::nullopt},
        {"/", "/Library/Caches", "/Library/Caches"},
        {"/", "/", "/"},
        {"/", "//Library", "/Library"},
        {"/", "Library", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(SystemPaths{c.root}.strip(c.path), c.system) << c.root << " " << c.path;
}

TEST(SystemPaths, StripUndoesResolve) {
    SystemPaths paths{"/tmp/mac"};
    for (const char* system : {"/", "/Applications", "/Library/Caches/com.example", "/private/var/log/"})
        EXPECT_EQ(paths.strip(paths.resolve(system)), system);
}

TEST(SystemPaths, CurrentIsProcessWideNormalisedAndValidated) {
    const SystemPaths original = SystemPaths::current();
    EXPECT_EQ(original.root, "/");

    SystemPaths::setCurrent(SystemPaths{"/tmp/mac/"});
    EXPECT_EQ(SystemPaths::current().root, "/tmp/mac");
    EXPECT_EQ(SystemPaths::current().resolve("/Applications"), "/tmp/mac/Applications");

    EXPECT_THROW(SystemPaths::setCurrent(SystemPaths{"relative"}), std::invalid_argument);
    EXPECT_THROW(SystemPaths::setCurrent(SystemPaths{"/tmp/mac/.."}), std::invalid_argument);
    EXPECT_EQ(SystemPaths::current().root, "/tmp/mac");  // a refused record changes nothing

    // Readers on other threads see either record whole, never a torn one.
    std::vector<std::jthread> readers;
    std::atomic<bool> torn = false;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                auto root = SystemPaths::current().root;
                if (root != "/tmp/mac" && root != "/tmp/other/mac") torn = true;
            }
        });
    for (int i = 0; i < 2000; ++i) SystemPaths::setCurrent(SystemPaths{i % 2 ? "/tmp/mac" : "/tmp/other/mac"});
    readers.clear();
    EXPECT_FALSE(torn);

    SystemPaths::setCurrent(original);
    EXPECT_EQ(SystemPaths::current(), original);
}
