// The service stopper: its argument vector, and its stop script run for real against a fake
// launchctl (a shell script over files in its own folder), the stand-in this platform installs,
// and the code-signing stand-in of this build for the owner check.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <stop_token>

#include "model/CodeSignature.h"
#include "model/SafetyGuard.h"
#include "modules/applications/AppBackgroundServices.h"
#include "modules/applications/AppServiceStopper.h"
#include "modules/applications/tests/FakeLaunchctl.h"
#include "modules/applications/tests/InventoryFixture.h"
#include "platform/codesign/Digest.h"
#include "platform/concurrency/TaskContext.h"
#include "privileged/PrivilegedAtomicMover.h"
#include "platform/ShellQuote.h"
#include "tests/support/ScriptAttack.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TestSigner.h"

namespace sorvanto {
namespace {

using testsupport::FakeMac;
using testsupport::kFakeLaunchctl;
using testsupport::TestSigner;

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

// A pid that belonged to a process which has ended and been reaped.
int endedProcess() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

class ServiceStopper : public testsupport::InventoryTest {
protected:
    ServiceStopper() {
        bundle = app(applications(), "A", "com.example.a");
        program = mac.file(bundle + "/Contents/MacOS/Helper", "helper", 0755);
        agents = mac.inHome("Library/LaunchAgents");
        plist = mac.file(agents + "/com.example.agent.plist", listBody());
        launchd = mac.folder(mac.system("/fake-launchd"));
        launchctl = mac.file(launchd + "/launchctl", kFakeLaunchctl, 0755);
        auto read = AppBackgroundServices::read(plist, std::nullopt, {bundle}, mac.home());
        if (!read) throw std::runtime_error("the fixture's job list was not read");
        service = *read;
    }

    std::string listBody() const {
        return FakeMac::xmlPropertyList("<key>Label</key><string>com.example.agent</string><key>Program</key><string>" +
                                        program + "</string>");
    }
    std::string jobTarget() const { return service.domain + "/" + service.label; }

    // The job launchd holds: loaded from `source`, with a process id line when one is given.
    void loaded(const std::string& source, const std::optional<std::string>& pid = std::nullopt) const {
        std::string text = jobTarget() + " = {\n\tactive count = 1\n\tpath = " + source + "\n";
        if (pid) text += "\tpid = " + *pid + "\n";
        mac.file(launchd + "/job", text + "}\n");
    }
    void set(const std::string& name, const std::string& contents = {}) const {
        mac.file(launchd + "/" + name, contents);
    }
    std::vector<std::string> calls() const { return lines(readText(launchd + "/calls")); }
    bool bootedOut() const {
        for (const auto& call : calls())
            if (call.rfind("bootout ", 0) == 0) return true;
        return false;
    }

    bool stop(const AppBackgroundService& record) const {
        return AppServiceStopper::execute(AppServiceStopper::command(record, launchctl), false);
    }
    bool stop() const { return stop(service); }

