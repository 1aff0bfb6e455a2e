#pragma once
// Event sounds: the desktop's sound theme (the freedesktop sound theme by default, under
// $XDG_DATA_DIRS/sounds) played through libcanberra on the desktop's sound server, or on the
// sound device where the library reaches one directly. A sound is named by its event id
// ("complete", "dialog-warning"); a play is handed to the library and returns at once, while the
// library plays it in the background, so the context that played it stays open as long as its
// player lives.
//
// Whether a sound server answers is what Settings tells the user: the last play of the player
// says it when there was one; before any, the library is asked to open the desktop's sound
// server (its "pulse" output, which the desktop's server answers), and nothing is played.

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace sorvanto::platform::SoundPlayer {

// The events this application plays at the end of a run.
inline constexpr const char* kFinished = "complete";
inline constexpr const char* kTroubled = "dialog-warning";

// Nothing when the sound was handed to the sound output; otherwise why not, for the log.
using Outcome = std::optional<std::string>;

struct Player {
    // Plays the theme's sound for an event id.
    std::function<Outcome(const std::string& eventID)> play;
    // Nothing when a sound server answers (or the last play reached the sound output); otherwise
    // why no sound plays, for the log.
    std::function<Outcome()> serverStatus;

    // The library's own choice of output, asking the desktop's sound server when one runs.
    static Player live();
    // The library with a named output driver for plays ("alsa", "pulse"; empty: the library's
    // own order) and the driver whose opening says that a sound server answers.
    static Player withDrivers(const std::string& playDriver, const std::string& serverDriver);
};

// The player of the process: live() unless one was installed (tests); nothing installs live()
// again.
Player installed();
void install(std::optional<Player> player);

// The sentence Settings shows under the sound switch where no sound can play; empty otherwise.
std::string settingsNote(const Player& player);

}  // namespace sorvanto::platform::SoundPlayer
