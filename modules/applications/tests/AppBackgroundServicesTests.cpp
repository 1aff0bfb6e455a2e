/*
 * Checks how launchd job lists are turned into AppBackgroundService records, and how such a record
 * is compared with the disk again before anything acts on it. The fixture builds one application
 * bundle with a helper inside it and one tool outside it, and the tests write property lists that
 * name one or the other. `read` returns a record or nothing; `verifyUnchanged` takes the record
 * and throws an ActionError when the list or a recorded helper no longer matches. Where a table of
 * cases writes lists, a running index in the file name keeps one case's list apart from the next.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "model/AppActionError.h"
#include "model/CodeSignature.h"
#include "modules/applications/AppBackgroundServices.h"
#include "modules/applications/LibrarySupportEntries.h"
#include "modules/applications/tests/InventoryFixture.h"

namespace sorvanto {
namespace {

using testsupport::FakeMac;

// The expected refusals are compared word for word with errorDescription, so a change to the
// production wording has to be made here too. This text covers the list and the recorded domain or
// label; the next one covers the helper's executable.
const std::string kChanged = "A background service changed. Scan again before removing files.";
const std::string kHelperChanged = "The privileged helper changed. Scan again before removing files.";

// launchd names a user's graphical session by uid, so uid 501 gives gui/501. The uid is read at
// run time because the expected domain depends on who runs the tests.
std::string userDomain() { return "gui/" + std::to_string(::getuid()); }

class BackgroundServices : public testsupport::InventoryTest {
protected:
    // The helper lies inside the bundle and the tool outside it, so a case can test whether a job
    // may run a program by where that program is. Both exist with mode 0755, so a case that names
    // one of them directly does not fail for want of a file.
    BackgroundServices() {
        bundle = app(applications(), "A", "com.example.a");
        mac.file(bundle + "/Contents/MacOS/Helper", "helper", 0755);
        tool = mac.file(mac.system("/usr/local/libexec/tool"), "tool", 0755);
    }

    // A launchd property list of the given dictionary body at `path`.
    std::string list(const std::string& path, const std::string& body) const {
        return mac.file(path, FakeMac::xmlPropertyList(body));
    }
    // The default label passes validLabel; a case gives its own value only when the label is what
    // it tests.
    static std::string label(const std::string& value = "com.example.job") {
        return "<key>Label</key><string>" + value + "</string>";
    }
    static std::string program(const std::string& path) { return "<key>Program</key><string>" + path + "</string>"; }
    // Values go into the XML as they are, without escaping, so a value holding < or & would damage
    // the list. An empty vector gives an empty array, which is a case of its own.
    static std::string arguments(const std::vector<std::string>& values) {
        std::string body = "<key>ProgramArguments</key><array>";
        for (const auto& value : values) body += "<string>" + value + "</string>";
        return body + "</array>";
    }
    static std::string bundleProgram(const std::string& relative) {
        return "<key>BundleProgram</key><string>" + relative + "</string>";
    }
    std::string bundleAgents() const { return bundle + "/Contents/Library/LaunchAgents"; }

    // The owner set is fixed to the one bundle, and the record test expects it back in `owners`.
    // `appPath` is set only for a list inside the bundle; without it a BundleProgram has no folder
    // to be resolved against.
    std::optional<AppBackgroundService> read(const std::string& path, const std::optional<std::string>& appPath) const {
        return AppBackgroundServices::read(path, appPath, {bundle}, mac.home());
    }

    // Nothing in `text` means that the check has to pass. Otherwise the call must throw an
    // ActionError with exactly that text; an exception of another type is not caught here and
    // fails the test through the framework.
    static void expectRefusal(const AppBackgroundService& service, const std::optional<std::string>& text) {
        if (!text) {
            EXPECT_NO_THROW(AppBackgroundServices::verifyUnchanged(service));
            return;
        }
        try {
            AppBackgroundServices::verifyUnchanged(service);
            // Reached only when verifyUnchanged returned normally. The failure is recorded without
            // ending the test, so the cases after this one still run.
            ADD_FAILURE() << "no refusal";
        } catch (const AppActions::ActionError& error) {
            EXPECT_EQ(error.kind(), AppActions::ActionError::Kind::installFailed);
            EXPECT_EQ(error.errorDescription(), *text);
        }
    }

    std::string bundle;
    std::string tool;
};

// Letters in either case, digits, dots, hyphens and underscores pass; a space, a slash, a line
// ending or a non-ASCII byte does not. The reserved prefix is com.apple. with its closing dot, so
// com.apple and com.applejob.x are both accepted. A label of 1023 bytes passes and one of 1024 is
// refused.
TEST_F(BackgroundServices, LabelRule) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", false},
        {"com.apple.job", false},
        {"com.apple", true},
        {"com.applejob.x", true},
        {"Com.Example-job_2.x", true},
        {std::string(1023, 'a'), true},
        {std::string(1024, 'a'), false},
        {"com.example job", false},
        {"com.example.caf\xc3\xa9", false},
        {"com.example/job", false},
        {"com.example.job\r\n", false},
    };
    for (const auto& [value, valid] : cases) {
        // The label is cut to 40 bytes to keep a failure message short. The size tells the two
        // long cases apart, since their first 40 bytes are the same.
        SCOPED_TRACE(value.substr(0, 40) + " (" + std::to_string(value.size()) + " bytes)");
        EXPECT_EQ(AppBackgroundService::validLabel(value), valid);
    }
}

// A BundleProgram string decides the result alone: if it holds .., is absolute or has no bundle to
// be resolved in, there is no record even though Program names a real file. Without one, Program
// is used, and ProgramArguments stands in when Program is missing or not a string. The chosen
// program must have an absolute path and not be a link; for a bundle job it must also lie inside
// the bundle once links are resolved.
TEST_F(BackgroundServices, ProgramOfAJob) {
    const std::string helper = bundle + "/Contents/MacOS/Helper";
    // A folder of the bundle that leads outside it, with a real program behind it.
    mac.symlink(mac.system("/usr/local/libexec"), bundle + "/Contents/Resources/Linked");
    // Both links lead to real programs, so the missing records in their cases come from the
    // program being a link and not from a broken target.
    mac.symlink(tool, mac.system("/usr/local/libexec/tool-link"));
    mac.symlink(helper, bundle + "/Contents/MacOS/HelperLink");

    struct Case {
        std::string label;
        std::string body;
        bool inBundle;
        std::optional<std::string> program;  // nothing: no record
    };
    // The path Contents/Resources/Linked/tool looks as if it were inside the bundle when read as
    // text, but it resolves to the tool outside. Comparing path prefixes without resolving links
    // would accept it.
    const std::vector<Case> cases = {
        {"Program wins over ProgramArguments", label() + program(tool) + arguments({"/bin/other", "-x"}), false, tool},
        {"first of ProgramArguments", label() + arguments({tool, "--flag"}), false, tool},
        {"empty ProgramArguments", label() + arguments({}), false, std::nullopt},
        {"ProgramArguments holding a number",
         label() + "<key>ProgramArguments</key><array><string>" + tool + "</string><integer>1</integer></array>", false,
         std::nullopt},
        {"Program of another type falls back to ProgramArguments",
         label() + "<key>Program</key><integer>3</integer>" + arguments({tool}), false, tool},
        {"no program", label(), false, std::nullopt},
        {"relative program", label() + program("bin/tool"), false, std::nullopt},
        {"line feed in the program", label() + program(tool + "\nx"), false, std::nullopt},
        {"program that is a link", label() + program(mac.system("/usr/local/libexec/tool-link")), false, std::nullopt},
        {"BundleProgram inside the bundle", label() + bundleProgram("Contents/MacOS/Helper"), true, helper},
        {"BundleProgram replaces a valid Program", label() + program(helper) + bundleProgram("Contents/MacOS/Helper"),
         true, helper},
        {"BundleProgram with ..", label() + program(helper) + bundleProgram("Contents/../Contents/MacOS/Helper"), true,
         std::nullopt},
        {"BundleProgram that is absolute", label() + program(helper) + bundleProgram(helper), true, std::nullopt},
        {"BundleProgram outside a bundle", label() + program(tool) + bundleProgram("Contents/MacOS/Helper"), false,
         std::nullopt},
        {"BundleProgram of another type is ignored",
         label() + program(helper) + "<key>BundleProgram</key><integer>1</integer>", true, helper},
        {"bundle job running a program outside the bundle", label() + program(tool), true, std::nullopt},
        {"bundle job escaping through a linked folder", label() + bundleProgram("Contents/Resources/Linked/tool"), true,
         std::nullopt},
        {"bundle job whose program is a link inside it", label() + bundleProgram("Contents/MacOS/HelperLink"), true,
         std::nullopt},
        {"no label", program(tool), false, std::nullopt},
        {"label of another type", "<key>Label</key><integer>1</integer>" + program(tool), false, std::nullopt},
        {"vendor label", label("com.apple.job") + program(tool), false, std::nullopt},
        {"label with a space", label("com.example job") + program(tool), false, std::nullopt},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string name = "com.example.job" + std::to_string(index++) + ".plist";
        const std::string path =
            list((c.inBundle ? bundleAgents() : mac.inHome("Library/LaunchAgents")) + "/" + name, c.body);
        // The list's place and `appPath` have to agree: a bundle job is both stored in the bundle
        // and read with the bundle's path, a plain job neither.
        const auto service = read(path, c.inBundle ? std::optional<std::string>(bundle) : std::nullopt);
        // This check is fatal, so a wrong result ends the test at this case. It also lets the next
        // block dereference c.program, because by then both are set or both are empty.
        ASSERT_EQ(service.has_value(), c.program.has_value());
        if (service) {
            EXPECT_EQ(service->programPath, *c.program);
        }
    }
}

// A list is read only from a regular file that is not a link, is within the size limit and holds a
// whole dictionary. The limit itself is still accepted; one byte more is not.
TEST_F(BackgroundServices, FilesThatAreNoJobDescription) {
    const std::string agents = mac.inHome("Library/LaunchAgents");
    const std::string valid = FakeMac::xmlPropertyList(label() + program(tool));
    // An XML list of exactly `bytes` bytes, padded with white space inside the dictionary.
    auto ofSize = [&](std::size_t bytes) {
        // The last </dict> is the closing tag, and white space before it leaves the parsed
        // contents alone, so only the size differs. `bytes` must not be smaller than the valid
        // list, as the unsigned difference would wrap. For example, a 300-byte list asked to have
        // 1000 bytes gains 700 spaces.
        std::string padded = valid;
        padded.insert(padded.rfind("</dict>"), std::string(bytes - valid.size(), ' '));
        return padded;
    };
    // The link case points at this valid list, so its refusal comes from the link and not from the
    // contents.
    const std::string elsewhere = mac.file(mac.inHome("Documents/job.plist"), valid);

    struct Case {
        std::string label;
        std::function<void(const std::string& path)> make;
        bool read;
    };
    const std::vector<Case> cases = {
        {"a valid list", [&](const std::string& p) { mac.file(p, valid); }, true},
        {"exactly the launchd limit",
         [&](const std::string& p) { mac.file(p, ofSize(AppInventory::kLaunchdPropertyListLimit)); }, true},
        {"one byte over the launchd limit",
         [&](const std::string& p) { mac.file(p, ofSize(AppInventory::kLaunchdPropertyListLimit + 1)); }, false},
        {"a link to a valid list", [&](const std::string& p) { mac.symlink(elsewhere, p); }, false},
        {"missing", [](const std::string&) {}, false},
        {"damaged", [&](const std::string& p) { mac.file(p, valid.substr(0, valid.size() / 2)); }, false},
        {"empty", [&](const std::string& p) { mac.file(p, ""); }, false},
        {"an array", [&](const std::string& p) { mac.file(p, "<plist version=\"1.0\"><array/></plist>"); }, false},
        {"a folder", [&](const std::string& p) { mac.folder(p); }, false},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The path is new for each case, so `make` never has to clear away a folder or link left
        // by an earlier one.
        const std::string path = agents + "/com.example.file" + std::to_string(index++) + ".plist";
        c.make(path);
        EXPECT_EQ(read(path, std::nullopt).has_value(), c.read);
    }
    // A valid list whose own path holds a line feed.
    EXPECT_FALSE(read(mac.file(agents + "/with\nline.plist", valid), std::nullopt));
}

// The domain follows from the list's folder: one named exactly LaunchDaemons gives system, the
// other folders here give the user's session. An administrator is needed for the system domain,
// and also for a list that lies outside both the home and the bundle. So /Library/LaunchDaemonsOld
// gets the user's domain but still needs an administrator because of where it lies.
TEST_F(BackgroundServices, DomainAdministratorNeedAndTheRecord) {
    // A bundle job may not run the outside tool, and a plain job cannot use BundleProgram, so each
    // kind of place needs its own body to give a record at all.
    const std::string agentBody = label() + program(tool);
    const std::string bundleBody = label() + bundleProgram("Contents/MacOS/Helper");
    struct Case {
        std::string label;
        std::string folder;
        bool inBundle;
        std::string domain;
        bool administrator;
    };
    const std::vector<Case> cases = {
        {"system daemons", mac.system("/Library/LaunchDaemons"), false, "system", true},
        {"daemons inside the bundle", bundle + "/Contents/Library/LaunchDaemons", true, "system", true},
        {"daemons in the home", mac.inHome("Library/LaunchDaemons"), false, "system", true},
        {"system agents", mac.system("/Library/LaunchAgents"), false, userDomain(), true},
        {"home agents", mac.inHome("Library/LaunchAgents"), false, userDomain(), false},
        {"agents inside the bundle", bundleAgents(), true, userDomain(), false},
        {"a folder only named like daemons", mac.system("/Library/LaunchDaemonsOld"), false, userDomain(), true},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = list(c.folder + "/com.example.where" + std::to_string(index++) + ".plist",
                                      c.inBundle ? bundleBody : agentBody);
        const auto service = read(path, c.inBundle ? std::optional<std::string>(bundle) : std::nullopt);
        ASSERT_TRUE(service);
        EXPECT_EQ(service->domain, c.domain);
        EXPECT_EQ(service->requiresAdministrator, c.administrator);
        EXPECT_EQ(service->plistPath, path);
        EXPECT_EQ(service->label, "com.example.job");
        // The digest covers the bytes of the list file and not the parsed job, so an edit that
        // leaves the job the same still shows.
        EXPECT_EQ(service->digest, CodeSignature::fileDigest(path));
        EXPECT_EQ(service->owners, std::set<std::string>{bundle});
        // `read` leaves both fields empty. A test that needs a recorded executable digest sets it
        // on the record itself.
        EXPECT_FALSE(service->executableDigest);
        EXPECT_FALSE(service->helperProof);
    }

    // The home is compared in its resolved form: a home reached through a link still owns its
    // agents, and no home at all owns none.
    const std::string homeAgent = list(mac.inHome("Library/LaunchAgents/com.example.mine.plist"), agentBody);
    const std::string linkedHome = mac.symlink(mac.home(), mac.system("/Users/linked"));
    // Only the home argument goes through the link; the list's path does not. Comparing the two as
    // plain text would find no match and wrongly ask for an administrator.
    EXPECT_FALSE(AppBackgroundServices::read(homeAgent, std::nullopt, {}, linkedHome)->requiresAdministrator);
    EXPECT_TRUE(AppBackgroundServices::read(homeAgent, std::nullopt, {}, "")->requiresAdministrator);
}

// Each case takes a new record, changes the disk or the record, and expects the check to pass or
// refuse. The executable is compared only when the record holds its digest: a replaced helper
// passes without one and is refused with the helper text when there is one.
TEST_F(BackgroundServices, VerifyReadsTheListAgainInsideItsBundle) {
    const std::string helper = bundle + "/Contents/MacOS/Helper";
    const std::string body = label() + bundleProgram("Contents/MacOS/Helper");
    // This copy holds the same bytes as the scanned list, so the case that links to it cannot be
    // caught by the digest, only by the list having become a link.
    const std::string elsewhere = mac.file(mac.inHome("Documents/copy.plist"), FakeMac::xmlPropertyList(body));

    struct Case {
        std::string label;
        bool privileged;  // the scan recorded the program's digest
        std::function<void(const std::string& path)> change;
        std::function<void(AppBackgroundService&)> edit;
        std::optional<std::string> refusal;
    };
    const auto same = [](const std::string&) {};
    const auto asRecorded = [](AppBackgroundService&) {};
    // The added space leaves the parsed job as it was, so that case shows that the list's bytes
    // are compared too. The edits to the domain and label leave the disk alone and make the record
    // itself disagree with it.
    const std::vector<Case> cases = {
        {"unchanged", false, same, asRecorded, std::nullopt},
        {"unchanged privileged helper", true, same, asRecorded, std::nullopt},
        {"one byte of the list edited", false,
         [&](const std::string& p) { mac.file(p, FakeMac::xmlPropertyList(body + " ")); }, asRecorded, kChanged},
        {"another program", false,
         [&](const std::string& p) {
             mac.file(p, FakeMac::xmlPropertyList(label() + bundleProgram("Contents/MacOS/A")));
         },
         asRecorded, kChanged},
        {"list removed", false, [](const std::string& p) { ::unlink(p.c_str()); }, asRecorded, kChanged},
        {"list replaced by a link to the same bytes", false,
         [&](const std::string& p) {
             ::unlink(p.c_str());
             mac.symlink(elsewhere, p);
         },
         asRecorded, kChanged},
        {"recorded for another session", false, same, [](AppBackgroundService& s) { s.domain = "gui/4242"; }, kChanged},
        {"recorded under another label", false, same, [](AppBackgroundService& s) { s.label = "com.example.other"; },
         kChanged},
        // Where the stop runs is decided again by the stopper; the flag alone is no change.
        {"administrator need not compared", false, same,
         [](AppBackgroundService& s) { s.requiresAdministrator = !s.requiresAdministrator; }, std::nullopt},
        {"helper replaced, digest recorded", true, [&](const std::string&) { mac.file(helper, "replaced", 0755); },
         asRecorded, kHelperChanged},
        {"helper replaced, no digest recorded", false, [&](const std::string&) { mac.file(helper, "replaced", 0755); },
         asRecorded, std::nullopt},
        {"helper removed, digest recorded", true, [&](const std::string&) { ::unlink(helper.c_str()); }, asRecorded,
         kHelperChanged},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Earlier cases replace or remove the helper. It is put back before the list is read, or a
        // later case would start without the original program.
        mac.file(helper, "helper", 0755);
        const std::string path =
            list(bundleAgents() + "/com.example.verify" + std::to_string(index++) + ".plist", body);
        auto service = read(path, bundle);
        ASSERT_TRUE(service);
        // The digest stands for the state at scan time, so it has to be taken before c.change
        // touches the helper.
        if (c.privileged) service->executableDigest = CodeSignature::fileDigest(helper);
        c.change(path);
        c.edit(*service);
        expectRefusal(*service, c.refusal);
    }
}

}  // namespace
}  // namespace sorvanto
