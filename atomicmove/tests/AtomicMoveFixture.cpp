#include "atomicmove/tests/AtomicMoveFixture.h"

#include "atomicmove/BuildConfig.h"
#include "atomicmove/Tool.h"
#include "platform/FileFlags.h"
#include "platform/Uuid.h"
#include "platform/codesign/Digest.h"
#include "platform/codesign/TrustSettings.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TestSigner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace sorvanto::AtomicMove::testsupport {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

std::map<uid_t, std::string>& accounts() {
    static std::map<uid_t, std::string> map;
    return map;
}

void writeAccounts() {
    std::string text;
    for (const auto& [uid, home] : accounts())
        text += "user" + std::to_string(uid) + ":x:" + std::to_string(uid) + ":" + std::to_string(uid) + "::" + home +
                ":/bin/sh\n";
    WriteFile(TestRoot() + "/accounts", text, 0644, 0);
}

std::string readAll(int fd) {
    std::string out;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    return out;
}

Json parseLine(const std::string& line) {
    Json body = Json::parse(line, nullptr, false);
    return body.is_discarded() ? Json() : body;
}

}  // namespace

std::string TestRoot() { return ATOMICMOVE_TEST_ROOT; }
std::string StorePath() { return BuildConfig::RootStorePath(); }

void MakeDirectory(const std::string& path, mode_t mode, uid_t owner) {
    std::error_code error;
    fs::create_directories(fs::path(path).parent_path(), error);
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) fail("mkdir " + path);
    Chown(path, owner);  // before the mode: a change of owner clears set-ID bits
    Chmod(path, mode);
}

void WriteFile(const std::string& path, std::string_view content, mode_t mode, uid_t owner) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) fail("open " + path);
    std::size_t done = 0;
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n <= 0) {
            ::close(fd);
            fail("write " + path);
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    Chown(path, owner);
    Chmod(path, mode);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void Chown(const std::string& path, uid_t owner) {
    if (::lchown(path.c_str(), owner, owner) != 0) fail("chown " + path);
}

void Chmod(const std::string& path, mode_t mode) {
    if (::chmod(path.c_str(), mode) != 0) fail("chmod " + path);
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

struct stat LStat(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) fail("lstat " + path);
    return st;
}

void RemoveTree(const std::string& path) {
    std::error_code error;
    if (!fs::exists(fs::symlink_status(path, error))) return;
    for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_symlink(error)) continue;
        int fd = ::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            FileFlags::write(fd, 0);
            ::close(fd);
        }
    }
    fs::remove_all(path, error);
}

std::string Home::quarantineRoot() const { return path + "/.local/share/sorvanto/Threat Quarantine"; }
std::string Home::recordFolder() const { return quarantineRoot() + "/" + record; }
std::string Home::payloadPath(const std::string& payload) const { return recordFolder() + "/" + payload + ".payload"; }

std::string NewUuid() { return platform::Uuid::make(); }

Home MakeHome(uid_t uid, bool quarantine) {
    static int counter = 0;
    Home home;
    home.uid = uid;
    home.path = TestRoot() + "/homes/h" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
    home.record = NewUuid();
    MakeDirectory(TestRoot() + "/homes", 0755, 0);
    MakeDirectory(home.path, 0755, uid);
    if (quarantine) {
        MakeDirectory(home.path + "/.local", 0755, uid);
        MakeDirectory(home.path + "/.local/share", 0755, uid);
        MakeDirectory(home.path + "/.local/share/sorvanto", 0755, uid);
        MakeDirectory(home.quarantineRoot(), 0700, uid);
        MakeDirectory(home.recordFolder(), 0700, uid);
        MakeDirectory(home.path + "/Documents", 0755, uid);
    }
    RegisterAccount(uid, home.path);
    return home;
}

void RegisterAccount(uid_t uid, const std::string& home) {
    accounts()[uid] = home;
    writeAccounts();
}

Json MakeRequest(const Home& home, const std::string& source, const std::string& destination,
                 std::string_view direction) {
    return Json{{"version", 1},
                {"uid", home.uid},
                {"home", home.path},
                {"source", source},
                {"destination", destination},
                {"direction", std::string(direction)}};
}

Json Scenario::quarantine() const { return MakeRequest(home, original, quarantined, "quarantine"); }
Json Scenario::restore() const { return MakeRequest(home, quarantined, original, "restore"); }

std::string StoreFolder(const Scenario& s) {
    return StorePath() + "/" + std::to_string(s.home.uid) + "/" + s.home.record + "/" + s.payload;
}

