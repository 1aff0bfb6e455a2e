// The stop script, and what it proves before it acts.
//
// The script runs as root for daemons and for agents outside the home folder, so it trusts
// nothing it did not check itself: the property list's bytes, the program's bytes when a digest
// was recorded for it, the owning application of a privileged helper, the form of the domain and
// label, and that the job launchd has loaded under that label came from the checked list. Every
// file it digests is read through one descriptor, opened without following a link and without
// waiting, that is proven after opening to be a regular file and the file the path names (`stat`
// of the path against the descriptor's device and inode): a link, a FIFO or a file swapped in
// between the test and the read is refused instead of digested, and never holds root waiting.
//
// Why reading the list by path is enough: nothing in the script acts on the list or the program.
// `bootout` names the job by domain and label, and launchd removes the job it holds in memory; it
// does not read the list again. So the check that binds the stop to what the user was shown is
// the comparison of the loaded job's recorded source ("path = " in the print output) with the
// checked path, made after the digest: a job of that label loaded from any other file is refused,
// and a list changed after the scan is refused before launchd is asked anything. A list swapped
// back and forth around the digest can at most stop the job the user agreed to stop, loaded from
// the path the user was shown. The owner check likewise gates the stop but acts on nothing in the
// application, so it reads the bundle by path as the code-signing tool does.
//
// Tools, by absolute path: the code-signing stand-in installed with the application (the root
// scripts' "codesign"); perl, only to open and hold the file (heldOpenCommand); /usr/bin/sha256sum,
// which prints the digest as 64 lower-case hexadecimal digits before its first space (read from
// the descriptor, so it never sees a file name: it escapes names that hold a backslash or a line
// feed, and the digest line with them); GNU stat; sed, head, kill and sleep. A missing tool ends the script with a
// non-zero status: the stop is refused.

#include "modules/applications/AppServiceStopper.h"

#include "model/SafetyGuard.h"
#include "platform/concurrency/TaskContext.h"
#include "platform/CommandRunner.h"
#include "privileged/PrivilegedAtomicMover.h"
#include "platform/StandInTools.h"
#include "platform/SystemTools.h"

namespace sorvanto::AppServiceStopper {

namespace {

constexpr double kTimeLimit = 10;

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) {
        text += line;
        text += '\n';
    }
    return text;
}

// Prints the device and inode of the held file and the SHA-256 of what it reads through it
// ("dev:ino <digest>  -"), sha256sum reading the held descriptor.
const std::string& heldDigest() {
    static const std::string text = heldOpenCommand(
        "print \"$s[0]:$s[1] \"; exec { \"" + platform::SystemTools::sha256sum() + "\" } \"sha256sum\" or exit 1");
    return text;
}

std::string makeHelperOwnerCheck() {
    // A compile-time path of the installed tool, not a value: nothing of a service is spliced in.
    const std::string codesign = PrivilegedAtomicMover::codesignToolPath();
    return joined({
        "checked_digest() {",
        "    [ -f \"$1\" ] && [ ! -L \"$1\" ] || return 1",
        "    held=$(" + heldDigest() + " \"$1\") || return 1",
        "    [ \"$(" + platform::SystemTools::fileStatus() + " -c %d:%i -- \"$1\")\" = \"${held%% *}\" ] || return 1",
        "    checked=${held#* }",
        "    checked=${checked%% *}",
        "}",
        "verify_helper_owner() {",
        "    [ -n \"$1\" ] || return 0",
        "    " + codesign + " --verify --deep --strict --all-architectures \"$1\" >/dev/null 2>&1 || return 1",
        "    owner_code=$(" + codesign + " -d --verbose=4 \"$1\" 2>&1 | " + platform::SystemTools::streamEditor() +
            " -n 's/^CDHash=//p')",
        "    [ \"$owner_code\" = \"$2\" ] || return 1",
        "    if [ -n \"$3\" ]; then",
        "        checked_digest \"$1/Contents/_CodeSignature/CodeResources\" || return 1",
        "        [ \"$checked\" = \"$3\" ] || return 1",
        "    fi",
        "}",
    });
}

std::string makeLoadedJobCheck() {
    return joined({
        "loaded_job() {",
        "    source=$(printf '%s\\n' \"$1\" | " + platform::SystemTools::streamEditor() +
            " -n 's/^[[:space:]]*path = //p' | " + platform::SystemTools::head() + " -n 1)",
        "    [ \"$source\" = \"$2\" ] || [ \"$source\" = \"$3\" ] || return 1",
        "    pid=$(printf '%s\\n' \"$1\" | " + platform::SystemTools::streamEditor() +
            " -n 's/^[[:space:]]*pid = //p' | " + platform::SystemTools::head() + " -n 1)",
        "    case \"$pid\" in *[!0-9]*) return 1 ;; esac",
        "}",
    });
}

