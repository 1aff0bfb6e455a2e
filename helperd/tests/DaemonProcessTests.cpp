// The real daemon binaries as processes, as root: a test build whose system root and
// installation record lie in the build tree, on a temporary socket handed over the way the
// service manager hands it (or bound by the daemon itself with --listen). The stand-in
// application, installed into the test tree and recorded by its digest, talks to it through
// the application's own helper client; a stand-in authorisation service on the test builds'
// private bus decides about its user.

#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <set>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <plist/plist.h>

#include "helperd/PeerProcess.h"
#include "helperd/tests/HelperTestSupport.h"
#include "platform/CodeIdentity.h"
#include "platform/FileFlags.h"
#include "tests/support/Subprocess.h"

using namespace sorvanto;
using namespace sorvanto::HelperDaemon::fixtures;
namespace fs = std::filesystem;

namespace {

constexpr const char* kNotRoot = "SorvantoHelper must be started by launchd as root";
const std::vector<std::string> kAsUser = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};

Json rejected(const char* rejection) { return Json{{"failure", "rejected"}, {"rejection", rejection}}; }
const Json kUnavailable = Json{{"failure", "unavailable"}};

// Copies a program into place without ever writing into a file a process may be running.
void install(const std::string& from, const std::string& to, mode_t mode = 0755) {
    const std::string staged = to + ".new";
    fs::copy_file(from, staged, fs::copy_options::overwrite_existing);
    ::chmod(staged.c_str(), mode);
    fs::rename(staged, to);
}