    std::string bundle, program, agents, plist, launchd, launchctl;
    AppBackgroundService service;
};

TEST_F(ServiceStopper, ArgumentVectorPlacesEveryValueAfterTheScript) {
    AppBackgroundService full;
    full.plistPath = "//Library/LaunchDaemons/./com.example.helper.plist";
    full.label = "com.example.helper";
    full.programPath = "/Library/PrivilegedHelperTools/com.example.helper";
    full.domain = "system";
    full.requiresAdministrator = true;
    full.digest = std::string(64, 'a');
    full.executableDigest = std::string(64, 'b');
    full.helperProof = PrivilegedHelperProof{PrivilegedHelperProof::Method::sealedBundledCopy,
                                             "/Applications/A.app",
                                             "c0ffee",
                                             "com.example.helper",
                                             "identifier x",
                                             std::string(64, 'b'),
                                             "/Applications/A.app/Contents/Library/LaunchServices/com.example.helper",
                                             std::string(64, 'd')};
    AppBackgroundService bare = full;
    bare.executableDigest.reset();
    bare.helperProof.reset();
    AppBackgroundService noSeal = full;
    noSeal.helperProof->resourceEnvelopeDigest.reset();

    const std::string script = AppServiceStopper::stopScript();
    const std::vector<std::string> head = {"/bin/sh",
                                           "-c",
                                           script,
                                           "--",
                                           "/x/launchctl",
                                           "system",
                                           "com.example.helper",
                                           full.plistPath,
                                           std::string(64, 'a'),
                                           "/Library/LaunchDaemons/com.example.helper.plist"};
    const std::string program = full.programPath;
    const std::vector<std::pair<AppBackgroundService, std::vector<std::string>>> cases = {
        {full, {std::string(64, 'b'), program, "/Applications/A.app", "c0ffee", std::string(64, 'd')}},
        {noSeal, {std::string(64, 'b'), program, "/Applications/A.app", "c0ffee", ""}},
        {bare, {"", program, "", "", ""}},
    };
    for (const auto& [record, tail] : cases) {
        auto expected = head;
        expected.insert(expected.end(), tail.begin(), tail.end());
        EXPECT_EQ(AppServiceStopper::command(record, "/x/launchctl"), expected);
    }
    // The owner check leads the script, and the script ends without a line feed.
    EXPECT_EQ(script.rfind(AppServiceStopper::helperOwnerCheck(), 0), 0u);
    EXPECT_EQ(script.substr(script.size() - 7), "\nexit 1");
}

TEST_F(ServiceStopper, StopsOnlyTheJobTheScanSaw) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool stopped;
        // Whether launchd is asked anything, and whether the job is booted out.
        bool asked;
        bool bootout;
    };
    const std::string linkedAgents = mac.symlink(agents, mac.inHome("Linked Agents"));
    const std::string copies = mac.folder(mac.inHome("copies"));
    const std::vector<Case> cases = {
        {"not loaded", [] {}, true, true, false},
        {"loaded, bootout unloads it",
         [&] {
             loaded(plist);
             set("unloads");
         },
         true, true, true},
        {"loaded from the list's normalised path",
         [&] {
             service = *AppBackgroundServices::read(linkedAgents + "/com.example.agent.plist", std::nullopt, {bundle},
                                                    mac.home());
             loaded(SafetyGuard::normalize(service.plistPath));
             set("unloads");
         },
         true, true, true},
        {"loaded from another list",
         [&] {
             loaded(agents + "/other.plist");
             set("unloads");
         },
         false, true, false},
        {"list edited after the scan", [&] { mac.file(plist, listBody() + " "); }, false, false, false},
        {"list replaced by a link to the same bytes",
         [&] {
             const std::string copy = mac.file(copies + "/list.plist", listBody());
             ::unlink(plist.c_str());
             mac.symlink(copy, plist);
         },
         false, false, false},
        {"program replaced, its digest recorded",
         [&] {
             service.executableDigest = CodeSignature::fileDigest(program);
             mac.file(program, "other", 0755);
         },
         false, false, false},
        {"program replaced by a link to the same bytes, its digest recorded",
         [&] {
             service.executableDigest = CodeSignature::fileDigest(program);
             const std::string copy = mac.file(copies + "/Helper", "helper", 0755);
             ::unlink(program.c_str());
             mac.symlink(copy, program);
         },
         false, false, false},
        {"program replaced, no digest recorded", [&] { mac.file(program, "other", 0755); }, true, true, false},
        {"domain missing",
         [&] {
             set("domain-status", "1");
             loaded(plist);
         },
         false, true, false},
        {"print fails",
         [&] {
             loaded(plist);
             set("statuses", "5\n");
         },
         false, true, false},
        {"still loaded once after the bootout, then gone",
         [&] {
             loaded(plist);
             set("unloads");
             set("statuses", "0\n0\n");
         },
         true, true, true},
        {"print fails after the bootout",
         [&] {
             loaded(plist);
             set("statuses", "0\n5\n");
         },
         false, true, true},
        {"its process has ended",
         [&] {
             loaded(plist, std::to_string(endedProcess()));
             set("unloads");
         },
         true, true, true},
        {"malformed process id",
         [&] {
             loaded(plist, "12x");
             set("unloads");
         },
         false, true, false},
        {"domain naming a job", [&] { service.domain += "/other"; }, false, false, false},
        {"label naming another domain's job", [&] { service.label = "x/../y"; }, false, false, false},
    };
    const AppBackgroundService scanned = service;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service = scanned;
        ::unlink(plist.c_str());
        ::unlink(program.c_str());
        mac.file(plist, listBody());
        mac.file(program, "helper", 0755);
        for (const char* name : {"calls", "domain-status", "job", "statuses", "unloads", "bootout-status"})
            ::unlink((launchd + "/" + name).c_str());
        c.arrange();
        EXPECT_EQ(stop(), c.stopped);
        EXPECT_EQ(!calls().empty(), c.asked);
        EXPECT_EQ(bootedOut(), c.bootout);
        if (c.asked) {
            EXPECT_EQ(calls().at(0), "print " + service.domain);
        }
    }
}