std::string makeStopScript() {
    std::string script = helperOwnerCheck() + loadedJobCheck();
    script += joined({
        // The targets launchctl is given: a domain of the two forms a job record has, and a
        // label of the characters a label may hold (so never a "/" that would name another job).
        "case \"$2\" in system) ;; gui/|gui/*[!0-9]*) exit 1 ;; gui/*) ;; *) exit 1 ;; esac",
        "case \"$3\" in ''|*[!A-Za-z0-9._-]*) exit 1 ;; esac",
        "checked_digest \"$4\" || exit 1",
        "[ \"$checked\" = \"$5\" ] || exit 1",
        "if [ -n \"$7\" ]; then",
        "    checked_digest \"$8\" || exit 1",
        "    [ \"$checked\" = \"$7\" ] || exit 1",
        "fi",
        "verify_helper_owner \"${9}\" \"${10}\" \"${11}\" || exit 1",
        "\"$1\" print \"$2\" >/dev/null 2>&1 || exit 1",
        "job=$(\"$1\" print \"$2/$3\" 2>/dev/null)",
        "state=$?",
        "[ \"$state\" -eq 113 ] && exit 0",
        "[ \"$state\" -eq 0 ] || exit 1",
        "loaded_job \"$job\" \"$4\" \"$6\" || exit 1",
        "\"$1\" bootout \"$2/$3\" >/dev/null 2>&1",
        "for attempt in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20; do",
        "    \"$1\" print \"$2/$3\" >/dev/null 2>&1",
        "    state=$?",
        "    if [ \"$state\" -eq 113 ]; then",
        "        if [ -z \"$pid\" ] || ! " + platform::SystemTools::kill() +
            " -0 \"$pid\" 2>/dev/null; then exit 0; fi",
        "    elif [ \"$state\" -ne 0 ]; then exit 1",
        "    fi",
        "    " + platform::SystemTools::sleep() + " 0.25",
        "done",
    });
    return script + "exit 1";
}

}  // namespace

std::string launchctlToolPath() { return platform::StandInTools::launchctl(); }

// The shell cannot open without blocking, so the open is perl's (an essential package here), in
// taint mode so that no PERL5LIB or PERL5OPT of the caller is read, with the environment cleared
// before the tool that reads the held descriptor runs.
std::string heldOpenCommand(const std::string& then) {
    return platform::SystemTools::perl() +
           " -T -MFcntl -e '"
           "sysopen(my $f, $ARGV[0], O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY) or exit 1; "
           "my @s = stat($f) or exit 1; -f _ or exit 1; "
           "fcntl($f, F_SETFL, 0) or exit 1; open(STDIN, \"<&\", $f) or exit 1; close($f); "
           "%ENV = (PATH => \"" +
           platform::SystemTools::searchPath() + "\"); $| = 1; " + then + "' --";
}

const std::string& helperOwnerCheck() {
    static const std::string text = makeHelperOwnerCheck();
    return text;
}

const std::string& loadedJobCheck() {
    static const std::string text = makeLoadedJobCheck();
    return text;
}

const std::string& stopScript() {
    static const std::string text = makeStopScript();
    return text;
}

std::vector<std::string> command(const AppBackgroundService& service, const std::string& launchctlPath) {
    const auto& proof = service.helperProof;
    return {
        platform::SystemTools::shell(),
        "-c",
        stopScript(),
        "--",
        launchctlPath,
        service.domain,
        service.label,
        service.plistPath,
        service.digest,
        SafetyGuard::normalize(service.plistPath),
        service.executableDigest.value_or(""),
        service.programPath,
        proof ? proof->appPath : "",
        proof ? proof->appCodeDigest : "",
        proof ? proof->resourceEnvelopeDigest.value_or("") : "",
    };
}

bool execute(const std::vector<std::string>& argv, bool administrator, const PrivilegedRunner::Executor& executor) {
    if (argv.empty()) return false;
    if (administrator) {
        const auto outcome = PrivilegedRunner::run({argv}, false, executor);
        if (outcome.cancelled) throw concurrency::CancellationError();
        return outcome.failedCommands.empty();
    }
    const auto result = CommandRunner::run(argv.front(), {argv.begin() + 1, argv.end()}, kTimeLimit);
    concurrency::checkCancellation();
    return result.status == 0;
}

}  // namespace sorvanto::AppServiceStopper
