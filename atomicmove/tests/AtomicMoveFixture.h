#pragma once
// Shared fixtures of the atomic move tests: throw-away home folders for an unprivileged user
// inside the test build's own tree (on the same file system as its root recovery store),
// requests, and three ways to run the tool: in this process (as root), in a forked child that
// has dropped to the unprivileged user, and as a real process (the test build or the shipped
// binary, optionally started through setpriv).

#include "atomicmove/Reply.h"
#include "atomicmove/Request.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace sorvanto::AtomicMove::testsupport {

using Json = nlohmann::json;

inline constexpr uid_t kUser = 65534;  // the unprivileged user the tests drop to
inline constexpr uid_t kOtherUser = 4243;

// The folder the test build keeps its store and account list in.
std::string TestRoot();
std::string StorePath();  // the test build's root recovery store

// Creates a directory (parents included) owned by `owner` with `mode`.
void MakeDirectory(const std::string& path, mode_t mode = 0755, uid_t owner = 0);
void WriteFile(const std::string& path, std::string_view content, mode_t mode = 0644, uid_t owner = 0);
std::string ReadFile(const std::string& path);
void Chown(const std::string& path, uid_t owner);
void Chmod(const std::string& path, mode_t mode);
bool Exists(const std::string& path);  // without following a final link
struct stat LStat(const std::string& path);
// Removes a tree, clearing immutable flags first; missing is fine.
void RemoveTree(const std::string& path);

// A home folder of `uid` registered in the test build's account list, with the quarantine
// folders laid out as the application makes them.
struct Home {
    uid_t uid = kUser;
    std::string path;
    std::string record;  // the record UUID of this home's quarantine record folder

    std::string quarantineRoot() const;
    std::string recordFolder() const;
    // The quarantine payload path for a payload UUID.
    std::string payloadPath(const std::string& payload) const;
};

// A fresh home for `uid` (the account list then maps `uid` to it). With `quarantine` false
// only the home folder itself is made.
Home MakeHome(uid_t uid = kUser, bool quarantine = true);
// Maps another uid to a home in the account list.
void RegisterAccount(uid_t uid, const std::string& home);

std::string NewUuid();

// A request as the application writes it.
Json MakeRequest(const Home& home, const std::string& source, const std::string& destination,
                 std::string_view direction);

// One payload of a home: its original path in Documents and its quarantine payload path.
struct Scenario {
    Home home;
    std::string payload;      // the payload UUID
    std::string original;     // home/Documents/<name>
    std::string quarantined;  // the quarantine payload path

    Json quarantine() const;  // original -> quarantine
    Json restore() const;     // quarantine -> original
};

// A home with a payload at its original place: a file ("content", 0644) or a folder holding
// "inner" and "sub/deep", owned by `owner`.
Scenario MakeScenario(uid_t owner, bool folder = false, const std::string& name = "item");

// The folder of a scenario's payload in the root recovery store.
std::string StoreFolder(const Scenario& s);

struct Outcome {
    int status = -1;
    bool toStandardError = false;
    std::string line;  // exactly what was printed
    Json body;         // the line parsed, or null

    std::string code() const { return body.value("code", std::string()); }
    std::string message() const { return body.value("message", std::string()); }
    std::string statusWord() const { return body.value("status", std::string()); }
};

Outcome FromReply(const Reply& reply);

struct RunOptions {
    bool asUser = false;                                         // drop to uid 65534 for the run
    std::function<void(Json& request)> edit;                     // applied to the move request
    std::function<void(std::string_view point, int fd)> during;  // test points of the move run
};

// "--snapshot" with `request`, then "--move" with its snapshot as "expected". Returns the
// snapshot's outcome when it failed, else the move's.
Outcome SnapshotThenMove(const Json& request, const RunOptions& options = {});

// Runs the tool logic in this process, as root.
Outcome RunHere(const std::vector<std::string>& arguments);
Outcome RunHere(std::string_view mode, const Json& request);
// Runs the tool logic in a forked child that has dropped to uid/gid 65534.
Outcome RunAsUser(const std::vector<std::string>& arguments);
Outcome RunAsUser(std::string_view mode, const Json& request);

// Runs a real executable: `unprivileged` starts it through setpriv as uid/gid 65534.
Outcome RunProcess(const std::string& executable, const std::vector<std::string>& arguments, bool unprivileged = false);
std::string TestBuildTool();
std::string ShippedTool();

// The four snapshot values of a snapshot reply, as "expected".
Json ExpectedFrom(const Outcome& snapshot);

// Signed fixtures for ownership proofs: an application bundle and helper tools signed by a
// developer identity of a certificate authority made for this test run. The authority's root
// is accepted only while a SignedFixtures object lives (the trust setting is process-wide).
class SignedFixtures {
public:
    SignedFixtures();
    ~SignedFixtures();
    SignedFixtures(const SignedFixtures&) = delete;
    SignedFixtures& operator=(const SignedFixtures&) = delete;

    static bool available();  // the fixture tools are installed
    // Builds "<folder>/Owner.app" and returns its path.
    std::string makeApp(const std::string& folder) const;
    // Builds a helper tool at `path` signed as "com.example.helper"; `marker` varies its code.
    void makeHelper(const std::string& path, const std::string& marker = "first") const;
    // The ownership proof binding the helper at `helper` to the application at `app`.
    Json proof(const std::string& app, const std::string& helper) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Installs a handler for the test build's test points for the lifetime of the object.
class TestPoints {
public:
    using Handler = std::function<void(std::string_view point, int fd)>;
    explicit TestPoints(Handler handler);
    ~TestPoints();
    TestPoints(const TestPoints&) = delete;
    TestPoints& operator=(const TestPoints&) = delete;

    // Runs `action` the first time `point` is reached, then never again.
    static Handler once(std::string point, std::function<void(int fd)> action);

private:
    Handler handler_;
};

// A tmpfs mounted on `path` for the object's lifetime; mounted() is false when this machine
// does not allow it.
class ScopedTmpfs {
public:
    explicit ScopedTmpfs(const std::string& path);
    ~ScopedTmpfs();
    bool mounted() const { return mounted_; }
    ScopedTmpfs(const ScopedTmpfs&) = delete;
    ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;

private:
    std::string path_;
    bool mounted_ = false;
};

// `source` (a folder or a file) bound onto `target` for the object's lifetime: a second mount
// of the same file system, so it keeps the device number. mounted() is false when this machine
// does not allow it.
class ScopedBindMount {
public:
    ScopedBindMount(const std::string& source, const std::string& target);
    ~ScopedBindMount();
    bool mounted() const { return mounted_; }
    ScopedBindMount(const ScopedBindMount&) = delete;
    ScopedBindMount& operator=(const ScopedBindMount&) = delete;

private:
    int root_ = -1;  // the mount's root
    bool mounted_ = false;
};

// True under CI (the CI variable set and not empty). CI runs as root and may mount: a test that
// needs either reports a failure there instead of skipping.
bool InContinuousIntegration();

// Replaces the open file behind `fd` with `replacement` (dup2), so that the next call on the
// descriptor meets another kind of object.
void ReplaceDescriptor(int fd, int replacement);
// Replaces the open file behind `fd` with the read end of a fresh pipe: fsync on it fails
// (EINVAL), as a failed flush.
void ReplaceWithPipe(int fd);

}  // namespace sorvanto::AtomicMove::testsupport
