// The cleaning executor's helper batch against the real helper daemon, as root: a test build of
// the daemon whose system root and installation record lie in a root-owned folder of these
// tests, started on a socket handed over as the service manager hands it, and a stand-in
// application (installed there and recorded by its digest) that runs a cleaning run through
// the application's own helper client, as an ordinary user.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>

#include <gtest/gtest.h>

#include "cleaning/CleanupPreflight.h"
#include "helperd/tests/HelperTestSupport.h"
#include "platform/CodeIdentity.h"
#include "platform/FileFlags.h"
#include "privileged/SystemHelper.h"
#include "tests/support/TreeFingerprint.h"

using namespace sorvanto;
namespace fx = sorvanto::HelperDaemon::fixtures;
namespace fs = std::filesystem;
using fx::Json;
using sorvanto::testsupport::treeFingerprint;

namespace {

const std::vector<std::string> kAsUser = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};

// Copies a program into place without ever writing into a file a process may be running.
void install(const std::string& from, const std::string& to) {
    const std::string staged = to + ".new";
    fs::copy_file(from, staged, fs::copy_options::overwrite_existing);
    ::chmod(staged.c_str(), 0755);
    fs::rename(staged, to);
}

// The space the daemon frees for a tree: every entry that is not a folder, a file with several
// links in the tree counted once.
std::int64_t freedFor(const std::string& tree) {
    std::int64_t bytes = 0;
    std::set<std::pair<dev_t, ino_t>> seen;
    for (const auto& entry : fs::recursive_directory_iterator(tree)) {
        struct stat info {};
        if (::lstat(entry.path().c_str(), &info) != 0) throw std::runtime_error("lstat " + entry.path().string());
        if (S_ISDIR(info.st_mode) || !seen.insert({info.st_dev, info.st_ino}).second) continue;
        bytes += static_cast<std::int64_t>(info.st_blocks) * 512;
    }
    return bytes;
}

std::string rejected(SystemHelperPolicy::Rejection rejection) {
    return SystemHelper::Failure::rejected(rejection).what();
}

class HelperBatchAgainstDaemon : public ::testing::Test {
protected:
    static void TearDownTestSuite() {
        // Only the test's own tree: the folder above it belongs to the test runs, whose private
        // roots are mounted on it (tests/support/with-private-test-root).
        fx::removeTree(fx::testRoot());
    }

    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the daemon runs only as root; CI runs the tests as root";
        fx::makeDirectories(fx::testRoot());
        ASSERT_TRUE(platform::CodeIdentity::isTrustedPath(fx::testRoot()))
            << fx::testRoot() << " must be owned by root and writable by nobody else up to \"/\"";
        fx::removeTree(system);
        for (const char* folder : {"/System/Library/Caches/com.apple.coresymbolicationd", "/Library/Caches",
                                   "/Library/Logs/DiagnosticReports", "/private/var/log"}) {
            fx::makeDirectories(system + folder);
        }
        const std::string bin = fx::testRoot() + "/bin";
        fx::makeDirectories(bin);
        application = bin + "/Sorvanto";
        daemon = bin + "/SorvantoHelper";
        install(CLEANING_TEST_CLIENT, application);
        install(CLEANING_TEST_DAEMON, daemon);
        writeRecord();
        socketFolder = fx::makeTemporaryFolder("cleaning-helper-socket", 0755);
        socket = socketFolder + "/helper.sock";
        outside = fx::makeTemporaryFolder("cleaning-helper-outside");
        fx::writeFile(outside + "/precious", 9000);
        fx::makeDirectories(outside + "/nested");
        fx::writeFile(outside + "/nested/deeper", 100);
    }

    void TearDown() override {
        running.reset();
        if (!socketFolder.empty()) fx::removeTree(socketFolder);
        if (!outside.empty()) fx::removeTree(outside);
    }

    // The record names the installed stand-in as the application and the installed daemon.
    void writeRecord() {
        const Json record = {{"Sorvanto", {{"path", application}, {"sha256", fx::sha256Of(application)}}},
                             {"SorvantoHelper", {{"path", daemon}, {"sha256", fx::sha256Of(daemon)}}}};
        fx::makeDirectories(fx::testRoot() + "/identity");
        const std::string path = fx::testRoot() + "/identity/code-identity.json";
        std::ofstream(path + ".new") << record.dump();
        ::chmod((path + ".new").c_str(), 0644);
        fs::rename(path + ".new", path);
    }

    // The daemon on the test socket, handed over as the service manager would.
    void start() {
        const int listening = fx::bindListeningSocket(socket);
        running.emplace(fx::Child::spawn({daemon}, fx::Child::Options{{}, listening, false}));
        ::close(listening);
    }

    // A run of the stand-in (by default the installed one) as an ordinary user over
    // system-helper items (id, paths). `atHelperBatch`, when given, runs once the item loop has
    // queued every target and before the first one goes to the daemon.
    Json clean(const std::vector<std::pair<std::string, std::vector<std::string>>>& items,
               const std::function<void()>& atHelperBatch = {}, const std::string& program = "") {
        Json request = {{"items", Json::array()}, {"pause", static_cast<bool>(atHelperBatch)}};
        for (const auto& [id, paths] : items) request["items"].push_back({{"id", id}, {"paths", paths}});
        std::vector<std::string> argv = kAsUser;
        argv.push_back(program.empty() ? application : program);
        argv.insert(argv.end(), {socket, system, request.dump()});
        auto child = fx::Child::spawn(argv, fx::Child::Options{{}, -1, static_cast<bool>(atHelperBatch)});
        if (atHelperBatch) {
            EXPECT_EQ(child.readLine(), "helper-batch");
            atHelperBatch();
            child.closeInput();
        }
        const auto line = child.readLine();
        EXPECT_EQ(child.waitExit(), 0) << child.errorText();
        return line ? Json::parse(*line, nullptr, false) : Json();
    }

    std::string cache(const std::string& name) const { return system + "/Library/Caches/" + name; }

    const std::string system = fx::systemRoot();
    std::string application, daemon, socketFolder, socket, outside;
    std::optional<fx::Child> running;
};