class Daemon : public testing::Test {
protected:
    static void TearDownTestSuite() {
        // Only the test's own tree: the folder above it belongs to the test runs, whose private
        // roots are mounted on it (tests/support/with-private-test-root).
        removeTree(testRoot());
    }

    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the daemon runs only as root; CI runs the tests as root";
        makeDirectories(testRoot());
        ASSERT_TRUE(platform::CodeIdentity::isTrustedPath(testRoot()))
            << testRoot() << " must be owned by root and writable by nobody else up to \"/\": the test builds "
            << "record their programs there";
        removeTree(systemRoot());
        for (const char* folder : {"/System/Library/Caches/com.apple.coresymbolicationd", "/Library/Caches",
                                   "/Library/Logs/DiagnosticReports", "/private/var/log/cups"}) {
            makeDirectories(systemRoot() + folder);
        }
        bin = testRoot() + "/bin";
        makeDirectories(bin);
        application = bin + "/Sorvanto";
        daemon = bin + "/SorvantoHelper";
        idleDaemon = bin + "/SorvantoHelperIdle";
        limitsDaemon = bin + "/SorvantoHelperLimits";
        install(HELPERD_CLIENT, application);
        install(HELPERD_DAEMON, daemon);
        install(HELPERD_IDLE_DAEMON, idleDaemon);
        install(HELPERD_LIMITS_DAEMON, limitsDaemon);
        writeRecord(application, sha256Of(application));
        authority.emplace(HELPERD_AUTHORITY_SOCKET, HELPERD_AUTHORITY, "allow");
        socketFolder = makeTemporaryFolder("helperd-socket", 0755);
        socket = socketFolder + "/helper.sock";
        scratch = makeTemporaryFolder("helperd-outside");
    }

    void TearDown() override {
        running.reset();
        authority.reset();
        if (listeningFD >= 0) ::close(listeningFD);
        if (!socketFolder.empty()) removeTree(socketFolder);
        if (!scratch.empty()) removeTree(scratch);
    }

    // The record names `app` as the application; the daemon in use is the one trusted by the client.
    void writeRecord(const std::string& app, const std::string& digest, const std::string& helper = "") {
        const std::string daemonPath = helper.empty() ? daemon : helper;
        const Json record = {{"Sorvanto", {{"path", app}, {"sha256", digest}}},
                             {"SorvantoHelper", {{"path", daemonPath}, {"sha256", sha256Of(daemonPath)}}}};
        makeDirectories(testRoot() + "/identity");
        const std::string path = testRoot() + "/identity/code-identity.json";
        std::ofstream(path + ".new") << record.dump();
        ::chmod((path + ".new").c_str(), 0644);
        fs::rename(path + ".new", path);
    }

    // The test socket, bound and listening as the service manager binds it; clients may
    // connect before a daemon takes it.
    int listening() {
        if (listeningFD < 0) listeningFD = bindListeningSocket(socket);
        return listeningFD;
    }
    // Starts `program` on the test socket, handed over as the service manager would.
    Child& startActivated(const std::string& program) {
        running.emplace(Child::spawn({program}, Child::Options{{}, listening(), false}));
        return *running;
    }
    Child& start() {
        if (daemon != bin + "/SorvantoHelper") writeRecord(application, sha256Of(application));
        return startActivated(daemon);
    }

    // Starts `program` standalone with --listen and waits until it says it is ready.
    Child& startListening(const std::string& program) {
        const std::string notify = socketFolder + "/notify.sock";
        const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, notify.c_str());
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        running.emplace(
            Child::spawn({program, "--listen", socket}, Child::Options{{"NOTIFY_SOCKET=" + notify}, -1, false}));
        pollfd p{fd, POLLIN, 0};
        char buffer[256] = {};
        if (::poll(&p, 1, 30'000) == 1) ::recv(fd, buffer, sizeof buffer - 1, 0);
        ::close(fd);
        EXPECT_NE(std::string(buffer).find("READY=1"), std::string::npos) << "the daemon never said it was ready";
        return *running;
    }

    // Runs the stand-in application (from `program`, by default the installed one) and parses
    // the line it prints.
    Json client(const std::vector<std::string>& arguments, bool asUser = true, std::string program = "") {
        std::vector<std::string> argv = asUser ? kAsUser : std::vector<std::string>{};
        argv.push_back(program.empty() ? application : program);
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        auto child = Child::spawn(argv, {});
        const auto line = child.readLine();
        EXPECT_EQ(child.waitExit(), 0);
        return line ? Json::parse(*line, nullptr, false) : Json();
    }
    Json version() { return client({"version", socket}); }
    Json measure(const std::string& path) { return client({"measure", socket, path}); }
    Json remove(const std::string& path) { return client({"remove", socket, path}); }

    // The daemon's log lines (its standard error) that carry `text`, once the line ending with
    // `last` has arrived: the daemon logs before it replies, but the lines reach this process
    // through a pipe on their own schedule.
    std::vector<std::string> logged(const std::string& text, const std::string& last) {
        const auto arrived = running->waitForErrorLine([&](const std::string& line) {
            return line.size() >= last.size() && line.compare(line.size() - last.size(), last.size(), last) == 0;
        });
        EXPECT_TRUE(arrived) << "never logged: " << last;
        std::vector<std::string> lines;
        for (const auto& line : running->errorLines()) {
            if (line.find(text) != std::string::npos) lines.push_back(line);
        }
        return lines;
    }
    std::vector<std::string> logged(const std::string& text) { return logged(text, text); }

    // Everything the daemon logged up to now: a refusal asked for last marks the end.
    std::vector<std::string> loggedSoFar(const std::string& text) {
        const std::string marker = systemRoot() + "/end-of-log-" + std::to_string(++markers);
        EXPECT_EQ(measure(marker), rejected("missing"));
        return logged(text, "Refused to measure " + marker + ": missing");
    }

    std::string cache(const std::string& name) const { return systemRoot() + "/Library/Caches/" + name; }

    // A connection of this process (root, but not the application) to the test socket.
    int connectRaw() {
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socket.c_str());
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        return fd;
    }
    // The daemon closes `fd` without a reply.
    static bool closedWithoutReply(int fd) {
        pollfd p{fd, POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, 30'000), 1);
        char buffer[256];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        ::close(fd);
        return n <= 0;
    }

    std::string bin, application, daemon, idleDaemon, limitsDaemon, socketFolder, socket, scratch;
    std::optional<AuthorityService> authority;
    std::optional<Child> running;
    int listeningFD = -1;
    int markers = 0;
};

TEST_F(Daemon, AnswersVersionOneToTheApplication) {
    start();
    // As an ordinary user, as the application runs.
    EXPECT_EQ(version(), (Json{{"version", 1}}));
}

TEST_F(Daemon, BothSidesCheckEachOthersIdentityOnASocketTheDaemonBound) {
    // Run as root, the client also checks the daemon by its recorded identity. That needs the
    // daemon's own pid behind the socket: on a socket the service manager bound, the kernel
    // names the service manager instead.
    startListening(daemon);
    EXPECT_EQ(client({"version", socket}, false), (Json{{"version", 1}}));
}

