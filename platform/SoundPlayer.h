#pragma once
// Event sounds: the desktop's sound theme (the freedesktop sound theme by default, under
// $XDG_DATA_DIRS/sounds) played through libcanberra on the desktop's sound server, or on the
// sound device where the library reaches one directly. A sound is named by its event id
// ("complete", "dialog-warning").
//
// A play never waits: it hands the sound to the player's own thread and returns at once (the
// caller is the interface thread). That thread opens the output, waits for a sound still playing
// to end (one sound at a time, at most 3 s), then hands the sound to the library, which plays it
// in the background; why a sound did not play goes to the log. The context that played it stays
// open as long as its player lives.
//
// Whether a sound server answers is what Settings tells the user: the last play of the player
// says it when there was one; before any, the library is asked to open the desktop's sound
// server (its "pulse" output, which the desktop's server answers), and nothing is played.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace sorvanto::platform::SoundPlayer {

// The events this application plays at the end of a run.
inline constexpr const char* kFinished = "complete";
inline constexpr const char* kTroubled = "dialog-warning";

// Nothing when the sound was handed on; otherwise why not, for the log.
using Outcome = std::optional<std::string>;

// The sound library as a player uses it (libcanberra's, or a test's stand-in).
struct Output {
    // Makes the output ready to play: nothing when it is (opened once, later calls answer at
    // once); otherwise why it cannot be.
    std::function<Outcome()> open;
    // Starts the theme's sound for an event and returns without waiting for it to end; `ended`
    // is called once, from any thread, when that sound has ended. Not called when the start
    // failed.
    std::function<Outcome(const std::string& eventID, std::function<void()> ended)> start;
    // Nothing when a sound server answers, asked without playing anything.
    std::function<Outcome()> serverStatus;
};

struct Player {
    // Hands the theme's sound for an event id to the player: nothing when it was taken (whether
    // it played is for the log and serverStatus), otherwise why not.
    std::function<Outcome(const std::string& eventID)> play;
    // Nothing when a sound server answers (or the last play reached the sound output); otherwise
    // why no sound plays, for the log.
    std::function<Outcome()> serverStatus;
    // Waits up to `limit` until each sound handed on has been started or refused (not until it
    // has ended); false when that took longer.
    std::function<bool(std::chrono::milliseconds limit)> settle;

    // The library's own choice of output, asking the desktop's sound server when one runs.
    static Player live();
    // The library with a named output driver for plays ("alsa", "pulse"; empty: the library's
    // own order) and the driver whose opening says that a sound server answers.
    static Player withDrivers(const std::string& playDriver, const std::string& serverDriver);
    // A player over any output: a sound still playing `overlapLimit` after the next is due no
    // longer holds that one back.
    static Player over(Output output, std::chrono::milliseconds overlapLimit = std::chrono::seconds(3));
};

// Whether a file of the user's cache folder, by its name, is the sound library's own cache of
// the sounds it played ("event-sound-cache.tdb.<machine>.<architecture>"). The library writes it
// again at the next sound, this application's own included, so it is nothing to clean.
inline bool isLibraryCache(std::string_view name) { return name.starts_with("event-sound-cache.tdb."); }

// The player of the process: live() unless one was installed (tests); nothing installs live()
// again.
Player installed();
void install(std::optional<Player> player);

// The sentence Settings shows under the sound switch where no sound can play; empty otherwise.
std::string settingsNote(const Player& player);

}  // namespace sorvanto::platform::SoundPlayer
