// Removing one file of an uninstall: the last checks, the move to the Trash as the user, and the
// administrator move the system's refusal leads to, with its root script run for real (as the
// current user, which CI makes root) on hostile names and on a Trash folder swapped for a link.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <system_error>

#include "cleaning/CleanupPreflight.h"
#include "model/AppActionError.h"
#include "model/CodeSignature.h"
#include "model/FileRevision.h"
#include "model/FileWalker.h"
#include "modules/applications/AppLeftovers.h"
#include "modules/applications/AppUninstallFileRemoval.h"
#include "platform/SystemPaths.h"
#include "platform/concurrency/TaskContext.h"
#include "platform/CommandRunner.h"
#include "tests/support/FakeMac.h"
#include "tests/support/TreeFingerprint.h"

namespace sorvanto {
namespace uninstall_file_tests {

namespace fs = std::filesystem;
using testsupport::FakeMac;
using testsupport::treeFingerprint;

// An unreadable or missing file yields an empty string, not an error, so comparing the result with
// non-empty text also proves that the file exists.
std::string contentsOf(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// lstat looks at the entry itself, so a link counts as present even when its target is gone. A
// failure of lstat for another reason also reads as absent.
bool present(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// Only ActionError is turned into text. Another exception type passes through and fails the test,
// so a broken set-up, such as the runtime_error from `remove`, can't pass for a refusal. The
// marker returned at the end keeps "nothing was thrown" apart from a refusal message.
std::string refusalOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const AppActions::ActionError& error) {
        return error.errorDescription();
    }
    return "(no refusal)";
}

class UninstallFileRemoval : public ::testing::Test {
protected:
    // The current paths are copied in the initialiser list because the body replaces them straight
    // away. Trash and home lookups made through SystemPaths then land in the temporary tree.
    UninstallFileRemoval() : previous_(platform::SystemPaths::current()) {
        platform::SystemPaths::setCurrent(platform::SystemPaths{mac.root()});
        options.home = mac.home();
        canary = mac.folder(mac.inHome("Documents/canary"));
        mac.file(canary + "/precious", "precious contents");
    }
    // The destructor body runs before the members are destroyed, so the shared paths stop pointing
    // into the temporary tree while `mac` still exists. Skipping this would leave later tests in
    // the process with paths to a deleted folder.
    ~UninstallFileRemoval() override { platform::SystemPaths::setCurrent(previous_); }

    // An item of loose files (no application): each path's allowed root is the home's Library.
    static CleanItem looseItem(const std::vector<std::string>& paths) {
        CleanItem item;
        item.id = item.name = "Loose";
        item.paths = paths;
        item.action = ItemActions::Custom{"uninstall"};
        return item;
    }

    // The runtime whose own move is refused for lack of permission, so the administrator route
    // runs; the batch runs without a prompt (`beforeBatch` first), under a fixed unique name.
    AppActions::FileRemovalRuntime refusedRuntime() {
        // Starts from the live runtime and replaces three hooks, so the checks and the script stay
        // real. The lambdas capture `this`, so the runtime must not outlive the fixture.
        AppActions::FileRemovalRuntime runtime = AppActions::FileRemovalRuntime::live();
        runtime.trash = [](const std::string& path, const std::string&,
                           const platform::Trash::CheckedItem&) -> std::string {
            // EACCES is what makes this count as a refusal by the system, which is what sends the
            // file on to the administrator move.
            throw std::system_error(EACCES, std::generic_category(), path);
        };
        runtime.administratorExecutor = [this](const PrivilegedRunner::Batch& batch) {
            // Counted before the hook and the script run, so a batch that fails part way still
            // shows in `batches`.
            ++batches;
            if (beforeBatch) beforeBatch();
            return PrivilegedRunner::executeWithoutPrompt(batch);
        };
        // Adds a running digit to eleven zeros, which gives the last group the twelve characters
        // of a UUID. The first call ends in ...000000000001. The width holds for up to nine calls
        // per test, since the counter starts at zero with each new fixture.
        runtime.uniqueName = [this] { return "5F1D6A02-0000-4000-8000-00000000000" + std::to_string(++names); };
        return runtime;
    }

