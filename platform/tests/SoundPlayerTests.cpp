// Event sounds: the player over a stand-in for the sound library (one sound at a time, no caller
// ever waiting), and through the real libcanberra, played on the sound device's null output (an
// ALSA configuration of this test's own that makes the default device a sink that discards, so no
// sound server and no sound card are needed and nothing is heard), with the answers where no
// output or no server can be opened.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <vector>

#include "platform/Logging.h"
#include "platform/SoundPlayer.h"
#include "tests/support/FakeLinux.h"

namespace sorvanto::platform {
namespace {

using namespace std::chrono_literals;

// Long enough for any loaded machine; a test that reaches it has failed.
constexpr auto kPatience = 20s;

// A stand-in for the sound library. It starts what it is asked to, notes whether a sound started
// before was still playing then, and ends a sound only when the test says so. It also hears the
// player say in the log that a sound waits for the one before it.
class SoundStage {
public:
    SoundStage() {
        logging::installSink({[](const char*, logging::Level) { return true; },
                              [this](const char*, logging::Level, std::string_view message) {
                                  if (message.find("waits for the sound before it to end") == std::string_view::npos)
                                      return;
                                  std::lock_guard lock(mutex_);
                                  ++waits;
                                  changed_.notify_all();
                              }});
    }
    ~SoundStage() { logging::installSink({}); }

    SoundPlayer::Output output() {
        SoundPlayer::Output output;
        output.open = [this]() -> SoundPlayer::Outcome {
            std::unique_lock lock(mutex_);
            opening = true;
            changed_.notify_all();
            if (!changed_.wait_for(lock, kPatience, [this] { return openable; })) openTimedOut = true;
            opening = false;
            return std::nullopt;
        };
        output.start = [this](const std::string& eventID, std::function<void()> ended) -> SoundPlayer::Outcome {
            std::lock_guard lock(mutex_);
            started.push_back(eventID);
            overlapped.push_back(playing > 0);
            ++playing;
            endings.push_back(std::move(ended));
            changed_.notify_all();
            return std::nullopt;
        };
        output.serverStatus = [] { return SoundPlayer::Outcome{}; };
        return output;
    }

    template <typename Condition>
    bool waitFor(Condition condition) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kPatience, condition);
    }

    // Ends the sound started `index`th, as the library reports it: from a thread of its own.
    void end(std::size_t index) {
        std::function<void()> ended;
        {
            std::lock_guard lock(mutex_);
            ASSERT_LT(index, endings.size());
            ended = std::move(endings[index]);
            --playing;
        }
        ended();
    }

    void letOpen() {
        std::lock_guard lock(mutex_);
        openable = true;
        changed_.notify_all();
    }

    // Read under waitFor or once the player has settled.
    std::vector<std::string> started;
    std::vector<bool> overlapped;
    int waits = 0;
    bool opening = false;
    bool openable = true;
    bool openTimedOut = false;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int playing = 0;
    std::vector<std::function<void()>> endings;
};

// Two sounds started back to back never overlap: the second starts once the first has ended,
// or, should the library never say that it ended, once the limit has passed.
TEST(SoundPlayer, TwoSoundsStartedBackToBackNeverOverlap) {
    SoundStage stage;
    const auto player = SoundPlayer::Player::over(stage.output(), 1h);
    EXPECT_FALSE(player.play(SoundPlayer::kFinished));
    EXPECT_FALSE(player.play(SoundPlayer::kTroubled));
    // Either the second sound started at once (the fault) or the player says it waits.
    std::size_t startedThen = 0;
    ASSERT_TRUE(stage.waitFor([&] {
        startedThen = stage.started.size();
        return startedThen == 2 || stage.waits > 0;
    }));
    ASSERT_EQ(startedThen, 1u) << "the second sound started while the first still played";
    stage.end(0);
    ASSERT_TRUE(stage.waitFor([&] { return stage.started.size() == 2; }));
    stage.end(1);
    ASSERT_TRUE(player.settle(kPatience));
    EXPECT_EQ(stage.started, (std::vector<std::string>{"complete", "dialog-warning"}));
    EXPECT_EQ(stage.overlapped, (std::vector<bool>{false, false}));
    EXPECT_FALSE(player.serverStatus());

    // A sound whose end is never reported holds the next back no longer than the limit.
    SoundStage silent;
    const auto bounded = SoundPlayer::Player::over(silent.output(), 1ms);
    bounded.play("first");
    bounded.play("second");
    ASSERT_TRUE(bounded.settle(kPatience));
    EXPECT_EQ(silent.started, (std::vector<std::string>{"first", "second"}));
}

