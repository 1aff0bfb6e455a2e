#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "model/ScannerGroup.h"
#include "platform/concurrency/OnceResult.h"

using namespace sorvanto;
using concurrency::OnceResult;

namespace {

CleanCategory category(const std::string& id) {
    CleanCategory c;
    c.id = id;
    return c;
}

// A scanner whose steps the test drives: it can wait for a release, report progress, throw,
// or wait until cancelled.
struct ScriptedScanner : ModuleScanner {
    std::function<std::vector<CleanCategory>(const ProgressCallback&)> body;
    std::vector<CleanCategory> scan(const ScanContext&, const ProgressCallback& progress) const override {
        return body(progress);
    }
};

std::shared_ptr<const ModuleScanner> scripted(std::function<std::vector<CleanCategory>(const ProgressCallback&)> body) {
    auto scanner = std::make_shared<ScriptedScanner>();
    scanner->body = std::move(body);
    return scanner;
}

// Collects the fractions and details that reach the caller.
struct Reports {
    std::mutex mutex;
    std::vector<ProgressUpdate> updates;
    ProgressCallback callback() {
        return [this](const ProgressUpdate& u) {
            std::lock_guard lock(mutex);
            updates.push_back(u);
        };
    }
    std::vector<ProgressUpdate> all() {
        std::lock_guard lock(mutex);
        return updates;
    }
};

}  // namespace

TEST(ScannerGroup, NoScannersReturnsAtOnceWithoutProgress) {
    Reports reports;
    EXPECT_TRUE(ScannerGroup::run({}, ScanContext{}, reports.callback()).empty());
    EXPECT_TRUE(reports.all().empty());
}

TEST(ScannerGroup, KeepsScannerOrderWhateverTheFinishingOrder) {
    // Scanners finish in the order 2, 0, 1.
    OnceResult<bool> release0, release1;
    auto s0 = scripted([&](const ProgressCallback&) {
        release0.wait();
        release1.set(true);
        return std::vector{category("a0"), category("a1")};
    });
    auto s1 = scripted([&](const ProgressCallback&) {
        release1.wait();
        return std::vector{category("b0")};
    });
    auto s2 = scripted([&](const ProgressCallback&) {
        release0.set(true);
        return std::vector{category("c0")};
    });
    Reports reports;
    auto categories = ScannerGroup::run({s0, s1, s2}, ScanContext{}, reports.callback());
    std::vector<std::string> ids;
    for (const auto& c : categories) ids.push_back(c.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"a0", "a1", "b0", "c0"}));
    // One completion report per scanner, the last one at 1.
    auto all = reports.all();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_DOUBLE_EQ(*all.back().fraction, 1.0);
}

TEST(ScannerGroup, ReportsTheMeanOfAllScannersNeverOneScannersOwnFraction) {
    OnceResult<bool> zeroReported, oneFinished, zeroDone;
    Reports reports;
    auto s0 = scripted([&](const ProgressCallback& progress) {
        progress({0.5, std::nullopt});
        zeroReported.set(true);
        oneFinished.wait();
        progress({0.3, std::string("later")});  // lower than before: the part stays 0.5
        progress({std::nullopt, std::string("detail only")});
        zeroDone.set(true);
        return std::vector<CleanCategory>{};
    });
    auto s1 = scripted([&](const ProgressCallback&) {
        zeroReported.wait();
        return std::vector<CleanCategory>{};
    });
    auto s2 = scripted([&](const ProgressCallback&) {
        zeroDone.wait();
        return std::vector<CleanCategory>{};
    });
    // Let scanner 1's completion report land before scanner 0 goes on.
    auto caller = [&](const ProgressUpdate& u) {
        reports.callback()(u);
        if (!u.detail && u.fraction && std::abs(*u.fraction - 0.5) < 1e-9) oneFinished.set(true);
    };
    ScannerGroup::run({s0, s1, s2}, ScanContext{}, caller);
    auto all = reports.all();
    ASSERT_GE(all.size(), 5u);
    EXPECT_NEAR(*all[0].fraction, 1.0 / 6.0, 1e-9);
    EXPECT_NEAR(*all[1].fraction, 0.5, 1e-9);  // scanner 1 finished: mean of 0.5, 1, 0
    EXPECT_NEAR(*all[2].fraction, 0.5, 1e-9);
    EXPECT_EQ(all[2].detail, "later");
    EXPECT_NEAR(*all[3].fraction, 0.5, 1e-9);
    EXPECT_EQ(all[3].detail, "detail only");
    double previous = 0;
    for (const auto& u : all) {
        EXPECT_GE(*u.fraction, previous);
        previous = *u.fraction;
    }
}

TEST(ScannerGroup, FirstErrorCancelsTheOthersWaitsForThemAndIsThrown) {
    OnceResult<bool> zeroDone;
    std::atomic<bool> twoSawCancel{false}, twoEnded{false};
    auto s0 = scripted([&](const ProgressCallback&) {
        zeroDone.set(true);
        return std::vector{category("kept?")};
    });
    auto s1 = scripted([&](const ProgressCallback&) -> std::vector<CleanCategory> {
        zeroDone.wait();
        throw std::runtime_error("scanner 1 failed");
    });
    auto s2 = scripted([&](const ProgressCallback&) {
        while (!concurrency::isCancelled()) std::this_thread::yield();
        twoSawCancel = true;
        twoEnded = true;
        return std::vector{category("late")};
    });
    try {
        ScannerGroup::run({s0, s1, s2}, ScanContext{}, nullptr);
        FAIL() << "run should throw";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "scanner 1 failed");
    }
    EXPECT_TRUE(twoSawCancel);
    EXPECT_TRUE(twoEnded);  // run waited for it before throwing
}

TEST(ScannerGroup, ScannersStartCancelledWhenTheCallerIsCancelled) {
    std::stop_source stop;
    stop.request_stop();
    concurrency::TaskScope scope({stop.get_token(), nullptr});
    std::atomic<int> ran{0};
    auto s = scripted([&](const ProgressCallback&) {
        ++ran;
        if (concurrency::isCancelled()) throw concurrency::CancellationError();
        return std::vector<CleanCategory>{};
    });
    EXPECT_THROW(ScannerGroup::run({s, s}, ScanContext{}, nullptr), concurrency::CancellationError);
    EXPECT_GE(ran.load(), 1);
}
