#include "platform/SoundPlayer.h"

#include <canberra.h>

#include <chrono>
#include <condition_variable>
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
    // Never destroyed: libcanberra's output threads keep using the context (and this object,
    // through the finishing call) after they report that their sound ended, and destroying a
    // context reports its outputs a second time. The application makes one for the process.
    ~Context() = delete;
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    Outcome play(const std::string& eventID) {
        std::unique_lock lock(mutex_);
        if (const auto failed = openLocked()) return record(failed);
        // One sound at a time: the sound device's library is not safe to open from two output
        // threads at once, and a sound still playing when the next is due ends first.
        waitForPlaysLocked(lock, std::chrono::seconds(3));
        ca_proplist* properties = nullptr;
        int code = ::ca_proplist_create(&properties);
        if (code == CA_SUCCESS) code = ::ca_proplist_sets(properties, CA_PROP_EVENT_ID, eventID.c_str());
        if (code == CA_SUCCESS) code = ::ca_proplist_sets(properties, CA_PROP_EVENT_DESCRIPTION, eventID.c_str());
        if (code == CA_SUCCESS) {
            ++outstanding_;
            code = ::ca_context_play_full(context_, 0, properties, &Context::finished, this);
            // A play that did not start never calls back.
            if (code != CA_SUCCESS) --outstanding_;
        }
        if (properties != nullptr) ::ca_proplist_destroy(properties);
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
    void waitForPlaysLocked(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds limit) {
        if (!ended_.wait_for(lock, limit, [this] { return outstanding_ == 0; })) {
            logging::warning(logging::platform, "sounds: a sound still plays after {} ms", limit.count());
        }
    }
    static void finished(ca_context*, std::uint32_t, int, void* self) {
        auto* context = static_cast<Context*>(self);
        {
            std::lock_guard lock(context->mutex_);
            // The library may report an output both as it ends and as the context goes.
            if (context->outstanding_ > 0) --context->outstanding_;
        }
        context->ended_.notify_all();
    }
    Outcome record(Outcome outcome) {
        played_ = outcome;
        return outcome;
    }

    std::mutex mutex_;
    std::condition_variable ended_;
    int outstanding_ = 0;  // sounds started whose end the library has not reported yet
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
    Context* context = new Context(playDriver, serverDriver);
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