    // Records the plan and the file's identity immediately before the removal, as a caller would
    // after its own checks. Anything changed earlier is part of that record, while a change made
    // in `beforeBatch` comes after it. The item needs at least one path because of front(), and
    // nullopt means that no quarantine session takes part.
    std::int64_t remove(const CleanItem& item, const std::string& path, const AppActions::FileRemovalRuntime& runtime) {
        const auto plan = CleanupPreflight::capture(item, options, false);
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0) throw std::runtime_error("nothing at " + path);
        return AppActions::removeUninstallFile(path, item, options, plan, item.paths.front(),
                                               platform::Trash::CheckedItem::of(status), std::nullopt, runtime);
    }

    FakeMac mac;
    PerformOptions options;
    std::string canary;
    int batches = 0;
    int names = 0;
    // Left empty, it adds nothing. When set, it runs at the last moment before the root script,
    // which is where a test can change the tree behind the checks already made.
    std::function<void()> beforeBatch;

private:
    platform::SystemPaths previous_;
};

TEST_F(UninstallFileRemoval, AFileTheUserMayMoveGoesToTheTrashWithoutAPrompt) {
    const std::string file = mac.fileOfSize(mac.inHome("Library/Caches/com.example.cache.db"), 9000);
    auto runtime = refusedRuntime();
    // Puts the real move back but keeps the counting administrator hook, so a needless fall into
    // that route would show up in `batches`.
    runtime.trash = AppActions::FileRemovalRuntime::live().trash;
    const auto bytes = remove(looseItem({file}), file, runtime);
    // A lower bound, because space on disk is handed out in whole blocks: with 4096-byte blocks,
    // 9000 bytes take up 12288.
    EXPECT_GE(bytes, 9000);
    EXPECT_FALSE(present(file));
    EXPECT_TRUE(present(mac.trash().files() + "/com.example.cache.db"));
    EXPECT_EQ(batches, 0);
}

// Names that would break out of a script that spliced them into its text: each is only ever a
// positional parameter, and lands in the Trash under its own name and the move's unique name.
TEST_F(UninstallFileRemoval, TheAdministratorMoveTakesHostileNamesAsTheyAre) {
    // Each entry tries a different way for shell text to be misread: quotes, two forms of command
    // substitution, a line break, words that look like options, operators with a redirection, and
    // a glob.
    const std::vector<std::string> names = {
        "it's \"quoted\"", "$(touch pwned)", "`touch pwned`", "line\nbreak", "-rf", "--", "a;b&&c|d > e", "*",
    };
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        const std::string file = mac.file(mac.inHome("Library/Caches/" + name), "contents of " + name);
        // The local `names` hides the fixture's counter, hence `this->`. It is read before the
        // removal so that the expected suffix can be worked out: if four names have been handed
        // out, this move should use the one ending in 5.
        const int before = this->names;
        const auto bytes = remove(looseItem({file}), file, refusedRuntime());
        EXPECT_GT(bytes, 0);
        EXPECT_FALSE(present(file));
        const std::string landed =
            mac.trash().files() + "/" + name + " 5F1D6A02-0000-4000-8000-00000000000" + std::to_string(before + 1);
        EXPECT_EQ(contentsOf(landed), "contents of " + name);
        // The record carries the final name in the Trash, suffix included, and not the original
        // one. Cutting after the last slash is enough because none of the names contains a slash.
        EXPECT_TRUE(present(mac.trash().info() + "/" + landed.substr(landed.rfind('/') + 1) + ".trashinfo"));
    }
    // One batch for each name shows that every file took the administrator route and that none
    // needed a second attempt.
    EXPECT_EQ(batches, static_cast<int>(names.size()));
    // An evaluated `touch pwned` would leave its file in the shell's working directory, so the
    // folders the move deals with are searched for it.
    for (const auto& place : {mac.inHome("Library/Caches"), mac.home(), mac.trash().files(), mac.root()}) {
        EXPECT_FALSE(present(place + "/pwned")) << place;
    }
}

TEST_F(UninstallFileRemoval, AMissingTrashFolderIsMadePrivateBeforeTheAdministratorMove) {
    // Removes the whole Trash, records folder included, so the run has to create it before the
    // script can check the folder it writes into.
    fs::remove_all(mac.trash().folder);
    const std::string file = mac.file(mac.inHome("Library/Caches/com.example.locked"), "x");
    remove(looseItem({file}), file, refusedRuntime());
    struct stat status {};
    ASSERT_EQ(::lstat(mac.trash().files().c_str(), &status), 0);
    // The mask keeps the set-id and sticky bits as well as the nine permission bits, so the folder
    // must be open to its owner and carry nothing else.
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    EXPECT_FALSE(present(file));
}