TEST_F(Daemon, MeasuresAndRemovesACacheTreeWithLinksAndNestedFolders) {
    const std::string tree = cache("com.example.tree");
    makeDirectories(tree + "/nested/deeper");
    writeFile(tree + "/a", 20000);
    ASSERT_EQ(::link((tree + "/a").c_str(), (tree + "/hard").c_str()), 0);
    writeFile(tree + "/nested/c", 3000);
    writeFile(tree + "/nested/deeper/b", 7000);
    writeFile(scratch + "/precious", 9000);
    ASSERT_EQ(::symlink((scratch + "/precious").c_str(), (tree + "/link").c_str()), 0);
    ASSERT_EQ(::symlink(scratch.c_str(), (tree + "/nested/folder-link").c_str()), 0);
    std::int64_t bytes = 0;
    for (const char* name : {"/a", "/nested/c", "/nested/deeper/b", "/link", "/nested/folder-link"}) {
        bytes += allocatedBytes(tree + name);
    }
    start();

    EXPECT_EQ(measure(tree), (Json{{"bytes", bytes}, {"files", 5}}));
    EXPECT_EQ(remove(tree), (Json{{"freedBytes", bytes}, {"removedFiles", 6}, {"keptEntries", 0}}));
    EXPECT_TRUE(fs::is_empty(tree)) << "nested folders go, the cache folder itself stays";
    EXPECT_EQ(readFile(scratch + "/precious").size(), 9000u);
    EXPECT_EQ(logged("Removed 6 files (" + std::to_string(bytes) + " bytes, 0 kept) in " + tree).size(), 1u);
}

TEST_F(Daemon, RemovesSingleCacheAndLogFiles) {
    const std::string files[] = {cache("loose.cache"), systemRoot() + "/Library/Logs/DiagnosticReports/crash.ips",
                                 systemRoot() + "/private/var/log/cups/error_log.1",
                                 systemRoot() + "/private/var/log/system.log.3"};
    for (const auto& file : files) writeFile(file, 6000);
    start();
    for (const auto& file : files) {
        SCOPED_TRACE(file);
        const auto size = allocatedBytes(file);
        EXPECT_EQ(measure(file), (Json{{"bytes", size}, {"files", 1}}));
        EXPECT_EQ(remove(file), (Json{{"freedBytes", size}, {"removedFiles", 1}, {"keptEntries", 0}}));
        EXPECT_FALSE(exists(file));
    }
}

TEST_F(Daemon, KeepsOtherFileSystemsAndLockedEntries) {
    const std::string tree = cache("com.example.kept");
    makeDirectories(tree + "/mounted");
    makeDirectories(tree + "/locked-folder");
    writeFile(tree + "/locked-folder/inside", 4096);
    writeFile(tree + "/locked", 4096);
    writeFile(tree + "/plain", 4096);
    std::string why;
    auto mount = Mount::tmpfs(tree + "/mounted", why);
    if (!mount) GTEST_SKIP() << why;
    writeFile(tree + "/mounted/other-volume", 4096);
    if (!setFlags(tree + "/locked", FileFlags::kUserImmutable) ||
        !setFlags(tree + "/locked-folder", FileFlags::kUserImmutable)) {
        GTEST_SKIP() << "the file system of the build tree keeps no immutable flag";
    }
    const auto file = allocatedBytes(tree + "/plain");
    start();

    EXPECT_EQ(measure(tree), (Json{{"bytes", 2 * file}, {"files", 2}}));
    EXPECT_EQ(remove(tree), (Json{{"freedBytes", file}, {"removedFiles", 1}, {"keptEntries", 3}}));
    for (const char* kept : {"/mounted/other-volume", "/locked", "/locked-folder/inside"}) {
        EXPECT_TRUE(exists(tree + kept)) << kept;
    }
    EXPECT_FALSE(exists(tree + "/plain"));
}

TEST_F(Daemon, RefusesEveryPathOutsideThePolicy) {
    makeDirectories(cache("app/deeper"));
    makeDirectories(cache("com.apple.bird"));
    writeFile(cache("com.apple.bird/f"), 100);
    ASSERT_EQ(::symlink(cache("app").c_str(), cache("link").c_str()), 0);
    ASSERT_EQ(::mkfifo(cache("pipe").c_str(), 0644), 0);
    writeFile(systemRoot() + "/private/var/log/system.log", 100);
    writeFile(systemRoot() + "/private/var/log/weekly.out", 100);
    writeFile(scratch + "/elsewhere.log", 100);
    const bool locked = setFlags(systemRoot() + "/private/var/log/weekly.out", FileFlags::kUserImmutable);

    struct Case {
        std::string path;
        const char* rejection;
    };
    std::vector<Case> cases = {
        {cache("link"), "notCanonical"},
        {cache("app") + "/../app", "notCanonical"},
        {cache("gone"), "missing"},
        {cache("app/deeper"), "notAllowed"},
        {scratch + "/elsewhere.log", "notAllowed"},
        {cache("com.apple.bird"), "protectedCache"},
        {systemRoot() + "/private/var/log/system.log", "liveLog"},
        {cache("pipe"), "wrongType"},
        {systemRoot() + "/private/var/log/cups", "wrongType"},
    };
    if (locked) cases.push_back({systemRoot() + "/private/var/log/weekly.out", "restricted"});
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(measure(c.path), rejected(c.rejection));
        EXPECT_EQ(remove(c.path), rejected(c.rejection));
        EXPECT_EQ(logged(std::string("Refused to remove ") + c.path + ": " + c.rejection).size(), 1u);
        EXPECT_EQ(logged(std::string("Refused to measure ") + c.path + ": " + c.rejection).size(), 1u);
    }
    EXPECT_TRUE(exists(cache("com.apple.bird/f")));
    EXPECT_TRUE(exists(scratch + "/elsewhere.log"));
    EXPECT_TRUE(exists(systemRoot() + "/private/var/log/weekly.out"));
    if (!locked) GTEST_SKIP() << "the restricted case needs a file system with an immutable flag";
}

