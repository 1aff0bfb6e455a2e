#include "platform/SoundPlayer.h"

#include <canberra.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/Localization.h"
#include "platform/Logging.h"

namespace sorvanto::platform::SoundPlayer {

namespace {

// Sounds waiting for the player's thread beyond this many are left out: they are event sounds,
// and a burst of them says nothing the first ones did not.
constexpr std::size_t kMostWaiting = 4;

std::string errorText(int code) {
    const char* text = ::ca_strerror(code);
    return text != nullptr ? std::string(text) : "error " + std::to_string(code);
}

// One libcanberra context, opened on first use and kept open while plays may still run. Never
// destroyed: libcanberra's output threads keep using the context (and this object, through the
// finishing call) after they report that their sound ended, and destroying a context reports its
// outputs a second time. The application makes one for the process.
class Canberra {
public:
    Canberra(std::string playDriver, std::string serverDriver)
        : playDriver_(std::move(playDriver)), serverDriver_(std::move(serverDriver)) {}
    ~Canberra() = delete;
    Canberra(const Canberra&) = delete;
    Canberra& operator=(const Canberra&) = delete;

    // Called by the player's thread only.
    Outcome open() {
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

    Outcome start(const std::string& eventID, std::function<void()> ended) {
        std::uint32_t id = 0;
        {
            std::lock_guard lock(mutex_);
            id = ++lastID_;
            ending_.emplace(id, std::move(ended));
        }
        ca_proplist* properties = nullptr;
        int code = ::ca_proplist_create(&properties);
        if (code == CA_SUCCESS) code = ::ca_proplist_sets(properties, CA_PROP_EVENT_ID, eventID.c_str());
        if (code == CA_SUCCESS) code = ::ca_proplist_sets(properties, CA_PROP_EVENT_DESCRIPTION, eventID.c_str());
        if (code == CA_SUCCESS) code = ::ca_context_play_full(context_, id, properties, &Canberra::finished, this);
        if (properties != nullptr) ::ca_proplist_destroy(properties);
        if (code == CA_SUCCESS) return std::nullopt;
        // A play that did not start never calls back.
        {
            std::lock_guard lock(mutex_);
            ending_.erase(id);
        }
        return "the sound \"" + eventID + "\" did not play: " + errorText(code);
    }

    Outcome serverStatus() const {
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
    static void finished(ca_context*, std::uint32_t id, int, void* self) {
        auto* output = static_cast<Canberra*>(self);
        std::function<void()> ended;
        {
            std::lock_guard lock(output->mutex_);
            // The library may report an output both as it ends and as the context goes.
            const auto found = output->ending_.find(id);
            if (found == output->ending_.end()) return;
            ended = std::move(found->second);
            output->ending_.erase(found);
        }
        ended();
    }

    std::string playDriver_;
    std::string serverDriver_;
    ca_context* context_ = nullptr;
    std::mutex mutex_;
    std::uint32_t lastID_ = 0;
    std::map<std::uint32_t, std::function<void()>> ending_;  // by play id, until the library reports the end
};

// The player: a queue of sounds that its own thread plays one at a time, so that no caller waits
// for the output to open or for the sound before to end. Never destroyed, as the output it plays
// on may call back at any time.
class Queue {
public:
    Queue(Output output, std::chrono::milliseconds overlapLimit)
        : output_(std::move(output)), overlapLimit_(overlapLimit) {}
    ~Queue() = delete;
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    Outcome play(const std::string& eventID) {
        std::lock_guard lock(mutex_);
        if (waiting_.size() >= kMostWaiting)
            return "the sound \"" + eventID + "\" was left out: " + std::to_string(waiting_.size()) + " wait already";
        waiting_.push_back(eventID);
        if (!working_) {
            working_ = true;
            std::thread([this] { work(); }).detach();
        }
        return std::nullopt;
    }

    Outcome serverStatus() {
        {
            std::lock_guard lock(mutex_);
            if (played_) return *played_;
        }
        if (!output_.serverStatus) return "no sound output";
        return output_.serverStatus();
    }

    bool settle(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return idle_.wait_for(lock, limit, [this] { return !working_; });
    }

private:
    // The player's thread: one at a time (a new one starts only once the last has said it is
    // done), so the output is opened and started from one thread at any moment.
    void work() {
        for (;;) {
            std::string eventID;
            {
                std::lock_guard lock(mutex_);
                if (waiting_.empty()) {
                    working_ = false;
                    idle_.notify_all();
                    return;
                }
                eventID = std::move(waiting_.front());
                waiting_.pop_front();
            }
            const Outcome outcome = playNow(eventID);
            if (outcome) logging::info(logging::platform, "sounds: {}", *outcome);
            std::lock_guard lock(mutex_);
            played_ = outcome;
        }
    }

    Outcome playNow(const std::string& eventID) {
        if (const auto failed = output_.open ? output_.open() : Outcome{"no sound output"}) return failed;
        {
            std::unique_lock lock(endMutex_);
            // One sound at a time: the sound device's library is not safe to open from two output
            // threads at once, and a sound still playing when the next is due ends first.
            waitForPlaysLocked(lock, eventID);
            ++outstanding_;
        }
        const Outcome started = output_.start(eventID, [this] { ended(); });
        if (started) ended();
        return started;
    }

    void waitForPlaysLocked(std::unique_lock<std::mutex>& lock, const std::string& eventID) {
        if (outstanding_ == 0) return;
        logging::debug(logging::platform, "sounds: \"{}\" waits for the sound before it to end", eventID);
        if (!ended_.wait_for(lock, overlapLimit_, [this] { return outstanding_ == 0; })) {
            logging::warning(logging::platform, "sounds: a sound still plays after {} ms", overlapLimit_.count());
        }
    }

    void ended() {
        {
            std::lock_guard lock(endMutex_);
            if (outstanding_ > 0) --outstanding_;
        }
        ended_.notify_all();
    }

    const Output output_;
    const std::chrono::milliseconds overlapLimit_;

    std::mutex mutex_;  // the waiting sounds, the thread's state, the last outcome
    std::condition_variable idle_;
    std::deque<std::string> waiting_;
    bool working_ = false;
    std::optional<Outcome> played_;  // the last play's outcome, once there was one

    std::mutex endMutex_;  // the sounds started whose end was not reported yet
    std::condition_variable ended_;
    int outstanding_ = 0;
};

std::mutex installedMutex;
std::optional<Player>& installedSlot() {
    static std::optional<Player> player;
    return player;
}

}  // namespace

Player Player::over(Output output, std::chrono::milliseconds overlapLimit) {
    Queue* queue = new Queue(std::move(output), overlapLimit);
    Player player;
    player.play = [queue](const std::string& eventID) { return queue->play(eventID); };
    player.serverStatus = [queue] { return queue->serverStatus(); };
    player.settle = [queue](std::chrono::milliseconds limit) { return queue->settle(limit); };
    return player;
}

Player Player::withDrivers(const std::string& playDriver, const std::string& serverDriver) {
    Canberra* library = new Canberra(playDriver, serverDriver);
    Output output;
    output.open = [library] { return library->open(); };
    output.start = [library](const std::string& eventID, std::function<void()> ended) {
        return library->start(eventID, std::move(ended));
    };
    output.serverStatus = [library] { return library->serverStatus(); };
    return over(std::move(output));
}

Player Player::live() {
    // One player for the process: a sound still playing is not cut short by the next.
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
