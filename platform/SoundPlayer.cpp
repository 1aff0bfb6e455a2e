#include "platform/SoundPlayer.h"

#include <canberra.h>

#include <mutex>

#include "platform/Localization.h"
#include "platform/Logging.h"

namespace sorvanto::platform::SoundPlayer {

namespace {

std::string errorText(int code) {
    const char* text = ::ca_strerror(code);
    return text != nullptr ? std::string(text) : "error " + std::to_string(code);
}

// One libcanberra context, opened on first use and kept open while plays may still run.
class Context {
public:
    Context(std::string playDriver, std::string serverDriver)
        : playDriver_(std::move(playDriver)), serverDriver_(std::move(serverDriver)) {}
    ~Context() {
        if (context_ != nullptr) ::ca_context_destroy(context_);
    }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    Outcome play(const std::string& eventID) {
        std::lock_guard lock(mutex_);
        if (const auto failed = openLocked()) return record(failed);
        const int code = ::ca_context_play(context_, 0, CA_PROP_EVENT_ID, eventID.c_str(), CA_PROP_EVENT_DESCRIPTION,
                                           eventID.c_str(), nullptr);
        return record(code == CA_SUCCESS ? Outcome{}
                                         : Outcome{"the sound \"" + eventID + "\" did not play: " + errorText(code)});
    }

    Outcome serverStatus() {
        {
            std::lock_guard lock(mutex_);
            if (played_) return *played_;
        }
        // Opening the server's output connects to it and plays nothing.
        ca_context* probe = nullptr;
        int code = ::ca_context_create(&probe);
        if (code == CA_SUCCESS && !serverDriver_.empty()) code = ::ca_context_set_driver(probe, serverDriver_.c_str());
        if (code == CA_SUCCESS) code = ::ca_context_open(probe);
        if (probe != nullptr) ::ca_context_destroy(probe);
        if (code == CA_SUCCESS) return std::nullopt;
        return "no sound server answers: " + errorText(code);
    }

private:
    Outcome openLocked() {
        if (context_ != nullptr) return std::nullopt;
        ca_context* made = nullptr;
        int code = ::ca_context_create(&made);
        if (code == CA_SUCCESS && !playDriver_.empty()) code = ::ca_context_set_driver(made, playDriver_.c_str());
        if (code == CA_SUCCESS) {
            code = ::ca_context_change_props(made, CA_PROP_APPLICATION_NAME, "Sorvanto", CA_PROP_APPLICATION_ID,
                                             "com.quendrel.Sorvanto", nullptr);
        }
        if (code == CA_SUCCESS) code = ::ca_context_open(made);
        if (code != CA_SUCCESS) {
            if (made != nullptr) ::ca_context_destroy(made);
            return "the sound output could not be opened: " + errorText(code);
        }
        context_ = made;
        return std::nullopt;
    }
    Outcome record(Outcome outcome) {
        played_ = outcome;
        return outcome;
    }

    std::mutex mutex_;
    std::string playDriver_;
    std::string serverDriver_;
    ca_context* context_ = nullptr;
    std::optional<Outcome> played_;  // the last play's outcome, once there was one
};

std::mutex installedMutex;
std::optional<Player>& installedSlot() {
    static std::optional<Player> player;
    return player;
}

}  // namespace

Player Player::withDrivers(const std::string& playDriver, const std::string& serverDriver) {
    auto context = std::make_shared<Context>(playDriver, serverDriver);
    Player player;
    player.play = [context](const std::string& eventID) { return context->play(eventID); };
    player.serverStatus = [context] { return context->serverStatus(); };
    return player;
}

Player Player::live() {
    // One context for the process: a sound still playing is not cut short by the next.
    static const Player player = withDrivers("", "pulse");
    return player;
}

Player installed() {
    std::lock_guard lock(installedMutex);
    if (!installedSlot()) return Player::live();
    return *installedSlot();
}

void install(std::optional<Player> player) {
    std::lock_guard lock(installedMutex);
    installedSlot() = std::move(player);
}

std::string settingsNote(const Player& player) {
    const auto status = player.serverStatus ? player.serverStatus() : Outcome{"no sound player"};
    if (!status) return {};
    logging::info(logging::platform, "sounds: {}", *status);
    return tr("No sound server answers on this computer, so no sound plays.");
}

}  // namespace sorvanto::platform::SoundPlayer