// A job or its process that outlives the bootout: the script gives up after its twenty attempts
// (about five seconds of its own waits each). On a heavily loaded machine the run's time limit
// can end the attempts first; either way the job does not count as stopped. A time limit ends
// the script but not a launchctl it is running, which may still write its call a moment later:
// the second case asks a launchctl of its own.
TEST_F(ServiceStopper, AJobThatOutlivesTheBootoutIsNotStopped) {
    const auto expectGaveUp = [&] {
        EXPECT_FALSE(stop());
        const auto made = calls();
        ASSERT_GE(made.size(), 4u);
        ASSERT_LE(made.size(), 23u);
        EXPECT_EQ(made[2], "bootout " + jobTarget());
        for (std::size_t i = 3; i < made.size(); ++i) EXPECT_EQ(made[i], "print " + jobTarget());
    };
    // The bootout fails and the job stays loaded.
    loaded(plist);
    set("bootout-status", "5");
    expectGaveUp();
    // The job is gone, but its process (this one) still runs.
    launchd = mac.folder(mac.system("/fake-launchd-2"));
    launchctl = mac.file(launchd + "/launchctl", kFakeLaunchctl, 0755);
    loaded(plist, std::to_string(::getpid()));
    set("unloads");
    expectGaveUp();
}

TEST_F(ServiceStopper, HostileValuesStayValues) {
    const std::string canary = mac.inHome("canary");
    const std::vector<std::string> names = {
        "it's \"quoted\".plist",
        "$(touch " + canary + ").plist",
        "`touch " + canary + "`.plist",
        "new\nline.plist",
        "back\\slash.plist",
        "-leading.plist",
        "; touch " + canary + " #.plist",
    };
    const std::string script = AppServiceStopper::command(service, launchctl)[2];
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        AppBackgroundService hostile = service;
        hostile.plistPath = mac.file(agents + "/" + name, listBody());
        hostile.programPath = mac.file(bundle + "/Contents/MacOS/" + name, "helper", 0755);
        hostile.executableDigest = CodeSignature::fileDigest(hostile.programPath);
        EXPECT_EQ(AppServiceStopper::command(hostile, launchctl)[2], script);
        ::unlink((launchd + "/calls").c_str());
        EXPECT_TRUE(stop(hostile));  // not loaded, once both files were digested by their own names
        mac.file(hostile.programPath, "other", 0755);
        EXPECT_FALSE(stop(hostile));
        EXPECT_EQ(::access(canary.c_str(), F_OK), -1);
    }
    // A label that begins with "-" is a valid label, and reaches launchctl inside its target.
    AppBackgroundService dashed = service;
    dashed.label = "-h";
    ::unlink((launchd + "/calls").c_str());
    EXPECT_TRUE(stop(dashed));
    EXPECT_EQ(calls(), (std::vector<std::string>{"print " + service.domain, "print " + service.domain + "/-h"}));
    const std::vector<std::pair<std::string, std::string>> refused = {
        {service.domain, "$(touch " + canary + ")"},
        {service.domain, "a b"},
        {service.domain, "`id`"},
        {service.domain, "a\nb"},
        {"-h", service.label},
        {"gui/$(id -u)", service.label},
    };
    for (const auto& [domain, label] : refused) {
        AppBackgroundService bad = service;
        bad.domain = domain;
        bad.label = label;
        ::unlink((launchd + "/calls").c_str());
        EXPECT_FALSE(stop(bad)) << domain << " " << label;
        EXPECT_TRUE(calls().empty()) << domain << " " << label;
    }
    EXPECT_EQ(::access(canary.c_str(), F_OK), -1);
}