TEST_F(HelperBatchAgainstDaemon, EmptiesCachesRemovesFilesAndRefusesLinksLeavingTheRestAlone) {
    // A cache folder with nested folders, a hard link and links that lead outside.
    const std::string emptied = cache("com.example.emptied");
    fx::makeDirectories(emptied + "/nested/deeper");
    fx::writeFile(emptied + "/a", 20000);
    ASSERT_EQ(::link((emptied + "/a").c_str(), (emptied + "/hard").c_str()), 0);
    fx::writeFile(emptied + "/nested/c", 3000);
    fx::writeFile(emptied + "/nested/deeper/b", 7000);
    ASSERT_EQ(::symlink((outside + "/precious").c_str(), (emptied + "/link").c_str()), 0);
    ASSERT_EQ(::symlink(outside.c_str(), (emptied + "/nested/folder-link").c_str()), 0);
    // One item with a loose cache file, a crash report and a rotated system log.
    const std::string loose = cache("loose.cache");
    const std::string crash = system + "/Library/Logs/DiagnosticReports/crash.ips";
    const std::string rotated = system + "/private/var/log/system.log.2";
    for (const auto& file : {loose, crash, rotated}) fx::writeFile(file, 6000);
    // One item with a good folder and one that an adversary swaps for a link to the outside
    // after the item loop checked it, before the daemon gets it.
    const std::string fine = cache("com.example.fine");
    fx::makeDirectories(fine);
    fx::writeFile(fine + "/blob", 5000);
    const std::string swapped = cache("com.example.swapped");
    fx::makeDirectories(swapped);
    fx::writeFile(swapped + "/f", 100);
    // One that is a link already when the run starts: the executor itself refuses it.
    const std::string linked = cache("com.example.linked");
    ASSERT_EQ(::symlink(outside.c_str(), linked.c_str()), 0);
    // Bystanders that nobody selected.
    fx::makeDirectories(cache("com.example.bystander/inner"));
    fx::writeFile(cache("com.example.bystander/inner/keep"), 400);
    fx::writeFile(cache("bystander.cache"), 400);
    fx::writeFile(system + "/Library/Logs/DiagnosticReports/other.ips", 400);
    fx::writeFile(system + "/private/var/log/system.log", 400);
    fx::writeFile(system + "/System/Library/Caches/com.apple.coresymbolicationd/data", 400);

    const auto outsideBefore = treeFingerprint(outside);
    const std::set<std::string> selected = {emptied, loose, crash, rotated, fine, swapped, linked};
    const auto bystandersBefore = treeFingerprint(system, selected);
    const std::int64_t expectedFreed = freedFor(emptied) + fx::allocatedBytes(loose) + fx::allocatedBytes(crash) +
                                       fx::allocatedBytes(rotated) + freedFor(fine);
    start();

    const auto report = clean({{"Emptied cache", {emptied}},
                               {"Loose files", {loose, crash, rotated}},
                               {"Mixed", {fine, swapped}},
                               {"Linked", {linked}}},
                              [&] {
                                  fx::removeTree(swapped);
                                  ASSERT_EQ(::symlink(outside.c_str(), swapped.c_str()), 0);
                              });

    const std::string changed = CleanupPreflight::Failure::changed(linked).localizedDescription();
    const std::string notCanonical = rejected(SystemHelperPolicy::Rejection::notCanonical);
    EXPECT_EQ(report["log"],
              Json({"Skipped " + linked + ": it changed since the scan", "Emptied (helper) " + emptied,
                    "Emptied (helper) " + loose, "Emptied (helper) " + crash, "Emptied (helper) " + rotated,
                    "Emptied (helper) " + fine, "Failed (helper) " + swapped + ": " + notCanonical}))
        << report.dump();
    EXPECT_EQ(report["failures"], Json::array({Json::array({linked, changed}), Json::array({swapped, notCanonical})}));
    // The mixed item freed its good folder's bytes but is not processed.
    EXPECT_EQ(report["processed"], Json({"Emptied cache", "Loose files"}));
    EXPECT_EQ(report["freedBytes"], expectedFreed);
    EXPECT_EQ(report["cancelled"], false);
    EXPECT_EQ(report["progress"], Json({0.0, 0.25, 0.5, 0.75, 0.9, 1.0})) << "no administrator step";
    EXPECT_EQ(report["unregistrations"], 0);

    // Cache folders are emptied and stay; files are gone; the links stay links.
    for (const auto& folder : {emptied, fine}) {
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(folder))) << folder;
        EXPECT_TRUE(fs::is_empty(folder)) << folder;
    }
    for (const auto& file : {loose, crash, rotated}) EXPECT_FALSE(fx::exists(file)) << file;
    for (const auto& link : {swapped, linked}) {
        EXPECT_TRUE(fs::is_symlink(link)) << link;
        EXPECT_EQ(fs::read_symlink(link), outside);
    }
    EXPECT_EQ(treeFingerprint(outside), outsideBefore);
    EXPECT_EQ(treeFingerprint(system, selected), bystandersBefore);
}

