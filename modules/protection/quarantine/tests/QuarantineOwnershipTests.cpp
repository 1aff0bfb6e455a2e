// Another account's program in a shared folder with the sticky bit (a shared temporary folder):
// the user may not rename it there, and the administrator route may be missing or may not reach
// the folder. The refusal says whose file it is instead of asking for a scan again, and a
// removal that moved nothing leaves no record behind; a record that holds no file is not offered
// for restoring.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "model/FileRevision.h"
#include "modules/protection/quarantine/QuarantineSupport.h"
#include "modules/protection/quarantine/tests/QuarantineFixture.h"
#include "tests/support/Subprocess.h"

namespace sorvanto {
namespace quarantine_ownership_tests {
namespace {

using namespace ThreatQuarantine;
namespace fs = std::filesystem;

constexpr uid_t kUser = 65534;

// What the atomic move tool answers, as the user, for a payload outside the places it moves.
const std::string kScopeRefusal =
    R"({"code":"scope","message":"The original path is outside the supported application and user locations.",)"
    R"("status":"rejected","version":1})"
    "\n";

// A private tree on a disk: a shared folder (mode 1777) holding root's program, and the home
// of the unprivileged user the removal runs as.
class QuarantineOwnership : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "making another account's file and dropping to it needs root";
        char pattern[] = "/var/tmp/quarantine-owner-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
        shared = root + "/shared";
        home = root + "/home";
        ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
        ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
        ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
        ASSERT_EQ(::chown(home.c_str(), kUser, kUser), 0);
        program = shared + "/.updater";
        std::ofstream(program) << "#!/bin/sh\nexec sleep 1\n";
        ASSERT_EQ(::chmod(program.c_str(), 0755), 0);  // root's, readable by everyone
    }
    void TearDown() override {
        if (root.empty()) return;
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // Runs one removal of the program as the unprivileged user: begin, the move, and the
    // clean-up after a failure, as MalwareScanner::remove does them. Its refusal lands in
    // `message`; the status says how far it got.
    int removeAsUser(bool administratorRouteInstalled) {
        const std::string messageFile = home + "/message";
        const int status = testsupport::runUnprivileged([&] {
            PerformOptions options;
            options.home = home;
            CleanItem item;
            item.id = "suspicious:" + program;
            item.name = ".updater";
            item.paths = {program};
            item.threatEvidence =
                ThreatFindingEvidence{"Hidden unsigned executable",
                                      "Unsigned",
                                      {{program, AppLeftovers::measuredRevision(program, 100000).revision}},
                                      std::nullopt};
            Runtime runtime = Runtime::live();
            const PrivilegedAtomicMover::Helper helper{"/usr/lib/sorvanto/SorvantoAtomicMove", std::string(64, 'a'),
                                                       "identifier \"x\""};
            if (administratorRouteInstalled) runtime.trustedHelper = [helper] { return helper; };
            int prompts = 0;
            runtime.atomicRuntime = [&] {
                auto atomic = PrivilegedAtomicMover::Runtime::live();
                atomic.resolveHelper = [helper] { return helper; };
                atomic.inspect = [](const std::string&, const std::vector<std::string>&) {
                    return CommandRunner::Result{1, kScopeRefusal};
                };
                atomic.authorize = [&](const std::vector<PrivilegedRunner::Command>&) {
                    ++prompts;
                    return PrivilegedRunner::Outcome{};
                };
                return atomic;
            };
            std::string message = "no refusal";
            int reached = 1;
            try {
                const auto plan = CleanupPreflight::capture(item, options, false);
                const Session session = begin(item, options, runtime);
                reached = 2;
                try {
                    session.move(program, plan, options, std::nullopt, std::nullopt);
                } catch (const AppActions::ActionError& error) {
                    message = error.errorDescription();
                }
                session.interrupted();
            } catch (const AppActions::ActionError& error) {
                message = error.errorDescription();
            } catch (const std::exception& error) {
                message = std::string("other: ") + error.what();
                reached = 9;
            }
            std::ofstream(messageFile) << message;
            return prompts == 0 ? reached : 10;
        });
        message = testsupport::contentsOf(messageFile);
        ::unlink(messageFile.c_str());
        return status;
    }

    std::string root, shared, home, program, message;
};

TEST_F(QuarantineOwnership, AnotherAccountsFileIsRefusedForWhatItIsAndLeavesNoRecord) {
    struct Case {
        const char* name;
        bool installed;
        int reached;  // 1: refused at begin, 2: refused at the move
    };
    const Case cases[] = {
        // An installed application tries the administrator route, which refuses the folder.
        {"the route does not reach the folder", true, 2},
        // A build that is not installed has no administrator route at all: refused before any
        // record is made.
        {"no administrator route", false, 1},
    };
    // Only the true reason and who can act on it: nothing about the route, which would change
    // nothing for the user (no "reinstall", no "scan again").
    const std::string reason =
        "This file belongs to another account (\u201croot\u201d), not to you, so Sorvanto can't move it to your "
        "quarantine. An administrator can remove it: ";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(removeAsUser(c.installed), c.reached) << message;
        EXPECT_EQ(message, reason + program);

        // The file stays, and the store holds no record: no journal, no lock, no folder.
        EXPECT_TRUE(testsupport::present(program));
        const std::string store = rootPath(home);
        if (testsupport::present(store)) {
            EXPECT_TRUE(listNames(store).empty()) << store;
        }
    }
}

class EmptyRecords : public testsupport::QuarantineTest {};

// A record in which nothing was ever moved (what an interrupted removal left before this
// version took it away) holds nothing to restore: the listing neither offers nor counts it,
// and a session that fails before its first move takes its own record away.
TEST_F(EmptyRecords, ARecordHoldingNoFileIsNotOffered) {
    const std::string file = threatFile();
    const Session left = begin(threatItem({file}), options);
    ASSERT_TRUE(testsupport::present(folderOf(left.id) + "/journal.json"));
    EXPECT_TRUE(items(mac.home()).empty());

    const Session stored = quarantine(threatItem({threatFile("other.sh")}));
    const auto listed = items(mac.home());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].id, "quarantine:" + stored.id);

    left.interrupted();
    EXPECT_FALSE(testsupport::present(folderOf(left.id)));
    EXPECT_EQ(listNames(root()), std::vector<std::string>{stored.id});
    EXPECT_TRUE(testsupport::present(file));
}

// Only the record's own files go with an empty record: its journal, its lock and a journal's
// temporary file (a dot name ending in ".tmp"). Anything else in the folder keeps the record and
// all it holds.
TEST_F(EmptyRecords, OnlyTheRecordsOwnFilesAreTakenWithIt) {
    const struct {
        const char* name;
        bool recordTaken;
    } cases[] = {
        {".journal.json.tmp", true},
        {"payload", false},
        {"journal.json.tmp", false},  // not a dot name
        {".tmp", false},              // nothing before the suffix
        {".journal.json", false},     // no ".tmp" suffix
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Session session = begin(threatItem({threatFile()}), options);
        const std::string planted = folderOf(session.id) + "/" + c.name;
        mac.file(planted, "kept\n");
        session.interrupted();
        EXPECT_EQ(testsupport::present(folderOf(session.id)), !c.recordTaken);
        EXPECT_EQ(testsupport::present(planted), !c.recordTaken);
        if (!c.recordTaken) {
            EXPECT_TRUE(testsupport::present(folderOf(session.id) + "/journal.json"));
            std::error_code ignored;
            fs::remove_all(folderOf(session.id), ignored);
        }
    }
}

}  // namespace
}  // namespace quarantine_ownership_tests
}  // namespace sorvanto
