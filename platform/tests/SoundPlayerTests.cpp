// Event sounds through the real libcanberra: played on the sound device's null output (an ALSA
// configuration of this test's own that makes the default device a sink that discards, so no
// sound server and no sound card are needed and nothing is heard), and the answers where no
// output or no server can be opened.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <vector>

#include "platform/SoundPlayer.h"
#include "tests/support/FakeLinux.h"

namespace sorvanto::platform {
namespace {

TEST(SoundPlayer, TheThemesEventsPlayThroughTheLibraryWithoutASoundServer) {
    testsupport::FakeLinux linux;
    const std::string config = linux.file(linux.system("/etc/asound-null.conf"), "pcm.!default { type null }\n");
    // Read when the library first opens the device; nothing in this binary opened one before.
    ::setenv("ALSA_CONFIG_PATH", config.c_str(), 1);

    const auto player = SoundPlayer::Player::withDrivers("alsa", "no-such-driver");
    for (const char* event : {SoundPlayer::kFinished, SoundPlayer::kTroubled}) {
        const auto outcome = player.play(event);
        EXPECT_FALSE(outcome) << event << ": " << outcome.value_or("");
        std::cout << "played through the library: " << event << (outcome ? " (" + *outcome + ")" : "") << "\n";
    }
    // A play that reached the output is the answer Settings gets, whatever the server probe says.
    EXPECT_FALSE(player.serverStatus());
    EXPECT_EQ(SoundPlayer::settingsNote(player), "");

    // A sound the theme does not have is not played, and says why.
    const auto missing = player.play("no-such-event-in-any-theme");
    ASSERT_TRUE(missing);
    EXPECT_NE(missing->find("no-such-event-in-any-theme"), std::string::npos) << *missing;
    ::unsetenv("ALSA_CONFIG_PATH");
}

TEST(SoundPlayer, WhereNoServerOrOutputAnswersSettingsSaysSo) {
    const std::string note = "No sound server answers on this computer, so no sound plays.";
    // Before any play: the library cannot open the server's output.
    const auto unplayed = SoundPlayer::Player::withDrivers("no-such-driver", "no-such-driver");
    ASSERT_TRUE(unplayed.serverStatus());
    EXPECT_EQ(SoundPlayer::settingsNote(unplayed), note);
    // After a play the output refused: that play's answer.
    const auto refused = unplayed.play(SoundPlayer::kFinished);
    ASSERT_TRUE(refused);
    EXPECT_EQ(unplayed.serverStatus(), refused);
    EXPECT_EQ(SoundPlayer::settingsNote(unplayed), note);
}

}  // namespace
}  // namespace sorvanto::platform
