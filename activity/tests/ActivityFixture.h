/*
 * Gives each test a temporary folder, a manual clock stopped at one moment and helpers that write
 * a history file there. A test usually writes the file first, then calls open() for a store that
 * reads the folder, and passes the store to ActivitySnapshot::live() together with
 * snapshotRuntime(). Ages in events are counted back from the same moment the clock shows, so
 * results do not depend on the day the tests run.
 */
#pragma once
// A statistics store over a history file of the test's own, at a fixed time, and the snapshot
// runtime with a volume given by hand.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "activity/ActivitySnapshot.h"
#include "model/StatsStore.h"
#include "platform/Dates.h"
#include "platform/concurrency/Clock.h"

namespace sorvanto::activity_fixture {

// 2025-01-01T00:00:00Z, as seconds since the 2001 reference date.
inline constexpr double kNow = 757382400.0;
inline constexpr double kDay = 86400.0;

inline nlohmann::json event(int n, double daysAgo, const std::string& module, const std::string& activity,
                            std::int64_t bytes, const std::string& storage, double secondsSaved) {
    char id[40];
    // Zero-padding n to 12 digits gives a 36-character UUID, so different numbers in one history
    // give different ids.
    std::snprintf(id, sizeof id, "6F1C2A3B-0000-4000-8000-%012d", n);
    return {{"id", id},
            {"date", kNow - daysAgo * kDay},
            {"module", module},
            {"activity", activity},
            {"bytes", bytes},
            {"storage", storage},
            {"secondsSaved", secondsSaved}};
}

// The two free figures are separate because the used size comes from the plain one and the grade
// from the important-usage one.
inline VolumeInfo volume(std::int64_t total, std::int64_t available, std::int64_t important) {
    return VolumeInfo{"/", "Data", total, available, important};
}

class ActivityTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "activity-XXXXXX").string();
        // mkdtemp() replaces the X's in the string itself, which is why the pattern must be
        // writable and is copied to the folder only afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        clock.set(dateFromReferenceSeconds(kNow));
    }
    void TearDown() override {
        std::error_code ignored;
        // The error_code overload reports a failed removal there instead of throwing out of the
        // teardown.
        std::filesystem::remove_all(folder, ignored);
    }

    StatsStore::Runtime runtime() {
        auto r = StatsStore::Runtime::live();
        // The store gets a pointer to the fixture's clock, so it must not be used after the
        // fixture is gone.
        r.clock = &clock;
        r.dataDirectory = [] { return std::optional<std::string>(); };
        return r;
    }
    // Each call builds a new store over the same folder, so a second call stands for a restart of
    // the app.
    std::unique_ptr<StatsStore> open() { return std::make_unique<StatsStore>(folder, runtime()); }
    void put(const std::string& bytes) {
        std::ofstream out(folder + "/activity.json", std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    void writeHistory(const nlohmann::json& events, nlohmann::json extra = nlohmann::json::object()) {
        put(historyText(events, std::move(extra)));
    }
    // A braced list of one event reads as that event, not as a list of it: such an event is
    // put into a list here.
    static std::string historyText(const nlohmann::json& events, nlohmann::json extra = nlohmann::json::object()) {
        nlohmann::json list = events.is_array() ? events : nlohmann::json::array({events});
        nlohmann::json root{{"firstLaunch", kNow - 365 * kDay}, {"events", list}};
        // Extra keys are added at the top level and replace a default of the same name, such as
        // firstLaunch.
        for (auto& [key, value] : extra.items()) root[key] = value;
        return root.dump();
    }
    static ActivitySnapshot::Runtime snapshotRuntime(std::optional<VolumeInfo> startup) {
        ActivitySnapshot::Runtime r;
        // Captured by value, as the function is called after this helper has returned.
        r.startupVolume = [startup] { return startup; };
        r.deviceName = [] { return std::string("MacBook Pro"); };
        return r;
    }

    concurrency::ManualClock clock;
    std::string folder;
};

}  // namespace sorvanto::activity_fixture