Scenario MakeScenario(uid_t owner, bool folder, const std::string& name) {
    Scenario scenario;
    scenario.home = MakeHome();
    scenario.payload = NewUuid();
    scenario.original = scenario.home.path + "/Documents/" + name;
    scenario.quarantined = scenario.home.payloadPath(scenario.payload);
    if (folder) {
        MakeDirectory(scenario.original, 0755, owner);
        WriteFile(scenario.original + "/inner", "inner content", 0644, owner);
        MakeDirectory(scenario.original + "/sub", 0755, owner);
        WriteFile(scenario.original + "/sub/deep", "deep content", 0644, owner);
    } else {
        WriteFile(scenario.original, "content", 0644, owner);
    }
    return scenario;
}

Outcome SnapshotThenMove(const Json& request, const RunOptions& options) {
    Outcome snapshot = options.asUser ? RunAsUser("--snapshot", request) : RunHere("--snapshot", request);
    if (snapshot.status != 0) return snapshot;
    Json move = request;
    move["expected"] = ExpectedFrom(snapshot);
    if (options.edit) options.edit(move);
    std::optional<TestPoints> points;
    if (options.during) points.emplace(options.during);
    return options.asUser ? RunAsUser("--move", move) : RunHere("--move", move);
}

Outcome FromReply(const Reply& reply) {
    Outcome outcome;
    outcome.status = reply.status;
    outcome.toStandardError = reply.toStandardError;
    outcome.line = ReplyLine(reply);
    outcome.body = parseLine(outcome.line);
    return outcome;
}

Outcome RunHere(const std::vector<std::string>& arguments) { return FromReply(Run(arguments)); }

Outcome RunHere(std::string_view mode, const Json& request) { return RunHere({std::string(mode), request.dump()}); }