// A Trash folder swapped for a link to another folder, before the checks or between them and the
// root script: nothing is moved, the link's target is untouched, and the desktop's record of
// the move is taken back.
TEST_F(UninstallFileRemoval, ATrashFolderSwappedForALinkIsRefusedAndNothingMoves) {
    const auto swapTrash = [this] {
        // The real folder has to go first, since a link can't be created over an existing entry.
        fs::remove_all(mac.trash().files());
        fs::create_directory_symlink(canary, mac.trash().files());
    };
    for (const bool duringPrompt : {false, true}) {
        SCOPED_TRACE(duringPrompt ? "while the prompt is shown" : "before the move");
        // Each round needs a real Trash again, as the previous one may have left the link in
        // place. remove_all deletes a link itself and does not enter its target, so this clean-up
        // leaves the canary alone.
        fs::remove_all(mac.trash().folder);
        mac.folder(mac.trash().files(), 0700);
        mac.folder(mac.trash().info(), 0700);
        const std::string file = mac.file(mac.inHome("Library/Caches/com.example.swap"), "system file");
        const auto canaryBefore = treeFingerprint(canary);
        if (duringPrompt) {
            // Delays the swap until the batch is about to run, after the checks in the calling
            // process have passed on the real folder. Only the root script can still notice it.
            beforeBatch = swapTrash;
        } else {
            swapTrash();
            beforeBatch = {};
        }
        // The two rounds are stopped at different stages, so the test asks for some exception and
        // leaves the proof to the state of the tree below.
        EXPECT_THROW(remove(looseItem({file}), file, refusedRuntime()), std::exception);
        EXPECT_EQ(contentsOf(file), "system file");
        EXPECT_EQ(treeFingerprint(canary), canaryBefore);
        EXPECT_TRUE(FileWalker::children(mac.trash().info()).empty());
    }
}

TEST_F(UninstallFileRemoval, RefusalsBeforeAnyMove) {
    const std::string helper = mac.file(mac.inHome("Library/Caches/net.vendor.helper"), "helper");
    const std::string system = mac.file(mac.inHome("Library/Caches/com.apple.thing"), "x");

    AppResource resource;
    // Path, canonical path and allowed root all agree here, which leaves the helper proof as the
    // part that can be refused.
    resource.path = helper;
    resource.canonicalPath = helper;
    resource.allowedRoot = mac.inHome("Library/Caches");
    resource.owners = {"/Applications/Vendor.app"};
    resource.helperProof = PrivilegedHelperProof{};
    resource.helperProof->installedDigest = std::string(64, '0');

    CleanItem changedHelper = looseItem({helper});
    changedHelper.resources = {resource};
    // Comparing the full message shows which check answered, so a refusal for some other reason
    // would not pass.
    EXPECT_EQ(refusalOf([&] { remove(changedHelper, helper, refusedRuntime()); }),
              "The privileged helper changed. Scan again before removing files.");

    CleanItem moved = changedHelper;
    // The stale proof is dropped so that the helper check can't answer first. What remains wrong
    // is the canonical path, which names a place the file doesn't resolve to.
    moved.resources.front().helperProof.reset();
    moved.resources.front().canonicalPath = mac.inHome("Library/Caches/elsewhere");
    EXPECT_EQ(refusalOf([&] { remove(moved, helper, refusedRuntime()); }), "The file location changed. Scan again.");

    CleanItem appleItem = looseItem({system});
    appleItem.application = InstalledApp{};
    appleItem.application->path = system;
    appleItem.application->isAppleSystemApp = true;
    EXPECT_EQ(refusalOf([&] { remove(appleItem, system, refusedRuntime()); }),
              "The system protects this file, so it was kept: " + system);
    // The user's own move is rigged to fail, so a file that got past these checks would have
    // reached the administrator route and raised the count.
    EXPECT_EQ(batches, 0);
    EXPECT_TRUE(present(helper));
    EXPECT_TRUE(present(system));
}

