// The service stopper: its argument vector, and its stop script run for real against the
// launchctl stand-in this platform installs (behind a wrapper that logs its calls; it never has a
// loaded job), and the code-signing stand-in of this build for the owner check. What the script
// does with a loaded job's print output is checked on that text alone.

#include <gtest/gtest.h>
#include <sys/stat.h>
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
#include "modules/applications/tests/InventoryFixture.h"
#include "platform/codesign/Digest.h"
#include "platform/concurrency/TaskContext.h"
#include "privileged/PrivilegedAtomicMover.h"
#include "platform/ShellQuote.h"
#include "tests/support/LoggingLaunchctl.h"
#include "tests/support/ScriptAttack.h"
#include "tests/support/Subprocess.h"
#include "tests/support/TestSigner.h"

namespace sorvanto {
namespace {

using testsupport::FakeMac;
using testsupport::TestSigner;

// Builds a fake Mac tree holding an application, its helper program and a launch agent list, reads
// the list back as a service record, and runs the generated stop script on that record. A test
// changes the record or the files after the read and then looks at two results: whether the stop
// succeeded, and which launchctl calls were logged. The log is a file shared by the runs within
// one test, so it is deleted before a run whose calls matter. Other tests run single shell
// functions of the script on their own, and a second fixture signs a real bundle for the owner
// check.
std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The line feed is dropped from each element and a final one adds no empty element, so "a\nb\n"
// gives two strings. Empty text, which is also what readText returns for a file that does not
// exist, gives an empty vector.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

// The record is read from the list on disk instead of being filled in by hand, so its digest and
// paths are those of files that exist, and a later edit of a file makes the two disagree.
class ServiceStopper : public testsupport::InventoryTest {
protected:
    // The order matters: listBody() puts the program path into the list, so the program must be
    // set before the list is written, and the list must exist before it is read. A failed read
    // throws because the ASSERT macros cannot be used in a constructor.
    ServiceStopper() {
        bundle = app(applications(), "A", "com.example.a");
        program = mac.file(bundle + "/Contents/MacOS/Helper", "helper", 0755);
        agents = mac.inHome("Library/LaunchAgents");
        plist = mac.file(agents + "/com.example.agent.plist", listBody());
        launchd = mac.folder(mac.system("/fake-launchd"));
        launchctl = mac.file(launchd + "/launchctl", testsupport::loggingLaunchctl(), 0755);
        auto read = AppBackgroundServices::read(plist, std::nullopt, {bundle}, mac.home());
        if (!read) throw std::runtime_error("the fixture's job list was not read");
        service = *read;
    }

    // The text is the same on each call, so a test can write the list again and get the recorded
    // digest back. Appending one space changes the bytes and the digest while the job it describes
    // stays the same.
    std::string listBody() const {
        return FakeMac::xmlPropertyList("<key>Label</key><string>com.example.agent</string><key>Program</key><string>" +
                                        program + "</string>");
    }
    // This is the form in which launchctl names a job: domain gui/501 and label com.example.agent
    // give gui/501/com.example.agent.
    std::string jobTarget() const { return service.domain + "/" + service.label; }
    // One element per logged call, its arguments joined by spaces. A log that was deleted and not
    // written again reads as no calls, which is how a refusal before launchctl is recognised.
    std::vector<std::string> calls() const { return lines(readText(launchd + "/calls")); }

    // Passing false runs the command as the user, without the batch runner that the administrator
    // test hands in. The record is a parameter so that a test can stop an altered copy and leave
    // the fixture's own record alone.
    bool stop(const AppBackgroundService& record) const {
        return AppServiceStopper::execute(AppServiceStopper::command(record, launchctl), false);
    }
    bool stop() const { return stop(service); }