// Entries the daemon keeps (locked ones) are named in the log line; the item still counts as
// processed and the freed bytes are those of what went.
TEST_F(HelperBatchAgainstDaemon, KeptEntriesAreReportedAndTheItemStillCounts) {
    const std::string folder = cache("com.example.partly");
    fx::makeDirectories(folder + "/locked-folder");
    fx::writeFile(folder + "/locked-folder/inside", 4096);
    fx::writeFile(folder + "/locked", 4096);
    fx::writeFile(folder + "/plain", 4096);
    if (!fx::setFlags(folder + "/locked", FileFlags::kUserImmutable) ||
        !fx::setFlags(folder + "/locked-folder", FileFlags::kUserImmutable)) {
        GTEST_SKIP() << "the file system of the test root keeps no immutable flag";
    }
    const std::int64_t plain = fx::allocatedBytes(folder + "/plain");
    start();

    const auto report = clean({{"Partly", {folder}}});

    EXPECT_EQ(report["log"], Json({"Emptied (helper) " + folder + "; kept 2 protected or in-use entries"}))
        << report.dump();
    EXPECT_EQ(report["failures"], Json::array());
    EXPECT_EQ(report["processed"], Json({"Partly"}));
    EXPECT_EQ(report["freedBytes"], plain);
    EXPECT_FALSE(fx::exists(folder + "/plain"));
    EXPECT_TRUE(fx::exists(folder + "/locked"));
    EXPECT_TRUE(fx::exists(folder + "/locked-folder/inside"));
}

// A program the installation record does not name is no application to the daemon, even with
// the application's own code: its connections are dropped, the executor takes the helper for
// unavailable and hands the targets to one administrator step, which the user dismisses.
TEST_F(HelperBatchAgainstDaemon, AnUnrecordedProgramGetsNothingFromTheDaemonAndNothingMoves) {
    const std::string folder = cache("com.example.kept");
    fx::makeDirectories(folder + "/inner");
    fx::writeFile(folder + "/inner/f", 3000);
    const std::string file = system + "/Library/Logs/DiagnosticReports/kept.ips";
    fx::writeFile(file, 3000);
    // The same program as the application, installed beside it, but not at the recorded path.
    const std::string unrecorded = fx::testRoot() + "/bin/Unrecorded";
    install(CLEANING_TEST_CLIENT, unrecorded);
    const auto before = treeFingerprint(system);
    start();

    const auto report = clean({{"Kept", {folder, file}}}, {}, unrecorded);

    const std::string dismissed = "The administrator password was not entered.";
    EXPECT_EQ(report["log"], Json({"Sorvanto's helper is unavailable; " + folder + " needs your administrator password",
                                   "Sorvanto's helper is unavailable; " + file + " needs your administrator password",
                                   "Administrator step skipped: " + dismissed}))
        << report.dump();
    EXPECT_EQ(report["failures"], Json::array({Json::array({folder, dismissed}), Json::array({file, dismissed})}));
    EXPECT_EQ(report["processed"], Json::array());
    EXPECT_EQ(report["freedBytes"], 0);
    // The daemon did not answer this program's version request, and nothing re-registered it: no
    // password prompt comes from a clean the user did not ask to repair the helper with.
    EXPECT_EQ(report["unregistrations"], 0);
    EXPECT_EQ(report["registrations"], 0);
    EXPECT_EQ(treeFingerprint(system), before);
}

}  // namespace