TEST_F(UninstallFileRemoval, ACancelledPromptOrAMoveThatLeftTheFileEndTheStep) {
    const std::string file = mac.file(mac.inHome("Library/Caches/com.example.kept"), "x");
    auto cancelled = refusedRuntime();
    // Replaces the counting hook, so no script runs and `batches` stays as it is.
    cancelled.administratorExecutor = [](const PrivilegedRunner::Batch&) {
        return PrivilegedRunner::ScriptResult::cancelledByUser();
    };
    // A cancelled prompt surfaces as a cancellation and not as an ActionError, so callers can tell
    // the user's choice from a failure. The file has to survive this, because the second half of
    // the test uses it again.
    EXPECT_THROW(remove(looseItem({file}), file, cancelled), concurrency::CancellationError);
    EXPECT_TRUE(present(file));

    // A batch that reports success without having moved anything.
    auto idle = refusedRuntime();
    // Success with empty output is not taken at its word: the removal looks for the file
    // afterwards and reports a permission refusal when it is still there.
    idle.administratorExecutor = [](const PrivilegedRunner::Batch&) { return PrivilegedRunner::ScriptResult::ran(""); };
    EXPECT_EQ(
        refusalOf([&] { remove(looseItem({file}), file, idle); }),
        "\u201Ccom.example.kept\u201D couldn\u2019t be removed because you don\u2019t have permission to access it.");
    EXPECT_TRUE(present(file));
    // Covers both attempts: a Trash record written ahead of a move that didn't happen must not
    // stay behind.
    EXPECT_TRUE(FileWalker::children(mac.trash().info()).empty());
}