    // The name launchd is a folder here: it holds the launchctl wrapper and the "calls" log.
    std::string bundle, program, agents, plist, launchd, launchctl;
    // Tests may edit this record directly; a test that runs several cases has to restore it from a
    // copy between them.
    AppBackgroundService service;
};

// With "sh -c", the word after the script becomes $0, so "--" fills that place and the launchctl
// path is $1. The record's values follow as separate words, which means the shell does not parse
// them as script text.
TEST_F(ServiceStopper, ArgumentVectorPlacesEveryValueAfterTheScript) {
    AppBackgroundService full;
    // The doubled slash and the "/./" make the recorded path differ from its normalised form. Both
    // are expected in the vector, the recorded one before the list's digest and the normalised one
    // after it.
    full.plistPath = "//Library/LaunchDaemons/./com.example.helper.plist";
    full.label = "com.example.helper";
    full.programPath = "/Library/PrivilegedHelperTools/com.example.helper";
    full.domain = "system";
    full.requiresAdministrator = true;
    // The digests use different letters, so two of them in swapped places would fail the
    // comparison: a for the list, b for the program, d for the resource envelope.
    full.digest = std::string(64, 'a');
    full.executableDigest = std::string(64, 'b');
    // Three values of the proof are expected as arguments of their own: the application's path,
    // the c0ffee value and the last digest. The requirement text and the path of the bundled copy
    // appear nowhere in the expected vectors.
    full.helperProof = PrivilegedHelperProof{PrivilegedHelperProof::Method::sealedBundledCopy,
                                             "/Applications/A.app",
                                             "c0ffee",
                                             "com.example.helper",
                                             "identifier x",
                                             std::string(64, 'b'),
                                             "/Applications/A.app/Contents/Library/LaunchServices/com.example.helper",
                                             std::string(64, 'd')};
    // Missing optional values become empty words and are not left out. The vector keeps its
    // length, so the positions the script reads do not shift: bare still ends in five words, of
    // which only the program path has text.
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
    // Seven characters are the line feed plus the six of "exit 1". Ending this way makes refusal
    // the default: a run that falls through to the end fails, and success needs an earlier exit.
    EXPECT_EQ(script.substr(script.size() - 7), "\nexit 1");
}

// Every check before launchd is asked, and the stop of a job that is not loaded, which is every
// job here.
TEST_F(ServiceStopper, StopsOnlyTheJobTheScanSaw) {
    // The arrange step runs after the files, the record and the log have been put back, so it
    // describes the one difference from the state at the scan.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool stopped;
        bool asked;  // whether launchd is asked anything
    };
    // The copies live outside the agents folder and the bundle, so a link to one of them leads
    // away from the place that was scanned.
    const std::string copies = mac.folder(mac.inHome("copies"));
    const std::vector<Case> cases = {
        {"not loaded", [] {}, true, true},
        {"list edited after the scan", [&] { mac.file(plist, listBody() + " "); }, false, false},
        {"list replaced by a link to the same bytes",
         [&] {
             // The copy has the bytes of the recorded digest, so comparing contents alone would
             // accept it. The refusal has to come from the name being a link.
             const std::string copy = mac.file(copies + "/list.plist", listBody());
             ::unlink(plist.c_str());
             mac.symlink(copy, plist);
         },
         false, false},
        {"program replaced, its digest recorded",
         [&] {
             // The digest is taken while the file still reads "helper" and the content changes
             // afterwards; in the other order the digest would match the new file. The later case
             // without a recorded digest makes the same replacement and still stops, since there
             // is nothing to compare the program with.
             service.executableDigest = CodeSignature::fileDigest(program);
             mac.file(program, "other", 0755);
         },
         false, false},
        {"program replaced by a link to the same bytes, its digest recorded",
         [&] {
             // As with the list, the bytes behind the link match the recorded digest, so only the
             // link itself can cause the refusal.
             service.executableDigest = CodeSignature::fileDigest(program);
             const std::string copy = mac.file(copies + "/Helper", "helper", 0755);
             ::unlink(program.c_str());
             mac.symlink(copy, program);
         },
         false, false},
        {"program replaced, no digest recorded", [&] { mac.file(program, "other", 0755); }, true, true},
        {"domain naming a job", [&] { service.domain += "/other"; }, false, false},
        {"label naming another domain's job", [&] { service.label = "x/../y"; }, false, false},
    };
    // The arrange steps change the member itself, so this copy is what keeps an edited domain,
    // label or digest out of the next case.
    const AppBackgroundService scanned = service;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both names are unlinked before they are written again because an earlier case may have
        // left a link there, and opening a link for writing reaches its target instead of
        // replacing it.
        service = scanned;
        ::unlink(plist.c_str());
        ::unlink(program.c_str());
        mac.file(plist, listBody());
        mac.file(program, "helper", 0755);
        ::unlink((launchd + "/calls").c_str());
        // This comes after the log is deleted and before the stop, so the log read below belongs
        // to this case alone.
        c.arrange();
        EXPECT_EQ(stop(), c.stopped);
        if (c.asked) {
            // The domain is asked about first and the job second. With domain gui/501 the log
            // reads "print gui/501", then "print gui/501/com.example.agent". No bootout follows,
            // because there is no job to remove.
            EXPECT_EQ(calls(), (std::vector<std::string>{"print " + service.domain, "print " + jobTarget()}));
        } else {
            // An empty log shows that the refusal came before the first launchctl call, not from
            // an answer to it.
            EXPECT_TRUE(calls().empty());
        }
    }
}

