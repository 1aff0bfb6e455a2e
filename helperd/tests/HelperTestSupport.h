#pragma once
// Shared pieces of the helper daemon tests: files and trees in throw-away folders, mounts that
// undo themselves, and child processes (the daemon builds and the stand-in application) with
// their output read through pipes, never by sleeping.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace sorvanto::HelperDaemon::fixtures {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// The folder of the test builds (system tree, installation record, installed programs).
std::string testRoot();
// The test builds' system root: the Mac-shaped tree the policy roots lie in.
std::string systemRoot();

// A new folder in /tmp, owned by root, with `mode`.
std::string makeTemporaryFolder(const std::string& prefix, mode_t mode = 0755);
void makeDirectories(const std::string& path, mode_t mode = 0755);
void writeFile(const std::string& path, std::size_t bytes, char fill = 'x', mode_t mode = 0644);
std::string readFile(const std::string& path);
bool exists(const std::string& path);  // without following a final link
// The space the item takes, as the daemon counts it (512-byte blocks).
std::int64_t allocatedBytes(const std::string& path);
// Removes a tree (missing is fine), clearing locking flags first.
void removeTree(const std::string& path);
// Sets the immutable or append-only flag (FileFlags bits). False when the file system cannot.
bool setFlags(const std::string& path, std::uint32_t flags);
std::string sha256Of(const std::string& path);
// How many non-folder entries the tree holds, at any depth.
std::size_t countFiles(const std::string& path);

// A mount that is undone when it goes out of scope.
class Mount {
public:
    // Nothing, with the reason in `why`, when this machine does not allow it.
    static std::optional<Mount> tmpfs(const std::string& target, std::string& why);
    static std::optional<Mount> bind(const std::string& source, const std::string& target, std::string& why);
    Mount(Mount&& other) noexcept : target_(std::move(other.target_)) { other.target_.clear(); }
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;
    Mount& operator=(Mount&&) = delete;
    ~Mount();

private:
    explicit Mount(std::string target) : target_(std::move(target)) {}
    std::string target_;
};

// A started child process.
class Child {
public:
    struct Options {
        std::vector<std::string> environment;  // NAME=value, besides PATH
        int listeningSocket = -1;              // passed as the service manager passes one
        bool inputPipe = false;                // else standard input is /dev/null
        bool errorsAreJournal = false;         // JOURNAL_STREAM names the standard error pipe
    };

    static Child spawn(const std::vector<std::string>& argv, const Options& options);
    Child(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    Child& operator=(Child&&) = delete;
    ~Child();

    pid_t pid() const { return pid_; }
    // The next line of standard output; nothing at its end or at the deadline.
    std::optional<std::string> readLine(std::chrono::milliseconds limit = 30s);
    // Everything left on standard output.
    std::string readRest(std::chrono::milliseconds limit = 30s);
    // The standard error text, once the child has exited and its output ended.
    std::string errorText();
    void closeInput();
    // The exit status, -1 for a signal; nothing when it has not exited within `limit`.
    std::optional<int> waitExit(std::chrono::milliseconds limit = 30s);
    // Lines of standard error so far; waits for one that `matches`.
    std::optional<std::string> waitForErrorLine(const std::function<bool(const std::string&)>& matches,
                                                std::chrono::milliseconds limit = 30s);
    std::vector<std::string> errorLines();
    void terminate();

private:
    Child() = default;
    void readErrors();

    pid_t pid_ = -1;
    int pidfd_ = -1;
    int output_ = -1;
    int input_ = -1;
    int errors_ = -1;
    std::string outputBuffer_;
    bool reaped_ = false;
    int status_ = -1;
    struct ErrorLog {
        std::mutex lock;
        std::condition_variable changed;
        std::vector<std::string> lines;
        std::string partial;
        bool ended = false;
    };
    std::unique_ptr<ErrorLog> errorLog_;
    std::thread errorReader_;
};

// A listening socket of the daemon's kind, bound by the test as the socket unit binds it.
int bindListeningSocket(const std::string& path);

// How many connections wait in the queue of a listening Unix socket, not yet accepted (the
// kernel's socket diagnostics).
std::optional<std::size_t> queuedConnections(int listeningFD);

// A private message bus (dbus-daemon) at `socketPath` with a stand-in authorisation service
// on it (`program`, the tests' helperd_test_authority, in the given mode). Stops both when it
// goes out of scope.
class AuthorityService {
public:
    AuthorityService(std::string socketPath, std::string program, const std::string& mode);
    AuthorityService(const AuthorityService&) = delete;
    AuthorityService& operator=(const AuthorityService&) = delete;
    ~AuthorityService();

    std::string address() const { return "unix:path=" + socketPath_; }
    // Replaces the service by one in another mode (the bus stays).
    void setMode(const std::string& mode);
    // Stops the service; the bus stays, with nobody owning the service's name.
    void stop();
    // The next question the service was asked; nothing when none comes within `limit`.
    std::optional<Json> nextQuestion(std::chrono::milliseconds limit = 30s);

private:
    std::string socketPath_, program_;
    std::optional<Child> bus_;
    std::optional<Child> service_;
};

}  // namespace sorvanto::HelperDaemon::fixtures