// The root script on its own: what it refuses, and that it never replaces anything.
TEST_F(UninstallFileRemoval, TheTrashScriptChecksTheFileAndTheFolderItWritesInto) {
    const std::string folder = mac.folder(mac.inHome("Target"), 0700);
    const std::string elsewhere = mac.folder(mac.inHome("Elsewhere"), 0700);
    const std::string linked = mac.symlink(elsewhere, mac.inHome("Linked"));
    const std::string me = std::to_string(::getuid());
    struct Case {
        const char* name;
        std::string target;
        // A function and not a value, because the source is rebuilt for each case and its digest
        // can only be taken once it exists.
        std::function<std::optional<std::string>(const std::string& file)> digest;
        std::string owner;
        bool linkInstead = false;
        bool occupied = false;
        bool moves;
    };
    const auto digestOf = [](const std::string& file) { return CodeSignature::fileDigest(file); };
    const auto otherDigest = [](const std::string&) { return std::optional<std::string>(std::string(64, 'a')); };
    const auto noDigest = [](const std::string&) { return std::optional<std::string>(); };
    // The first row is the plain case that moves, and each later row changes one condition, so its
    // result can be put down to that condition. The fourth, for example, names getuid() + 1 as
    // owner of a folder that belongs to the current user.
    const std::vector<Case> cases = {
        {"a free name in the user's folder", folder + "/moved", noDigest, me, false, false, true},
        {"with the scanned digest", folder + "/moved", digestOf, me, false, false, true},
        {"with another digest", folder + "/moved", otherDigest, me, false, false, false},
        {"a folder of another user", folder + "/moved", noDigest, std::to_string(::getuid() + 1), false, false, false},
        {"a folder reached through a link", linked + "/moved", noDigest, me, false, false, false},
        {"a name already taken", folder + "/moved", noDigest, me, false, true, false},
        {"a file that is a link", folder + "/moved", noDigest, me, true, false, false},
        {"no folder at all", "moved", noDigest, me, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = mac.inHome("Library/Caches/source");
        // A refused case leaves its source behind and a successful one leaves `moved`. Without
        // this clean-up the second row would find the name taken by the first and fail for the
        // wrong reason.
        fs::remove_all(source);
        fs::remove_all(folder + "/moved");
        if (c.linkInstead) {
            mac.symlink(canary + "/precious", source);
        } else {
            mac.file(source, "payload");
        }
        if (c.occupied) mac.file(folder + "/moved", "already here");
        const auto command = AppActions::privilegedTrashCommand(source, c.target, c.digest(source), std::nullopt,
                                                                static_cast<uid_t>(std::stoul(c.owner)));
        // The first element is the program and the rest are its arguments, so names reach the
        // script as separate values with no further quoting.
        const auto result = CommandRunner::run(command.front(), {command.begin() + 1, command.end()}, 10);
        EXPECT_EQ(result.status == 0, c.moves) << result.output;
        // Checked apart from the exit status, so a script that reports a refusal after moving the
        // file, or success without moving it, fails. For the row whose source is a link, it is the
        // link itself that must remain.
        EXPECT_EQ(present(source), !c.moves);
        if (c.occupied) {
            EXPECT_EQ(contentsOf(folder + "/moved"), "already here");
        }
        // Guards the row that goes through `linked`: a script that followed the link would put the
        // file here.
        EXPECT_FALSE(present(elsewhere + "/moved"));
    }
    EXPECT_EQ(contentsOf(canary + "/precious"), "precious contents");
}

// With a quarantine session the file goes to the session, never to the Trash, whatever the
// session answers; threat evidence must still match the file.
TEST_F(UninstallFileRemoval, AQuarantineSessionTakesTheFileAndThreatEvidenceMustStillHold) {
    const std::string file = mac.file(mac.inHome("Library/Caches/com.example.threat"), "payload");
    CleanItem item = looseItem({file});
    const auto plan = CleanupPreflight::capture(item, options, false);
    struct stat status {};
    ASSERT_EQ(::lstat(file.c_str(), &status), 0);
    const auto checked = platform::Trash::CheckedItem::of(status);

    std::vector<std::string> quarantined;
    bool refuse = false;
    const AppActions::QuarantineSession session{[&](const std::string& path, const CleanupPreflight::Plan&,
                                                    const PerformOptions&, const std::optional<std::string>& digest,
                                                    const std::optional<PrivilegedHelperProof>& proof) {
        // The item carries no resources and so no helper proof, which is why the session is handed
        // neither a digest nor a proof.
        EXPECT_FALSE(digest);
        EXPECT_FALSE(proof);
        // Thrown before the path is recorded, so the refused call leaves no trace and the list
        // below must hold exactly one entry.
        if (refuse) throw std::runtime_error("the session refused");
        quarantined.push_back(path);
    }};
    auto runtime = refusedRuntime();
    int trashed = 0;
    runtime.trash = [&](const std::string& path, const std::string&, const platform::Trash::CheckedItem&) {
        ++trashed;
        return path;
    };

    refuse = true;
    // The session's own error comes through unchanged, and the Trash count below shows that it did
    // not become a reason to try another route.
    EXPECT_THROW(AppActions::removeUninstallFile(file, item, options, plan, file, checked, session, runtime),
                 std::runtime_error);
    refuse = false;
    // This session only notes the path, so the file stays where it was. The size is returned all
    // the same, and `checked` and `plan` remain valid for the calls that follow.
    EXPECT_GT(AppActions::removeUninstallFile(file, item, options, plan, file, checked, session, runtime), 0);
    EXPECT_EQ(quarantined, std::vector<std::string>{file});
    EXPECT_EQ(trashed, 0);
    EXPECT_EQ(batches, 0);

    // Evidence recorded for another revision of the file, or not covering it, refuses it.
    for (const std::string& revision : {std::string(64, 'f'), std::string()}) {
        CleanItem threat = item;
        threat.threatEvidence = ThreatFindingEvidence{};
        if (!revision.empty()) threat.threatEvidence->files.push_back({file, revision});
        EXPECT_EQ(refusalOf([&] {
                      AppActions::removeUninstallFile(file, threat, options, plan, file, checked, session, runtime);
                  }),
                  "The threat's files changed since the scan. Scan again.");
    }
    EXPECT_EQ(quarantined.size(), 1u);

    // Evidence of the file as it is lets it go.
    const std::string again = mac.file(mac.inHome("Library/Caches/com.example.threat"), "payload");
    CleanItem current = looseItem({again});
    current.threatEvidence = ThreatFindingEvidence{};
    current.threatEvidence->files.push_back(
        {again, AppLeftovers::measuredRevision(again, AppLeftovers::kRevisionEntryLimit).revision});
    const auto currentPlan = CleanupPreflight::capture(current, options, false);
    ASSERT_EQ(::lstat(again.c_str(), &status), 0);
    AppActions::removeUninstallFile(again, current, options, currentPlan, again,
                                    platform::Trash::CheckedItem::of(status), session, runtime);
    EXPECT_EQ(quarantined.size(), 2u);
}

}  // namespace uninstall_file_tests
}  // namespace sorvanto