// What the script accepts of a loaded job's print output, checked on the text: the job must come
// from the checked list (its path or the normalised one), and a process id line must be a whole
// number.
TEST_F(ServiceStopper, ALoadedJobMustComeFromTheCheckedList) {
    // The same list gets a second spelling through a linked folder, whose name also contains a
    // space.
    const std::string linked = mac.symlink(agents, mac.inHome("Linked Agents")) + "/com.example.agent.plist";
    const std::string normalised = SafetyGuard::normalize(linked);
    // If the two spellings were equal, the case for the normalised path would repeat the first one
    // and prove nothing.
    ASSERT_NE(normalised, linked);
    // The text starts as a print of the job would: the target, an opening brace, then lines
    // indented by a tab. Each case adds its own lines and the closing brace.
    const std::string head = jobTarget() + " = {\n\tactive count = 1\n";
    // The optional has three meanings: no value is a refusal, an empty string is an accepted job
    // without a process, and "812" is an accepted job with that process id.
    struct Case {
        const char* name;
        std::string print;
        std::optional<std::string> pid;  // nothing: refused
    };
    // The refusals fix how a line is matched: the key must be exactly "path", the first such line
    // decides, and its value must be one of the two spellings to the last character. That is why "
    // (disabled)" after the right path refuses, and why a good process id does not rescue a job
    // loaded from another list.
    const std::vector<Case> cases = {
        {"loaded from the list", head + "\tpath = " + linked + "\n}\n", ""},
        {"loaded from the normalised path", head + "\tpath = " + normalised + "\n}\n", ""},
        {"running", head + "\tpath = " + linked + "\n\tpid = 812\n}\n", "812"},
        {"the first path line counts", head + "\tpath = " + linked + "\n\tpath = /elsewhere.plist\n}\n", ""},
        {"loaded from another list", head + "\tpath = " + agents + "/other.plist\n\tpid = 812\n}\n", std::nullopt},
        {"another list first", head + "\tpath = /elsewhere.plist\n\tpath = " + linked + "\n}\n", std::nullopt},
        {"no path line", head + "\tpid = 812\n}\n", std::nullopt},
        {"a longer key ending in path", head + "\tbundle path = " + linked + "\n}\n", std::nullopt},
        {"more after the path", head + "\tpath = " + linked + " (disabled)\n}\n", std::nullopt},
        {"malformed process id", head + "\tpath = " + linked + "\n\tpid = 12x\n}\n", std::nullopt},
        {"negative process id", head + "\tpath = " + linked + "\n\tpid = -1\n}\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fragment defines loaded_job, and the added text calls it with the print output and
        // the two spellings. The function leaves its result in the shell variable pid, printed
        // without a line feed so that the output compares exactly.
        const auto outcome = testsupport::runTool(
            {"/bin/sh", "-c",
             AppServiceStopper::loadedJobCheck() + "loaded_job \"$1\" \"$2\" \"$3\" || exit 1\nprintf %s \"$pid\"",
             "--", c.print, linked, normalised});
        // The status is 1 only through the "|| exit 1"; an accepted job without a process still
        // ends in 0, with empty output.
        EXPECT_EQ(outcome.exitStatus, c.pid ? 0 : 1);
        if (c.pid) {
            EXPECT_EQ(outcome.output, *c.pid);
        }
    }
}

// Each name would do something if it were parsed as shell text, and three of them would create the
// canary file. Its absence shows that they were not run, and the unchanged script text shows that
// they were not pasted in.
TEST_F(ServiceStopper, HostileValuesStayValues) {
    const std::string canary = mac.inHome("canary");
    // The canary path contains slashes, so the names that include it spread over nested folders
    // below the agents folder.
    const std::vector<std::string> names = {
        "it's \"quoted\".plist",
        "$(touch " + canary + ").plist",
        "`touch " + canary + "`.plist",
        "new\nline.plist",
        "back\\slash.plist",
        "-leading.plist",
        "; touch " + canary + " #.plist",
    };
    // Element 2 is the script, after "/bin/sh" and "-c". It is taken from the ordinary record and
    // must be identical for the odd ones.
    const std::string script = AppServiceStopper::command(service, launchctl)[2];
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        AppBackgroundService hostile = service;
        hostile.plistPath = mac.file(agents + "/" + name, listBody());
        hostile.programPath = mac.file(bundle + "/Contents/MacOS/" + name, "helper", 0755);
        // With a digest recorded, the program's path is really opened by the script; without one
        // its content would not be compared.
        hostile.executableDigest = CodeSignature::fileDigest(hostile.programPath);
        EXPECT_EQ(AppServiceStopper::command(hostile, launchctl)[2], script);
        ::unlink((launchd + "/calls").c_str());
        EXPECT_TRUE(stop(hostile));  // not loaded, once both files were digested by their own names
        // The refusal after this change shows that the file of this name is the one digested. The
        // success above could also come from a check that was passed over.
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
    // Each pair spoils one half and keeps the other as scanned, so the refusal can be traced to
    // that half. A domain of "-h" is refused where a label of "-h" is not, because the domain is
    // also passed alone, as in "print <domain>", where it would stand as an option.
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

// The same argument vector serves both runs, so the second compares the edited list with the
// digest recorded before the edit. Its false result shows that the checks also hold on the
// administrator route.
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
    // The scope is opened after the earlier calls so that they run outside this cancellable task.
    concurrency::TaskScope scope(concurrency::TaskContext{cancel.get_token(), nullptr});
    const auto cancelling = [&cancel](const PrivilegedRunner::Batch& batch) {
        // The stop is requested inside the runner, so the batch has already started and still runs
        // to its end. The list is still the edited one, so the batch would be refused; the
        // cancellation is reported in place of that false result.
        cancel.request_stop();
        return PrivilegedRunner::executeWithoutPrompt(batch);
    };
    EXPECT_THROW(AppServiceStopper::execute(argv, true, cancelling), concurrency::CancellationError);
}

TEST_F(ServiceStopper, ACancelledTaskThrowsAfterTheUserProcessEnds) {
    std::stop_source cancel;
    // The request is made before the stop starts, and an otherwise valid job still ends in the
    // exception and not in a true result.
    cancel.request_stop();
    concurrency::TaskScope scope(concurrency::TaskContext{cancel.get_token(), nullptr});
    EXPECT_THROW(stop(), concurrency::CancellationError);
}

// This platform's launchctl: every domain holds no job, so a stop whose checks pass is done, and
// one whose checks fail is still refused.
TEST_F(ServiceStopper, PlatformLaunchctlHasNoLoadedJob) {
    // The statuses fall into three groups: 0 for a domain that answers or a list accepted for
    // loading, 113 for a well-formed target naming a job, and 64 for an unknown command or bad
    // arguments. A bootout of a whole domain, a domain with a missing or non-numeric user id, and
    // a relative list path belong to the last group.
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
        // The last argument serves as the failure message, so entries that share it are told apart
        // only by their status.
        EXPECT_EQ(testsupport::runTool(argv).exitStatus, status) << arguments.back();
    }
    // This goes to the platform's launchctl directly, without the logging wrapper, so only the
    // result of the stop is checked here.
    const auto argv = AppServiceStopper::command(service, SORVANTO_LAUNCHCTL_STANDIN);
    EXPECT_TRUE(AppServiceStopper::execute(argv, false));
    mac.file(plist, listBody() + " ");
    EXPECT_FALSE(AppServiceStopper::execute(argv, false));
}