// A play returns at once, whatever the output is doing (the caller is the interface thread);
// the sounds wait on the player's own thread, in order, up to a bound.
TEST(SoundPlayer, APlayNeverWaitsForTheOutput) {
    SoundStage stage;
    stage.openable = false;
    const auto player = SoundPlayer::Player::over(stage.output());
    EXPECT_FALSE(player.play("a"));
    ASSERT_TRUE(stage.waitFor([&] { return stage.opening; }));
    for (const char* event : {"b", "c", "d", "e"}) EXPECT_FALSE(player.play(event)) << event;
    const auto refused = player.play("f");
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->find("\"f\" was left out"), std::string::npos) << *refused;
    stage.letOpen();
    ASSERT_TRUE(stage.waitFor([&] { return stage.started.size() == 1; }));
    for (std::size_t at = 0; at < 4; ++at) {
        stage.end(at);
        ASSERT_TRUE(stage.waitFor([&] { return stage.started.size() == at + 2; }));
    }
    stage.end(4);
    ASSERT_TRUE(player.settle(kPatience));
    EXPECT_FALSE(stage.openTimedOut) << "a play waited for the output to open";
    EXPECT_EQ(stage.started, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
}

TEST(SoundPlayer, TheThemesEventsPlayThroughTheLibraryWithoutASoundServer) {
    testsupport::FakeLinux linux;
    const std::string config = linux.file(linux.system("/etc/asound-null.conf"), "pcm.!default { type null }\n");
    // Read when the library first opens the device; nothing in this binary opened one before.
    ::setenv("ALSA_CONFIG_PATH", config.c_str(), 1);

    const auto player = SoundPlayer::Player::withDrivers("alsa", "no-such-driver");
    for (const char* event : {SoundPlayer::kFinished, SoundPlayer::kTroubled}) {
        EXPECT_FALSE(player.play(event));
        ASSERT_TRUE(player.settle(kPatience));
        // A play that reached the output is the answer Settings gets, whatever the server probe says.
        const auto outcome = player.serverStatus();
        EXPECT_FALSE(outcome) << event << ": " << outcome.value_or("");
        std::cout << "played through the library: " << event << (outcome ? " (" + *outcome + ")" : "") << "\n";
    }
    EXPECT_EQ(SoundPlayer::settingsNote(player), "");

    // A sound the theme does not have is not played, and says why.
    EXPECT_FALSE(player.play("no-such-event-in-any-theme"));
    ASSERT_TRUE(player.settle(kPatience));
    const auto missing = player.serverStatus();
    ASSERT_TRUE(missing);
    EXPECT_NE(missing->find("no-such-event-in-any-theme"), std::string::npos) << *missing;
    ::unsetenv("ALSA_CONFIG_PATH");
}

TEST(SoundPlayer, WhereNoServerOrOutputAnswersSettingsSaysSo) {
    const std::string note = "No sound server answers on this computer, so no sound plays.";
    // Before any play: the library cannot open the server's output.
    const auto unplayed = SoundPlayer::Player::withDrivers("no-such-driver", "no-such-driver");
    const auto probed = unplayed.serverStatus();
    ASSERT_TRUE(probed);
    EXPECT_NE(probed->find("no sound server answers"), std::string::npos) << *probed;
    EXPECT_EQ(SoundPlayer::settingsNote(unplayed), note);
    // After a play the output refused: that play's answer.
    EXPECT_FALSE(unplayed.play(SoundPlayer::kFinished));
    ASSERT_TRUE(unplayed.settle(kPatience));
    const auto refused = unplayed.serverStatus();
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->find("could not be opened"), std::string::npos) << *refused;
    EXPECT_EQ(SoundPlayer::settingsNote(unplayed), note);
}

TEST(SoundPlayer, TheSoundLibrarysOwnCacheIsKnownByName) {
    EXPECT_TRUE(SoundPlayer::isLibraryCache("event-sound-cache.tdb.0123abcd.x86_64-pc-linux-gnu"));
    for (const char* other : {"event-sound-cache", "my-event-sound-cache.tdb.x", "pip", "event-sound-cache.tdbx"})
        EXPECT_FALSE(SoundPlayer::isLibraryCache(other)) << other;
}

}  // namespace
}  // namespace sorvanto::platform