TEST_F(ServiceStopper, AdministratorStopsRunAsOneBatch) {
    const auto argv = AppServiceStopper::command(service, launchctl);
    EXPECT_TRUE(AppServiceStopper::execute(argv, true, PrivilegedRunner::executeWithoutPrompt));
    mac.file(plist, listBody() + " ");
    EXPECT_FALSE(AppServiceStopper::execute(argv, true, PrivilegedRunner::executeWithoutPrompt));

    // A dismissed prompt is the runner's error; a batch cancelled while it runs is a cancellation.
    const auto dismissed = [](const PrivilegedRunner::Batch&) {
        return PrivilegedRunner::ScriptResult::cancelledByUser();
    };
    EXPECT_THROW(AppServiceStopper::execute(argv, true, dismissed), PrivilegedRunner::RunError);
    std::stop_source cancel;
    concurrency::TaskScope scope(concurrency::TaskContext{cancel.get_token(), nullptr});
    const auto cancelling = [&cancel](const PrivilegedRunner::Batch& batch) {
        cancel.request_stop();
        return PrivilegedRunner::executeWithoutPrompt(batch);
    };
    EXPECT_THROW(AppServiceStopper::execute(argv, true, cancelling), concurrency::CancellationError);
}

TEST_F(ServiceStopper, ACancelledTaskThrowsAfterTheUserProcessEnds) {
    std::stop_source cancel;
    cancel.request_stop();
    concurrency::TaskScope scope(concurrency::TaskContext{cancel.get_token(), nullptr});
    EXPECT_THROW(stop(), concurrency::CancellationError);
}

// This platform's launchctl: every domain holds no job, so a stop whose checks pass is done, and
// one whose checks fail is still refused.
TEST_F(ServiceStopper, PlatformLaunchctlHasNoLoadedJob) {
    const std::vector<std::pair<std::vector<std::string>, int>> answers = {
        {{"print", "system"}, 0},
        {{"print", "gui/501"}, 0},
        {{"print", "gui/501/com.example.agent"}, 113},
        {{"print", "system/-h"}, 113},
        {{"bootout", "system/com.example.agent"}, 113},
        {{"bootout", "gui/501"}, 64},
        {{"print", "gui/"}, 64},
        {{"print", "gui/50x"}, 64},
        {{"print", "user/501"}, 64},
        {{"list"}, 64},
        {{"kickstart", "system/com.example.agent"}, 64},
        // Loading a list is accepted and loads nothing.
        {{"bootstrap", "gui/501", "/Users/u/Library/LaunchAgents/com.example.agent.plist"}, 0},
        {{"bootstrap", "system", "/Library/LaunchDaemons/com.example.daemon.plist"}, 0},
        {{"bootstrap", "gui/501/com.example.agent", "/Library/LaunchAgents/a.plist"}, 64},
        {{"bootstrap", "user/501", "/Library/LaunchAgents/a.plist"}, 64},
        {{"bootstrap", "system", "a.plist"}, 64},
        {{"bootstrap", "system"}, 64},
    };
    for (const auto& [arguments, status] : answers) {
        std::vector<std::string> argv = {SORVANTO_LAUNCHCTL_STANDIN};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        EXPECT_EQ(testsupport::runTool(argv).exitStatus, status) << arguments.back();
    }
    const auto argv = AppServiceStopper::command(service, SORVANTO_LAUNCHCTL_STANDIN);
    EXPECT_TRUE(AppServiceStopper::execute(argv, false));
    mac.file(plist, listBody() + " ");
    EXPECT_FALSE(AppServiceStopper::execute(argv, false));
}

// The digest the scripts compare is of the regular file the path names, read once.
TEST_F(ServiceStopper, DigestsOnlyTheRegularFileThePathNames) {
    const auto digest = [](const std::string& path) {
        return testsupport::runTool(
            {"/bin/sh", "-c",
             AppServiceStopper::helperOwnerCheck() + "checked_digest \"$1\" || exit 1\nprintf %s \"$checked\"", "--",
             path});
    };
    const auto plain = digest(plist);
    EXPECT_EQ(plain.exitStatus, 0);
    EXPECT_EQ(plain.output, *CodeSignature::fileDigest(plist));
    const std::string fifo = mac.inHome("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& refused : {mac.symlink(plist, mac.inHome("link")), agents, fifo, mac.inHome("missing")}) {
        const auto outcome = digest(refused);
        EXPECT_NE(outcome.exitStatus, 0) << refused;
        EXPECT_EQ(outcome.output, "") << refused;
    }
}