// The digest the scripts compare is of the regular file the path names, read once.
TEST_F(ServiceStopper, DigestsOnlyTheRegularFileThePathNames) {
    // The fragment is used for checked_digest, which leaves its result in the variable checked. A
    // refusal exits before the printf, so a refused path must produce no output at all.
    const auto digest = [](const std::string& path) {
        return testsupport::runTool(
            {"/bin/sh", "-c",
             AppServiceStopper::helperOwnerCheck() + "checked_digest \"$1\" || exit 1\nprintf %s \"$checked\"", "--",
             path});
    };
    const auto plain = digest(plist);
    EXPECT_EQ(plain.exitStatus, 0);
    // Both sides have to agree on the text form as well as the algorithm, since the script
    // compares its digest with the one recorded by the C++ code.
    EXPECT_EQ(plain.output, *CodeSignature::fileDigest(plist));
    const std::string fifo = mac.inHome("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The link leads to a list that digests well, so it is refused for being a link. The FIFO has
    // no writer, so an ordinary open for reading would block and the test would not finish.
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
    // The first run has no hook; it records the steps the shell goes through and confirms that the
    // untouched list digests normally.
    const auto plain = testsupport::runHooked(argv);
    ASSERT_EQ(plain.status, 0) << plain.output;
    EXPECT_EQ(plain.output, *CodeSignature::fileDigest(plist));
    // The step is found by its text, so a reworded type test in the script stops this test here
    // instead of moving the swap to another moment.
    const auto typeTest = std::find(plain.steps.begin(), plain.steps.end(), "[ ! -L \"$1\" ]");
    ASSERT_NE(typeTest, plain.steps.end());
    // The iterator distance counts from zero. A type test at index 5 gives 7, which is the step
    // after it when steps are counted from one.
    const int next = static_cast<int>(typeTest - plain.steps.begin()) + 2;

    // Renaming the list and creating a FIFO under its name both need write access to the folder
    // that holds them, so the other user is let in first.
    testsupport::openPathToAttacker(agents);
    testsupport::giveToAttacker(agents);
    // The real list is moved aside and the FIFO takes its name, the second only if the first
    // worked. The option -T treats the destination as a plain name, and "--" ends the options.
    const std::string attack = "/bin/mv -T -- " + shellQuote(plist) + " " + shellQuote(plist + ".aside") +
                               " && /usr/bin/mkfifo -m 600 -- " + shellQuote(plist) + "\n";
    const auto attacked = testsupport::runHooked(argv, next, attack);
    struct stat status {};
    // lstat looks at the name itself. Without this check a swap that failed to happen could leave
    // the refusal below unexplained.
    ASSERT_EQ(::lstat(plist.c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode)) << "the FIFO was in place before the open";
    EXPECT_NE(attacked.status, 0);
    EXPECT_EQ(attacked.output, "");
}

// The owner check of a privileged helper, run with the code-signing stand-in of this build in
// place of the installed one.
class HelperOwnerCheck : public ::testing::Test {
protected:
    // The certificate authority is made once and shared by the tests of this suite. Without the
    // tools the pointer stays null, and SetUp turns that into a skip.
    static void SetUpTestSuite() {
        if (TestSigner::toolsAvailable()) authority = new testsupport::TestCertificateAuthority();
    }
    static void TearDownTestSuite() {
        delete authority;
        // Resetting the pointer lets a repeated run of the suite start from null again.
        authority = nullptr;
    }
    // A signed bundle is built for each test, so a test may damage its own copy. The skip leaves
    // SetUp at once and the test body does not run.
    void SetUp() override {
        if (!authority) GTEST_SKIP() << "clang and ld64.lld are needed to build signed fixtures";
        testsupport::SignedAppSpec spec;
        spec.identifier = "com.example.owner";
        spec.teamID = "TEAMAAAAAA";
        spec.identity = authority->developerID("Example Corp", "TEAMAAAAAA");
        spec.resources["Resources/data.txt"] = "payload";
        owner = TestSigner::makeApp(mac.folder(mac.system("/Applications")), spec);
        // The expected values are taken from the bundle just signed: its code directory hash as
        // hex, and the digest of the CodeResources file, which lists the sealed resources.
        code = platform::codesign::toHex(TestSigner::cdhash(owner));
        seal = *CodeSignature::fileDigest(owner + "/Contents/_CodeSignature/CodeResources");
    }

    int check(const std::string& app, const std::string& digest, const std::string& envelope) const {
        // The tool's path is written into the script text, so it is swapped there before the run.
        // The status returned is that of verify_helper_owner, the last command of the fragment.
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

// An empty application path passes with nothing to prove, which matches the empty words sent for a
// record without a proof. An empty envelope digest leaves out that one comparison. A wrong code
// hash, a wrong envelope digest or a missing application each gives 1.
TEST_F(HelperOwnerCheck, ProvesTheOwnerIsIntact) {
    EXPECT_EQ(check("", "", ""), 0);
    EXPECT_EQ(check(owner, code, seal), 0);
    EXPECT_EQ(check(owner, code, ""), 0);
    EXPECT_EQ(check(owner, std::string(40, '0'), seal), 1);
    EXPECT_EQ(check(owner, code, std::string(64, '0')), 1);
    EXPECT_EQ(check(mac.system("/Applications/Missing.app"), code, ""), 1);

    // A sealed resource changed after signing.
    mac.file(owner + "/Contents/Resources/data.txt", "changed");
    // Neither the code nor the CodeResources file was touched, so both digests still match. The
    // refusal has to come from checking the resource against the seal.
    EXPECT_EQ(check(owner, code, seal), 1);
}

}  // namespace
}  // namespace sorvanto