Outcome RunAsUser(const std::vector<std::string>& arguments) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) fail("pipe");
    // The child writes "1" or "0" (the stream) followed by the reply line.
    int status = sorvanto::testsupport::runUnprivileged([&]() {
        ::close(fds[0]);
        Reply reply = Run(arguments);
        std::string text = (reply.toStandardError ? "1" : "0") + ReplyLine(reply);
        std::size_t done = 0;
        while (done < text.size()) {
            ssize_t n = ::write(fds[1], text.data() + done, text.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        return reply.status;
    });
    ::close(fds[1]);
    std::string text = readAll(fds[0]);
    ::close(fds[0]);
    Outcome outcome;
    outcome.status = status;
    if (!text.empty()) {
        outcome.toStandardError = text[0] == '1';
        outcome.line = text.substr(1);
        outcome.body = parseLine(outcome.line);
    }
    return outcome;
}

Outcome RunAsUser(std::string_view mode, const Json& request) { return RunAsUser({std::string(mode), request.dump()}); }

Outcome RunProcess(const std::string& executable, const std::vector<std::string>& arguments, bool unprivileged) {
    std::vector<std::string> argv;
    if (unprivileged) {
        argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    }
    // The user runs a copy: it may not reach the build folder (a clone in a private folder).
    argv.push_back(unprivileged ? sorvanto::testsupport::sharedReadableCopy(executable) : executable);
    argv.insert(argv.end(), arguments.begin(), arguments.end());

    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) fail("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) {
        ::close(out[0]);
        ::close(err[0]);
        errno = rc;
        fail("spawn " + executable);
    }
    // Replies are one short line each, far below a pipe's capacity: reading one stream after
    // the other cannot block the child.
    std::string standardOutput = readAll(out[0]);
    std::string standardError = readAll(err[0]);
    ::close(out[0]);
    ::close(err[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    Outcome outcome;
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.toStandardError = !standardError.empty();
    outcome.line = standardError.empty() ? standardOutput : standardError;
    // A reply goes to exactly one stream.
    if (!standardError.empty() && !standardOutput.empty()) outcome.line = standardOutput + "|" + standardError;
    outcome.body = parseLine(outcome.line);
    return outcome;
}

std::string TestBuildTool() { return ATOMICMOVE_TEST_TOOL; }
std::string ShippedTool() { return ATOMICMOVE_SHIPPED_TOOL; }

Json ExpectedFrom(const Outcome& snapshot) {
    Json expected = Json::object();
    for (std::string_view key : SnapshotKeys) expected[std::string(key)] = snapshot.body.at(std::string(key));
    return expected;
}

namespace {

const sorvanto::testsupport::TestCertificateAuthority& authority() {
    static const sorvanto::testsupport::TestCertificateAuthority ca;
    return ca;
}

const sorvanto::testsupport::SigningIdentity& developer() {
    static const auto identity = authority().developerID("Example Maker Ltd", "ABCDE12345");
    return identity;
}

}  // namespace

struct SignedFixtures::State {
    platform::codesign::ScopedTrustSettings trust{platform::codesign::TrustSettings{{authority().rootFingerprint()}}};
};

SignedFixtures::SignedFixtures() : state_(std::make_unique<State>()) {}
SignedFixtures::~SignedFixtures() = default;

bool SignedFixtures::available() { return sorvanto::testsupport::TestSigner::toolsAvailable(); }

std::string SignedFixtures::makeApp(const std::string& folder) const {
    sorvanto::testsupport::SignedAppSpec spec;
    spec.name = "Owner";
    spec.identifier = "com.example.owner";
    spec.teamID = "ABCDE12345";
    spec.identity = developer();
    spec.resources["Resources/data.txt"] = "data";
    return sorvanto::testsupport::TestSigner::makeApp(folder, spec);
}

void SignedFixtures::makeHelper(const std::string& path, const std::string& marker) const {
    sorvanto::testsupport::BuildOptions build;
    build.marker = marker;
    sorvanto::testsupport::TestSigner::buildExecutable(path, build);
    sorvanto::testsupport::SignOptions sign;
    sign.identifier = "com.example.helper";
    sign.teamID = "ABCDE12345";
    sign.identity = developer();
    sorvanto::testsupport::TestSigner::sign(path, sign);
}

Json SignedFixtures::proof(const std::string& app, const std::string& helper) const {
    using platform::codesign::HashType;
    using sorvanto::testsupport::TestSigner;
    auto sha256 = [](const std::string& path) {
        return platform::codesign::toHex(platform::codesign::digestOf(HashType::sha256, TestSigner::readFile(path)));
    };
    return Json{{"appPath", app},
                {"appCodeDigest", platform::codesign::toHex(TestSigner::cdhash(app + "/Contents/MacOS/Owner"))},
                {"resourceEnvelopeDigest", sha256(app + "/Contents/_CodeSignature/CodeResources")},
                {"requirement",
                 "anchor apple generic and identifier \"com.example.helper\" and certificate "
                 "leaf[subject.OU] = \"ABCDE12345\""},
                {"installedDigest", sha256(helper)}};
}

namespace {
void dispatch(const char* point, int fd, void* context) { (*static_cast<TestPoints::Handler*>(context))(point, fd); }
}  // namespace

TestPoints::TestPoints(Handler handler) : handler_(std::move(handler)) {
    BuildConfig::SetTestPointHandler(dispatch, &handler_);
}

TestPoints::~TestPoints() { BuildConfig::SetTestPointHandler(nullptr, nullptr); }

TestPoints::Handler TestPoints::once(std::string point, std::function<void(int fd)> action) {
    auto done = std::make_shared<bool>(false);
    return [point = std::move(point), action = std::move(action), done](std::string_view reached, int fd) {
        if (*done || reached != point) return;
        *done = true;
        action(fd);
    };
}

ScopedTmpfs::ScopedTmpfs(const std::string& path) : path_(path) {
    mounted_ = ::mount("tmpfs", path.c_str(), "tmpfs", 0, "size=16m,mode=0755") == 0;
}

ScopedTmpfs::~ScopedTmpfs() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
}

ScopedBindMount::ScopedBindMount(const std::string& source, const std::string& target) {
    mounted_ = ::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
    if (!mounted_) return;
    // Held by descriptor: a run that moves the folder holding the mount takes the mount along,
    // and it is still found at its new place.
    root_ = ::open(target.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (root_ < 0) {
        const int saved = errno;
        ::umount2(target.c_str(), MNT_DETACH);
        mounted_ = false;
        errno = saved;
    }
}

ScopedBindMount::~ScopedBindMount() {
    if (!mounted_) return;
    ::umount2(("/proc/self/fd/" + std::to_string(root_)).c_str(), MNT_DETACH);
    ::close(root_);
}

bool InContinuousIntegration() {
    const char* ci = std::getenv("CI");
    return ci && *ci;
}

void ReplaceDescriptor(int fd, int replacement) {
    if (::dup3(replacement, fd, O_CLOEXEC) < 0) fail("dup3");
}

void ReplaceWithPipe(int fd) {
    int fds[2];
    if (::pipe(fds) != 0) fail("pipe");
    ReplaceDescriptor(fd, fds[0]);
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace sorvanto::AtomicMove::testsupport