// A peer that is not the installed application is dropped before anything is read: the daemon
// closes a connection that never sent a byte, and a request sent anyway does nothing.
TEST_F(Daemon, RefusesAClientThatIsNotTheApplicationBeforeReadingAnything) {
    const std::string tree = cache("com.example.target");
    makeDirectories(tree);
    writeFile(tree + "/f", 100);
    start();

    // This test process (root, but not the application), silent.
    EXPECT_TRUE(closedWithoutReply(connectRaw()));
    // The same, sending a removal anyway.
    const int fd = connectRaw();
    const std::string request = R"({"call":"remove","path":")" + tree + R"("})";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    EXPECT_TRUE(closedWithoutReply(fd));

    // The application's program, but not where the record says it is installed.
    // (A copy of the build's program: the user may not reach the build folder.)
    EXPECT_EQ(client({"remove", socket, tree}, true, sorvanto::testsupport::sharedReadableCopy(HELPERD_CLIENT)),
              kUnavailable);
    // At its installed path, but with other content than was recorded.
    writeRecord(application, std::string(64, '0'));
    EXPECT_EQ(client({"remove", socket, tree}), kUnavailable);
    // Recorded, but in a folder that others may write to.
    const std::string open = testRoot() + "/writable";
    makeDirectories(open, 0777);
    install(HELPERD_CLIENT, open + "/Sorvanto");
    writeRecord(open + "/Sorvanto", sha256Of(open + "/Sorvanto"));
    EXPECT_EQ(client({"remove", socket, tree}, true, open + "/Sorvanto"), kUnavailable);
    removeTree(open);

    EXPECT_TRUE(exists(tree + "/f"));
    EXPECT_EQ(authority->nextQuestion(0ms), std::nullopt) << "their users were never asked about";
    // The installed application is served by the same daemon: nothing was logged for the
    // others, and its removal goes through.
    writeRecord(application, sha256Of(application));
    EXPECT_EQ(loggedSoFar("Refused").size(), 1u) << "only the marker's";
    EXPECT_TRUE(loggedSoFar("Removed").empty());
    EXPECT_EQ(remove(tree)["removedFiles"], 1);
}

TEST_F(Daemon, TheShippedBuildServesNoneButTheInstalledApplication) {
    startListening(HELPERD_SHIPPED_DAEMON);
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket.c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 30'000), 1);
    char buffer[256];
    EXPECT_LE(::recv(fd, buffer, sizeof buffer, 0), 0)
        << "no reply before a request, to a peer that is not the application";
    ::close(fd);
}