// A process of the user puts a FIFO at the name right after the type test: root opens what it
// digests without waiting, so the digest is refused at once instead of waiting forever for a
// writer that never comes.
TEST_F(ServiceStopper, AFifoSwappedInAfterTheTypeTestNeverHoldsTheDigest) {
    const std::vector<std::string> argv = {
        "/bin/sh", "-c",
        AppServiceStopper::helperOwnerCheck() + "checked_digest \"$1\" || exit 1\nprintf %s \"$checked\"", "--", plist};
    const auto plain = testsupport::runHooked(argv);
    ASSERT_EQ(plain.status, 0) << plain.output;
    EXPECT_EQ(plain.output, *CodeSignature::fileDigest(plist));
    const auto typeTest = std::find(plain.steps.begin(), plain.steps.end(), "[ ! -L \"$1\" ]");
    ASSERT_NE(typeTest, plain.steps.end());
    const int next = static_cast<int>(typeTest - plain.steps.begin()) + 2;

    testsupport::openPathToAttacker(agents);
    testsupport::giveToAttacker(agents);
    const std::string attack = "/bin/mv -T -- " + shellQuote(plist) + " " + shellQuote(plist + ".aside") +
                               " && /usr/bin/mkfifo -m 600 -- " + shellQuote(plist) + "\n";
    const auto attacked = testsupport::runHooked(argv, next, attack);
    struct stat status {};
    ASSERT_EQ(::lstat(plist.c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode)) << "the FIFO was in place before the open";
    EXPECT_NE(attacked.status, 0);
    EXPECT_EQ(attacked.output, "");
}

// The owner check of a privileged helper, run with the code-signing stand-in of this build in
// place of the installed one.
class HelperOwnerCheck : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (TestSigner::toolsAvailable()) authority = new testsupport::TestCertificateAuthority();
    }
    static void TearDownTestSuite() {
        delete authority;
        authority = nullptr;
    }
    void SetUp() override {
        if (!authority) GTEST_SKIP() << "clang and ld64.lld are needed to build signed fixtures";
        testsupport::SignedAppSpec spec;
        spec.identifier = "com.example.owner";
        spec.teamID = "TEAMAAAAAA";
        spec.identity = authority->developerID("Example Corp", "TEAMAAAAAA");
        spec.resources["Resources/data.txt"] = "payload";
        owner = TestSigner::makeApp(mac.folder(mac.system("/Applications")), spec);
        code = platform::codesign::toHex(TestSigner::cdhash(owner));
        seal = *CodeSignature::fileDigest(owner + "/Contents/_CodeSignature/CodeResources");
    }

    int check(const std::string& app, const std::string& digest, const std::string& envelope) const {
        std::string fragment = AppServiceStopper::helperOwnerCheck();
        const std::string installed = PrivilegedAtomicMover::codesignToolPath();
        for (auto at = fragment.find(installed); at != std::string::npos; at = fragment.find(installed, at))
            fragment.replace(at, installed.size(), SORVANTO_CODESIGN_TOOL);
        return testsupport::runTool({"/bin/sh", "-c", fragment + "verify_helper_owner \"$1\" \"$2\" \"$3\"", "--", app,
                                     digest, envelope})
            .exitStatus;
    }

    static inline testsupport::TestCertificateAuthority* authority = nullptr;
    FakeMac mac;
    std::string owner, code, seal;
};

TEST_F(HelperOwnerCheck, ProvesTheOwnerIsIntact) {
    EXPECT_EQ(check("", "", ""), 0);
    EXPECT_EQ(check(owner, code, seal), 0);
    EXPECT_EQ(check(owner, code, ""), 0);
    EXPECT_EQ(check(owner, std::string(40, '0'), seal), 1);
    EXPECT_EQ(check(owner, code, std::string(64, '0')), 1);
    EXPECT_EQ(check(mac.system("/Applications/Missing.app"), code, ""), 1);

    // A sealed resource changed after signing.
    mac.file(owner + "/Contents/Resources/data.txt", "changed");
    EXPECT_EQ(check(owner, code, seal), 1);
}

}  // namespace
}  // namespace sorvanto
