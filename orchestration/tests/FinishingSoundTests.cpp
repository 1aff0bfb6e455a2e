// The finishing sound of a run reaches the process's sound player when no other was installed
// with the services, and a sound that cannot play is silence.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orchestration/OrchestrationServices.h"
#include "platform/SoundPlayer.h"

namespace sorvanto {
namespace {

struct PlayerScope {
    explicit PlayerScope(platform::SoundPlayer::Player player) { platform::SoundPlayer::install(std::move(player)); }
    ~PlayerScope() { platform::SoundPlayer::install(std::nullopt); }
};

TEST(FinishingSound, ServicesWithoutASoundOfTheirOwnPlayThroughTheProcesssPlayer) {
    for (const bool answers : {true, false}) {
        SCOPED_TRACE(answers ? "the output plays" : "no output answers");
        std::vector<std::string> played;
        platform::SoundPlayer::Player player;
        player.play = [&](const std::string& eventID) -> platform::SoundPlayer::Outcome {
            played.push_back(eventID);
            if (answers) return std::nullopt;
            return "no sound server answers";
        };
        const PlayerScope scope(player);
        const auto services = OrchestrationServices{}.completed();
        services.playSound(platform::SoundPlayer::kFinished);
        services.playSound(platform::SoundPlayer::kTroubled);
        EXPECT_EQ(played, (std::vector<std::string>{"complete", "dialog-warning"}));
    }
}

}  // namespace
}  // namespace sorvanto