TEST_F(Daemon, StandaloneListensOnTheGivenSocketOnly) {
    startListening(daemon);
    struct stat info {};
    ASSERT_EQ(::lstat(socket.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(version(), (Json{{"version", 1}}));
}

TEST_F(Daemon, StandaloneNeverReplacesSomethingThatIsNotASocket) {
    writeFile(socket, 10);
    auto child = Child::spawn({daemon, "--listen", socket}, {});
    EXPECT_EQ(child.waitExit(), 1);
    EXPECT_NE(child.errorText().find("cannot listen"), std::string::npos);
    EXPECT_EQ(readFile(socket).size(), 10u);
}

TEST_F(Daemon, ANonRootStartExitsWithOneAndSaysSo) {
    // The shipped build runs from a copy: the user may not reach the build folder.
    for (const std::string& program : {daemon, sorvanto::testsupport::sharedReadableCopy(HELPERD_SHIPPED_DAEMON)}) {
        SCOPED_TRACE(program);
        std::vector<std::string> argv = kAsUser;
        argv.push_back(program);
        auto child = Child::spawn(argv, {});
        EXPECT_EQ(child.waitExit(), 1);
        const auto text = child.errorText();
        EXPECT_NE(text.find(kNotRoot), std::string::npos) << text;
        EXPECT_NE(text.find("com.quendrel.Sorvanto.Helper helper error: "), std::string::npos) << text;
    }
}

// The journal's socket is replaced, in a mount namespace of the daemon's own, by one of the
// test's: the message arrives with the subsystem and category as fields of their own.
TEST_F(Daemon, LogsToTheJournalWithSubsystemAndCategoryAsFields) {
    const std::string journal = socketFolder + "/journal";
    makeDirectories(journal);
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, (journal + "/socket").c_str());
    const mode_t mask = ::umask(0111);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::umask(mask);

    // The namespace gets a fresh /run holding only the test's journal socket, then runs the
    // rest of its arguments. ("$1" is the test's folder, passed as an argument, never pasted
    // into the script.)
    const std::vector<std::string> isolated = {"/usr/bin/unshare",
                                               "--mount",
                                               "--propagation",
                                               "private",
                                               "--",
                                               "/bin/sh",
                                               "-c",
                                               "mount -t tmpfs helperd-test /run && mkdir -p /run/systemd/journal && "
                                               "mount --bind \"$1\" /run/systemd/journal && shift && exec \"$@\"",
                                               "sh",
                                               journal};
    {
        auto argv = isolated;
        argv.push_back("/bin/true");
        auto probe = Child::spawn(argv, {});
        if (probe.waitExit() != 0)
            GTEST_SKIP() << "this machine allows no private mount namespace: " << probe.errorText();
    }

    for (const bool standardErrorIsJournal : {false, true}) {
        SCOPED_TRACE(standardErrorIsJournal);
        // The daemon starts as an ordinary user and logs its one message.
        auto argv = isolated;
        argv.insert(argv.end(), kAsUser.begin(), kAsUser.end());
        argv.push_back(daemon);
        // With standard error named as the journal stream (as systemd names it), the daemon
        // writes nothing there, so that nothing is logged twice.
        auto child = Child::spawn(argv, Child::Options{{}, -1, false, standardErrorIsJournal});
        EXPECT_EQ(child.waitExit(), 1);
        const auto errors = child.errorText();
        pollfd p{fd, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 30'000), 1) << "nothing reached the journal socket; standard error: " << errors;
        char buffer[4096] = {};
        const auto n = ::recv(fd, buffer, sizeof buffer - 1, 0);
        ASSERT_GT(n, 0);
        const std::string datagram(buffer, static_cast<std::size_t>(n));
        EXPECT_EQ(errors.find(kNotRoot) != std::string::npos, !standardErrorIsJournal) << errors;
        for (const std::string& field : {std::string("MESSAGE=") + kNotRoot, std::string("PRIORITY=3"),
                                         std::string("SYSLOG_IDENTIFIER=SorvantoHelper"),
                                         std::string("SORVANTO_SUBSYSTEM=com.quendrel.Sorvanto.Helper"),
                                         std::string("SORVANTO_CATEGORY=helper")}) {
            EXPECT_NE(datagram.find(field + "\n"), std::string::npos) << field << " in " << datagram;
        }
    }
    ::close(fd);
}

TEST(DaemonExecutable, CarriesItsInformationPropertyList) {
    for (const std::string& program : {std::string(HELPERD_SHIPPED_DAEMON), std::string(HELPERD_DAEMON)}) {
        SCOPED_TRACE(program);
        const std::string binary = readFile(program);
        const auto start = binary.find("<?xml");
        const auto end = binary.find("</plist>", start);
        ASSERT_NE(end, std::string::npos);
        const std::string xml = binary.substr(start, end + 8 - start);
        plist_t root = nullptr;
        plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &root);
        ASSERT_NE(root, nullptr);
        const auto text = [&](const char* key) {
            plist_t node = plist_dict_get_item(root, key);
            char* value = nullptr;
            if (node) plist_get_string_val(node, &value);
            std::string result = value ? value : "";
            std::free(value);
            return result;
        };
        EXPECT_EQ(text("CFBundleIdentifier"), "com.quendrel.Sorvanto.Helper");
        EXPECT_EQ(text("CFBundleExecutable"), "SorvantoHelper");
        EXPECT_EQ(text("CFBundleName"), "SorvantoHelper");
        EXPECT_EQ(text("CFBundleShortVersionString"), "1.0.5");
        EXPECT_EQ(text("CFBundleVersion"), "6");
        EXPECT_EQ(text("CFBundleDevelopmentRegion"), "en");
        EXPECT_EQ(text("LSMinimumSystemVersion"), "14.0");
        plist_free(root);
    }
}

TEST_F(Daemon, ExitsByItselfOnceIdle) {
    // The idle build fires every 100 ms and exits after 2 s without activity.
    const auto started = std::chrono::steady_clock::now();
    auto& idle = startActivated(idleDaemon);
    EXPECT_EQ(idle.waitExit(), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 2s);
}

TEST_F(Daemon, ExitsOnceIdleAfterServingAndNotWhileAClientStaysConnected) {
    writeRecord(application, sha256Of(application), idleDaemon);
    // The client connects before the daemon starts, as the service manager allows: started
    // after the daemon, a slow start of the client could outlast the idle limit on its own.
    listening();
    auto holder = Child::spawn({application, "hold", socket}, Child::Options{{}, -1, true});
    ASSERT_EQ(holder.readLine(), "connected");
    auto& idle = startActivated(idleDaemon);
    EXPECT_EQ(version(), (Json{{"version", 1}}));

    // Thirty firings, one and a half idle limits, pass while the client stays.
    EXPECT_EQ(idle.waitExit(3s), std::nullopt) << "exited while a client was connected";
    holder.closeInput();
    EXPECT_EQ(holder.waitExit(), 0);
    EXPECT_EQ(idle.waitExit(), 0);
}

TEST_F(Daemon, AClientThatHangsUpStopsItsRemoval) {
    const std::string tree = cache("com.example.large");
    constexpr int kFolders = 20, kFiles = 1500;
    const int watch = ::inotify_init1(IN_CLOEXEC);
    for (int f = 0; f < kFolders; ++f) {
        const std::string folder = tree + "/f" + std::to_string(f);
        makeDirectories(folder);
        for (int i = 0; i < kFiles; ++i) writeFile(folder + "/" + std::to_string(i), 0);
        ::inotify_add_watch(watch, folder.c_str(), IN_DELETE);
    }
    start();

    auto leaver = Child::spawn({application, "remove-and-leave", socket, tree}, Child::Options{{}, -1, true});
    ASSERT_EQ(leaver.readLine(), "sent");
    // Hang up as soon as the removal has begun.
    pollfd p{watch, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 30'000), 1) << "the removal never started";
    ::close(watch);
    leaver.closeInput();
    EXPECT_EQ(leaver.waitExit(), 0);

    const auto line = running->waitForErrorLine([&](const std::string& l) {
        return l.find("Removed ") != std::string::npos && l.find(" in " + tree) != std::string::npos;
    });
    ASSERT_TRUE(line) << "the stopped removal still logs its totals";
    const auto removed = std::stoll(line->substr(line->find("Removed ") + 8));
    const auto left = static_cast<long long>(countFiles(tree));
    EXPECT_EQ(removed + left, kFolders * kFiles);
    EXPECT_GT(left, kFolders * kFiles / 2) << "the removal went on long after its client left";
    // The daemon serves on.
    EXPECT_EQ(version(), (Json{{"version", 1}}));
}

// An adversary swaps the cache's sub-folders for links to a folder outside the system root
// while the daemon removes the cache: nothing outside is ever touched.
TEST_F(Daemon, LinksSwappedInDuringARemovalNeverLeadOutside) {
    for (int i = 0; i < 20; ++i) writeFile(scratch + "/victim" + std::to_string(i), 100);
    const std::string tree = cache("com.example.raced");
    constexpr int kFolders = 6;
    start();
    for (int round = 0; round < 15; ++round) {
        for (int f = 0; f < kFolders; ++f) {
            const std::string folder = tree + "/s" + std::to_string(f);
            makeDirectories(folder + "/deeper");
            for (int i = 0; i < 50; ++i) writeFile(folder + "/deeper/f" + std::to_string(i), 10);
        }
        std::atomic<bool> stop{false};
        std::thread adversary([&] {
            unsigned n = 0;
            while (!stop.load()) {
                const std::string folder = tree + "/s" + std::to_string(n++ % kFolders);
                const std::string away = tree + "/away" + std::to_string(n % kFolders);
                if (::rename(folder.c_str(), away.c_str()) != 0) continue;
                ::symlink(scratch.c_str(), folder.c_str());
                ::symlink(scratch.c_str(), (away + "/deeper/zz-link").c_str());
                ::unlink(folder.c_str());
                ::rename(away.c_str(), folder.c_str());
            }
        });
        const auto reply = remove(tree);
        stop.store(true);
        adversary.join();
        EXPECT_TRUE(reply.contains("removedFiles")) << reply.dump();
        for (int i = 0; i < 20; ++i) ASSERT_TRUE(exists(scratch + "/victim" + std::to_string(i))) << "round " << round;
        removeTree(tree);
        makeDirectories(tree);
    }
}

// The application alone is not enough: its user must be allowed by the authorisation service,
// which is asked about the very process that connected, and a service that cannot be asked
// refuses.
TEST_F(Daemon, ServesTheApplicationOnlyForAUserTheAuthorisationServiceAllows) {
    const std::string tree = cache("com.example.target");
    makeDirectories(tree);
    writeFile(tree + "/f", 100);
    start();

    auto holder = Child::spawn(
        [&] {
            auto argv = kAsUser;
            argv.insert(argv.end(), {application, "hold", socket});
            return argv;
        }(),
        Child::Options{{}, -1, true});
    ASSERT_EQ(holder.readLine(), "connected");
    const auto question = authority->nextQuestion();
    ASSERT_TRUE(question);
    const auto& subject = (*question)["subject"];
    EXPECT_EQ((*question)["kind"], "unix-process");
    EXPECT_EQ(subject["pid"], holder.pid());
    EXPECT_EQ(subject["uid"], 65534);
    EXPECT_EQ(subject["start-time"], HelperDaemon::processStartTime(holder.pid()).value_or(0));
    EXPECT_EQ(subject["pidfd"], (Json{{"pidfdPid", holder.pid()}}));
    EXPECT_EQ((*question)["action"], "com.quendrel.sorvanto.helper.clean-system-caches");
    EXPECT_EQ((*question)["flags"], 0) << "nobody is asked to authenticate";
    holder.closeInput();
    EXPECT_EQ(holder.waitExit(), 0);

    for (const char* mode : {"deny", "challenge"}) {
        SCOPED_TRACE(mode);
        authority->setMode(mode);
        EXPECT_EQ(remove(tree), kUnavailable);
        EXPECT_TRUE(authority->nextQuestion());
    }
    authority->stop();
    EXPECT_EQ(remove(tree), kUnavailable);
    EXPECT_TRUE(running->waitForErrorLine([](const std::string& line) {
        return line.find("helper error: The authorisation service could not decide: ") != std::string::npos;
    })) << "a service that cannot be asked is logged";
    EXPECT_TRUE(exists(tree + "/f"));

    authority->setMode("allow");
    EXPECT_EQ(remove(tree)["removedFiles"], 1);
}

TEST_F(Daemon, AnAuthorisationServiceThatDoesNotAnswerInTimeRefuses) {
    authority->setMode("silent");
    startActivated(limitsDaemon);
    EXPECT_EQ(version(), kUnavailable);
    EXPECT_TRUE(authority->nextQuestion());
    authority->setMode("allow");
    EXPECT_EQ(version(), (Json{{"version", 1}}));
}

// A process that is not the application connects and then puts the application's program
// behind its connection by exec, so that the connecting pid runs the application when the
// daemon looks. The daemon is started only once that has happened (the socket queues the
// connection meanwhile, as the socket unit does). Nothing is served, nothing is removed, and
// the authorisation service is not even asked.
TEST_F(Daemon, RefusesAConnectionMadeBeforeAnExecOfTheApplication) {
    const std::string tree = cache("com.example.canary");
    makeDirectories(tree + "/inner");
    writeFile(tree + "/f", 100);
    writeFile(tree + "/inner/g", 100);
    const auto before = countFiles(tree);
    listening();

    for (const char* mode :
         {"exec-after-fork", "exec-keeping", "send-then-exec", "send-then-exec-keeping", "child-execs"}) {
        SCOPED_TRACE(mode);
        std::vector<std::string> argv = kAsUser;
        argv.insert(argv.end(), {HELPERD_INTRUDER, mode, socket, application, tree});
        auto intruder = Child::spawn(argv, Child::Options{{}, -1, true});
        std::set<std::string> lines;
        for (int i = 0; i < 2; ++i) lines.insert(intruder.readLine().value_or("(nothing)"));
        ASSERT_EQ(lines, (std::set<std::string>{"sent", "waiting"})) << intruder.errorText();
        start();

        EXPECT_EQ(intruder.readLine(), "closed");
        intruder.closeInput();
        EXPECT_EQ(intruder.waitExit(), 0);
        EXPECT_EQ(countFiles(tree), before);
        EXPECT_EQ(authority->nextQuestion(0ms), std::nullopt);
        running.reset();
    }
    start();
    // The application itself, by the same daemon.
    EXPECT_EQ(remove(tree)["removedFiles"], static_cast<int>(before));
}

// The application's own program, started by a process of the user so that other code speaks for
// it: with a library preloaded or audited, another library or plugin path, or under a tracer.
// Each asks for a removal and is turned away before its user is asked about; the application
// started plainly is served by the same daemon.
TEST_F(Daemon, RefusesTheApplicationWithOtherCodeLoadedOrUnderATracer) {
    const std::string tree = cache("com.example.loaded");
    makeDirectories(tree);
    writeFile(tree + "/f", 100);
    start();
    struct Case {
        const char* what;
        std::vector<std::string> environment;
        bool traced;
    };
    const std::vector<Case> cases = {
        {"a preloaded library", {"LD_PRELOAD=libm.so.6"}, false},
        {"an audit library", {"LD_AUDIT=libm.so.6"}, false},
        {"a library path", {"LD_LIBRARY_PATH=" + testRoot()}, false},
        {"a toolkit plugin path", {"QT_PLUGIN_PATH=" + testRoot()}, false},
        {"a tracer", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> argv;
        if (c.traced) argv.push_back(HELPERD_TRACER);
        argv.insert(argv.end(), kAsUser.begin(), kAsUser.end());
        argv.insert(argv.end(), {application, "remove", socket, tree});
        // In a build with the address sanitizer, its runtime refuses to start behind a preloaded
        // library and its leak check cannot run under a tracer; neither is what is tested here.
        auto environment = c.environment;
        environment.push_back("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0");
        auto child = Child::spawn(argv, Child::Options{environment, -1, false});
        const auto line = child.readLine();
        EXPECT_EQ(child.waitExit(), 0) << child.errorText();
        EXPECT_EQ(line ? Json::parse(*line, nullptr, false) : Json(), kUnavailable);
        EXPECT_TRUE(exists(tree + "/f"));
    }
    EXPECT_EQ(authority->nextQuestion(0ms), std::nullopt) << "no user was asked about";
    EXPECT_EQ(remove(tree)["removedFiles"], 1);
}

// An admitted client that sends nothing is dropped at the read limit (300 ms in this build),
// and the daemon goes on serving.
TEST_F(Daemon, AClientThatSendsNothingIsDroppedAtTheReadLimit) {
    startActivated(limitsDaemon);
    std::vector<std::string> argv = kAsUser;
    argv.insert(argv.end(), {application, "hold-until-closed", socket});
    auto silent = Child::spawn(argv, {});
    EXPECT_EQ(silent.readLine(), "connected");
    EXPECT_TRUE(authority->nextQuestion()) << "it was admitted";
    EXPECT_EQ(silent.readLine(), "closed");
    EXPECT_EQ(silent.waitExit(), 0);
    EXPECT_EQ(version(), (Json{{"version", 1}}));
}

// No more than three connections (in this build) are open at once; the next client waits in
// the socket's queue until one ends, and is then served.
TEST_F(Daemon, TakesNoMoreConnectionsThanItsLimitAndLetsTheRestWait) {
    start();
    std::vector<Child> holders;
    for (int i = 0; i < 3; ++i) {
        std::vector<std::string> argv = kAsUser;
        argv.insert(argv.end(), {application, "hold", socket});
        holders.push_back(Child::spawn(argv, Child::Options{{}, -1, true}));
        ASSERT_EQ(holders.back().readLine(), "connected");
    }
    EXPECT_TRUE(running->waitForErrorLine([](const std::string& line) {
        return line.find("Serving 3 connections, the most at once; further clients wait") != std::string::npos;
    }));
    const int waiting = connectRaw();
    EXPECT_EQ(queuedConnections(listening()), 1u) << "the fourth waits, not taken";

    holders.front().closeInput();
    EXPECT_EQ(holders.front().waitExit(), 0);
    EXPECT_TRUE(closedWithoutReply(waiting)) << "taken once one ended (and refused: it is not the application)";
    EXPECT_EQ(queuedConnections(listening()), 0u);
    EXPECT_EQ(version(), (Json{{"version", 1}}));
    for (auto& holder : holders) holder.closeInput();
}

// The application's own rule for the daemon it reaches, as it ships: the peer runs as root
// behind a root-owned socket in a folder only root can change.
TEST_F(Daemon, TheApplicationsLiveClientTrustsOnlyARootDaemonBehindARootSocket) {
    const auto liveVersion = [&] { return client({"live-version", socket}); };
    startListening(daemon);
    EXPECT_EQ(liveVersion(), (Json{{"version", 1}}));

    // The real daemon, but its socket folder open to everyone, or its socket someone else's.
    ASSERT_EQ(::chmod(socketFolder.c_str(), 0777), 0);
    EXPECT_EQ(liveVersion(), kUnavailable);
    ASSERT_EQ(::chmod(socketFolder.c_str(), 0755), 0);
    ASSERT_EQ(::chown(socket.c_str(), 65534, 65534), 0);
    EXPECT_EQ(liveVersion(), kUnavailable);
    running.reset();
    ::unlink(socket.c_str());

    // A root-owned socket in a root folder, but the process listening on it is an ordinary
    // user's (it called listen, so the kernel names it as every client's peer).
    const int bound = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket.c_str());
    const mode_t mask = ::umask(0111);
    ASSERT_EQ(::bind(bound, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::umask(mask);
    std::vector<std::string> argv = kAsUser;
    argv.insert(argv.end(), {application, "serve-version"});
    auto impostor = Child::spawn(argv, Child::Options{{}, bound, false});
    ::close(bound);
    ASSERT_EQ(impostor.readLine(), "listening");
    EXPECT_EQ(liveVersion(), kUnavailable);
    EXPECT_EQ(impostor.readLine(), "connected, asked nothing") << "the client left before sending its request";
    EXPECT_EQ(impostor.waitExit(), 0);
}

}  // namespace
