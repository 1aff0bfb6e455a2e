/*
 * Takes application updates through their whole course, from a signed zip on a loopback HTTPS
 * server to the swapped bundle in a fake Applications folder. The fixture installs version 1.0 and
 * packs other versions as zips. Its update() then walks through the stages one by one with a
 * chosen verification policy, whereas servedItem and runRuntime prepare a run through
 * AppActions::update. Trash, reopening and administrator commands are replaced by functions that
 * record their calls or fail on request, so a test sets its switches first, runs, and then looks
 * at the installed version, the records and the leftovers. The system paths are shared by the
 * process and are put back after each test.
 */
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <fstream>

#include "model/AppActionError.h"
#include "model/CodeSignature.h"
#include "modules/applications/AppInventory.h"
#include "modules/applications/updates/AppUpdateCandidates.h"
#include "modules/applications/updates/AppUpdateRecovery.h"
#include "modules/applications/updates/AppUpdates.h"
#include "modules/applications/updates/ArchiveKinds.h"
#include "modules/applications/updates/ArchiveVerification.h"
#include "platform/SystemPaths.h"
#include "platform/Uuid.h"
#include "platform/codesign/Digest.h"
#include "privileged/PrivilegedAtomicMover.h"
#include "tests/support/FakeMac.h"
#include "tests/support/LoopbackHttpsServer.h"
#include "tests/support/TestSigner.h"

namespace sorvanto {
namespace {

namespace fs = std::filesystem;
using AppActions::ActionError;
using testsupport::CannedResponse;
using testsupport::FakeMac;
using testsupport::LoopbackHttpsServer;
using testsupport::SignedAppSpec;
using testsupport::TestSigner;

// The zip of a folder tree, entries named relative to the folder's parent.
std::string zipOf(const std::string& folder) {
    // Taking names relative to the parent keeps the bundle folder in them, as in
    // Tool.app/Contents/Info.plist, so expanding the zip yields a whole application.
    const fs::path base = fs::path(folder).parent_path();
    std::string bytes;
    struct archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    // The memory writer does not grow this buffer, so the zip of a fixture has to fit in 1 MiB.
    std::vector<char> buffer(1 << 20);
    size_t used = 0;
    archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
    // The recursive iterator does not return the folder it starts from, so the folder is put in
    // first.
    std::vector<fs::path> paths{folder};
    for (const auto& entry : fs::recursive_directory_iterator(folder)) paths.push_back(entry.path());
    for (const fs::path& path : paths) {
        struct archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, fs::relative(path, base).string().c_str());
        const auto status = fs::symlink_status(path);
        if (fs::is_directory(status)) {
            archive_entry_set_filetype(entry, AE_IFDIR);
            archive_entry_set_perm(entry, 0755);
            archive_write_header(a, entry);
        } else {
            const auto content = TestSigner::readFile(path.string());
            archive_entry_set_filetype(entry, AE_IFREG);
            // The file's own permission bits are kept because the main program must still be
            // executable after expansion.
            archive_entry_set_perm(entry, static_cast<int>(fs::status(path).permissions() & fs::perms::all));
            // The size belongs to the entry's header and so must be set before the header is
            // written.
            archive_entry_set_size(entry, static_cast<la_int64_t>(content.size()));
            archive_write_header(a, entry);
            archive_write_data(a, content.data(), content.size());
        }
        archive_entry_free(entry);
    }
    // Closing writes the zip's central directory and brings the used count to its final value, so
    // the bytes may only be taken afterwards.
    archive_write_close(a);
    archive_write_free(a);
    return std::string(buffer.data(), used);
}

// Gives the digest as hex text, the form in which captureCask receives the expected checksum.
std::string sha256(const std::string& bytes) {
    return platform::codesign::toHex(platform::codesign::digestOf(
        platform::codesign::HashType::sha256, std::vector<std::uint8_t>(bytes.begin(), bytes.end())));
}

class AppUpdateEndToEnd : public ::testing::Test {
protected:
    // One authority serves the whole suite, so the certificates are not made anew for each test.
    // It stays null when the build tools are missing, and SetUp takes that as its sign to skip.
    static inline testsupport::TestCertificateAuthority* authority = nullptr;
    static void SetUpTestSuite() {
        if (TestSigner::toolsAvailable()) authority = new testsupport::TestCertificateAuthority();
    }
    static void TearDownTestSuite() {
        delete authority;
        authority = nullptr;
    }

    FakeMac mac;
    LoopbackHttpsServer server;
    // The client trusts the test server's own certificate authority. It reads that from the
    // server, so the server must be declared before it.
    HttpClient client{HttpClient::Options{server.caCertificatePem()}};
    // Taken while the fixture is constructed, before SetUp replaces the paths. TearDown also runs
    // after a skipped SetUp and then simply sets the same paths again.
    platform::SystemPaths previousPaths = platform::SystemPaths::current();
    std::string apps;
    std::string appPath;
    std::string temporary;
    // Paths handed to the replaced relaunch and trash functions, kept in call order.
    std::vector<std::string> relaunched;
    std::vector<std::string> trashed;
    // These switches are read by update() only; the runtime made by runRuntime does not look at
    // them.
    bool trashFails = false;
    bool recordFails = false;
    int administratorPrompts = 0;
    // The staging copy fails, so the administrator swap runs for real (no prompt) through its
    // guard, with this build's signing tool in place of the installed one.
    bool throughAdministrator = false;

    void SetUp() override {
        if (!authority) GTEST_SKIP() << "clang and ld64.lld are needed to build signed fixtures";
        platform::SystemPaths::setCurrent(platform::SystemPaths{mac.root()});
        apps = mac.folder(mac.inHome("Applications"));
        temporary = mac.folder(mac.inHome("tmp"));
        // The installed application that the updates start from. Its team is the one a candidate
        // has to match.
        appPath = build(apps, "1.0", "1", "TEAM123456");
    }
    void TearDown() override { platform::SystemPaths::setCurrent(previousPaths); }

    std::string build(const std::string& folder, const std::string& version, const std::string& buildNumber,
                      const std::string& team) {
        SignedAppSpec spec;
        spec.name = "Tool";
        spec.identifier = "com.example.tool";
        spec.teamID = team;
        // The certificate is issued for the same team as the specification names, so passing
        // another team gives a properly signed application that merely belongs to someone else.
        spec.identity = authority->developerID("Example Corp", team);
        // Both architectures are built so that the candidate is native on an ARM as well as on an
        // Intel machine.
        spec.architectures = {testsupport::Architecture::arm64, testsupport::Architecture::x86_64};
        spec.infoStrings = {{"CFBundleShortVersionString", version}, {"CFBundleVersion", buildNumber}};
        const std::string path = TestSigner::makeApp(folder, spec);
        // A bundle has just been written at this path, so earlier knowledge about its signature
        // must not be used again.
        CodeSignature::invalidate(path);
        return path;
    }

    // Serves a zip of a new version and returns its bytes.
    std::string publish(const std::string& version, const std::string& buildNumber, const std::string& team) {
        // The bundle is called Tool.app here too, so a folder with a fresh identifier keeps it
        // apart from the installed one.
        const std::string folder = mac.folder(mac.inHome("release-" + platform::Uuid::make()));
        const std::string zip = zipOf(build(folder, version, buildNumber, team));
        // Only the bytes of the zip survive, so an update has to get the new version from the
        // download.
        fs::remove_all(folder);
        return zip;
    }

    // The update item of a feed that offers version 2.0 as a zip at `url`, served.
    CleanItem servedItem(std::string& url) {
        // The server must already offer the zip when the item is used. The address is handed back
        // through the parameter because the caller needs it for the source string.
        const std::string zip = publish("2.0", "2", "TEAM123456");
        server.serve("/Tool-2.0.zip", CannedResponse{200, {}, zip});
        url = server.url("/Tool-2.0.zip");
        CleanItem item;
        item.id = "update:" + appPath;
        item.name = "Tool";
        item.application = AppInventory::load(appPath);
        item.update = UpdateInfo{};
        // The policy holds what the feed promised: this address, the exact length of the zip,
        // build 2 and version 2.0.
        item.update->appcastVerification = AppcastSignatureVerification::captureFeed(
            appPath, url, std::nullopt, static_cast<std::int64_t>(zip.size()), "2", "2.0");
        return item;
    }

    // The live run with the machine's outside reach replaced: the application runs until the
    // quit prompt, which is answered at once; preparation only proves the snapshot.
    AppActions::UpdateRuntime runRuntime(std::vector<std::string>& steps) {
        AppActions::UpdateRuntime runtime = AppActions::UpdateRuntime::live(RunningAppsGate::Presenter{});
        // The runtime keeps a pointer to the client, and the functions below refer to the caller's
        // steps, so both must outlive the run.
        runtime.client = &client;
        runtime.temporaryFolder = temporary;
        runtime.captureStartup = [] { return std::optional<BackgroundItemInventory::Snapshot>{}; };
        runtime.captureReceipts = [] { return PackageReceiptSnapshot{}; };
        runtime.requireExtensionsReady = [](const CleanItem&, const std::string&) {};
        // Reporting the application as running makes the run ask for it to quit and reopen it at
        // the end.
        runtime.isRunning = [](const CleanItem&, const std::string&) { return true; };
        runtime.requireQuit = [&steps](const CleanItem&, const std::string&, const std::string& reason) {
            steps.push_back(reason);
        };
        runtime.prepare = [&steps](const AppUpdateLifecycle::Snapshot& snapshot, const std::string&,
                                   const std::function<AppUpdateLifecycle::Snapshot()>& refresh) {
            // The snapshot is compared with a fresh one first. If that throws, "prepared" is not
            // recorded.
            AppUpdateLifecycle::validate(snapshot, refresh());
            steps.push_back("prepared");
        };
        runtime.install.trash = [this](const std::string& path, const std::string&) {
            trashed.push_back(path);
            // The bundle is really deleted, so the folder looks as it would after a move to the
            // Trash, and the check for leftovers has a meaning.
            fs::remove_all(path);
        };
        runtime.install.relaunch = [this](const std::string& path) {
            relaunched.push_back(path);
            return true;
        };
        // Reports success without running anything. The call is still counted, so a test that
        // expects no prompt can tell when this route was taken.
        runtime.install.runAdministrator = [this](const std::vector<std::string>&) {
            ++administratorPrompts;
            return PrivilegedRunner::Outcome{{0}, "", false, {}};
        };
        return runtime;
    }

    // The whole run against the served archive: checks, download, verification, expansion, the
    // candidate's checks, staging and the installation.
    void update(const AppcastSignatureVerification::Policy& policy, const std::string& url) {
        CleanItem item;
        item.id = "update:" + appPath;
        item.name = "Tool";
        item.application = AppInventory::load(appPath);
        item.update = UpdateInfo{};
        item.update->appcastVerification = policy;
        PerformOptions options;
        options.home = mac.home();

        const auto start = AppActions::checkBeforeDownload(item, "appcast:" + url, options);
        // A failed assertion leaves only this helper, not the test that called it.
        ASSERT_TRUE(start);
        // The folder goes away with this object, also when a later check throws. That is why the
        // refusal tests can expect the temporary folder to be empty.
        const AppActions::UpdateWorkingFolder working(temporary);
        const std::string& work = working.path();
        const std::string archive = AppActions::downloadUpdate(start->downloadURL, work, client);
        // The archive is checked against the policy before it is expanded, so one with a wrong
        // digest never reaches the expansion below.
        AppcastSignatureVerification::authorizeArchive(archive, appPath, start->downloadURL, policy);
        const std::string extracted = work + "/extracted";
        fs::create_directories(extracted);
        AppActions::expandDownload(archive, *AppActions::archiveSuffixOfName(fs::path(archive).filename().string()),
                                   extracted);
        const auto candidates = AppActions::updateCandidates(extracted, 2);
        if (candidates.empty()) throw ActionError::noAppInArchive();
        const std::string candidate = candidates.front();
        // The candidate's signature is judged against the one taken from the installed application
        // before the download. An application of another team is stopped here, even if its archive
        // matched the policy.
        AppActions::validateUpdateCandidate(candidate, start->installedSignature);
        // A valid signature does not show which version was delivered, so the candidate's version
        // is compared with the promised one separately.
        AppcastSignatureVerification::validateApplicationVersion(candidate, appPath, policy);

        const std::string identifier = platform::Uuid::make();
        AppActions::PreparedUpdate prepared;
        prepared.itemID = item.id;
        prepared.itemName = item.name;
        prepared.appPath = appPath;
        prepared.candidatePath = candidate;
        // The digest is taken from the fully validated candidate. After the swap it serves to show
        // that the bundle in place is this very one.
        prepared.candidateDigest = CodeSignature::info(candidate, false, CodeSignature::Validation::full).codeDigest;
        // The staged copy and the backup lie beside the application, so the swap stays within one
        // folder. Both names begin with a dot and share one identifier, and either of them left
        // over would be found by onlyTheApplicationIsLeft.
        prepared.stagedPath = apps + "/.Tool.app.sorvanto-new-" + identifier;
        prepared.backupPath = apps + "/.Tool.app.sorvanto-backup-" + identifier;
        prepared.stagingIdentifier = identifier;
        prepared.installedSignature = start->installedSignature;
        prepared.appWasRunning = true;
        prepared.options = options;
        prepared.removalPlan = start->removalPlan;
        if (throughAdministrator) {
            // No staged copy is made here. The non-zero status reports a failed copy, which sends
            // the installation down the administrator route.
            prepared.stagingCopyStatus = 1;
        } else {
            // Links are copied as links; following them would change the layout of the signed
            // bundle.
            fs::copy(candidate, prepared.stagedPath, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        }

        AppActions::InstallRuntime runtime = AppActions::InstallRuntime::live();
        // The staged copy is checked again under the same rules, since it is a separate set of
        // files from the candidate approved above.
        runtime.checkStaged = [&](const std::string& staged) {
            AppActions::validateUpdateCandidate(staged, start->installedSignature);
            AppcastSignatureVerification::validateApplicationVersion(staged, appPath, policy);
        };
        runtime.verifySwapped = [&](const std::string& path) {
            AppActions::validateUpdateCandidate(path, start->installedSignature);
            // A valid signature of the right team is not enough at this point: the digest must
            // also equal the candidate's, or another build of the same application would pass.
            if (CodeSignature::info(path, false, CodeSignature::Validation::full).codeDigest !=
                prepared.candidateDigest)
                throw ActionError::signatureMismatch();
        };
        runtime.trash = [this](const std::string& path, const std::string&) {
            // Thrown before anything is recorded or removed, so the previous version stays on disk
            // and the installation has to deal with it.
            if (trashFails) throw std::system_error(std::make_error_code(std::errc::cross_device_link), path);
            trashed.push_back(path);
            fs::remove_all(path);
        };
        // The live function is copied before the member is replaced. A wrapper that called
        // runtime.record itself would call itself without end.
        const auto liveRecord = runtime.record;
        runtime.record = [this, liveRecord](const std::string& app, const std::string& backup,
                                            const CodeSignatureInfo& signature, bool afterSuccess,
                                            const std::string& home) {
            if (recordFails)
                throw std::system_error(std::make_error_code(std::errc::permission_denied), "Update Recovery");
            liveRecord(app, backup, signature, afterSuccess, home);
        };
        // The fixture's application folder stands for one the user cannot change.
        runtime.closedToOthers = [](const std::string&) { return true; };
        // The call is counted before it is decided whether to run the command, so prompts are seen
        // on both routes. Without the administrator switch, success is reported and nothing is
        // executed.
        runtime.runAdministrator = [this](const std::vector<std::string>& command) {
            ++administratorPrompts;
            if (!throughAdministrator) return PrivilegedRunner::Outcome{{0}, "", false, {}};
            std::vector<std::string> patched = command;
            const std::string installed = PrivilegedAtomicMover::codesignToolPath();
            const std::string built = SORVANTO_CODESIGN_TOOL;
            for (auto& element : patched) {
                // The tool's path can stand inside a longer argument, and more than once, so the
                // text is searched and not just compared with whole elements.
                for (auto at = element.find(installed); at != std::string::npos; at = element.find(installed, at))
                    element.replace(at, installed.size(), built);
            }
            // The patched command is really executed, only without the password prompt. The swap
            // and the signature checks in it thus act on the fixture's files.
            return PrivilegedRunner::run({patched}, false, PrivilegedRunner::executeWithoutPrompt);
        };
        runtime.relaunch = [this](const std::string& path) {
            relaunched.push_back(path);
            return true;
        };
        AppActions::installPrepared(prepared, runtime);
    }

    // An application that cannot be loaded gives an empty version, so the comparison in the test
    // fails with a readable message.
    std::string installedVersion() { return AppInventory::load(appPath).value_or(InstalledApp{}).version; }
    // True when neither a staged copy nor a backup remains beside Tool.app and the working folder
    // is gone from the temporary one.
    bool onlyTheApplicationIsLeft() {
        for (const auto& entry : fs::directory_iterator(apps))
            if (entry.path().filename() != "Tool.app") return false;
        return fs::is_empty(temporary);
    }
};

TEST_F(AppUpdateEndToEnd, DownloadsVerifiesStagesSwapsAndReopens) {
    const std::string zip = publish("2.0", "2", "TEAM123456");
    server.serve("/Tool-2.0.zip", CannedResponse{200, {}, zip});
    const std::string url = server.url("/Tool-2.0.zip");
    update(AppcastSignatureVerification::captureFeed(appPath, url, std::nullopt, static_cast<std::int64_t>(zip.size()),
                                                     "2", "2.0"),
           url);
    EXPECT_EQ(installedVersion(), "2.0");
    EXPECT_EQ(relaunched, std::vector<std::string>{appPath});
    // The one bundle in the trash is the previous version, removed after the swap.
    EXPECT_EQ(trashed.size(), 1u);
    EXPECT_TRUE(onlyTheApplicationIsLeft());
}

// One administrator prompt copies the candidate as root, proves both bundles with the signing
// tool through the guard's held folder, swaps and proves the result.
TEST_F(AppUpdateEndToEnd, TheAdministratorRouteSwapsSignedBundlesThroughItsGuard) {
    // The switch has to be set before update() runs, because it decides there whether a staged
    // copy is made.
    throughAdministrator = true;
    const std::string zip = publish("2.0", "2", "TEAM123456");
    server.serve("/Tool-2.0.zip", CannedResponse{200, {}, zip});
    const std::string url = server.url("/Tool-2.0.zip");
    update(AppcastSignatureVerification::captureFeed(appPath, url, std::nullopt, static_cast<std::int64_t>(zip.size()),
                                                     "2", "2.0"),
           url);
    EXPECT_EQ(administratorPrompts, 1);
    EXPECT_EQ(installedVersion(), "2.0");
    EXPECT_EQ(trashed.size(), 1u);
    EXPECT_EQ(relaunched, std::vector<std::string>{appPath});
    EXPECT_TRUE(onlyTheApplicationIsLeft());
}

// The same, with a Trash that refuses the previous version (as it does where the user may not
// write the folder): the second administrator command proves both signed bundles with this
// build's code-signing tool and removes the previous one; nothing hidden and no record stay.
TEST_F(AppUpdateEndToEnd, APreviousVersionTheTrashRefusesAfterTheAdministratorRouteIsRemoved) {
    throughAdministrator = true;
    trashFails = true;
    const std::string zip = publish("2.0", "2", "TEAM123456");
    server.serve("/Tool-2.0.zip", CannedResponse{200, {}, zip});
    const std::string url = server.url("/Tool-2.0.zip");
    update(AppcastSignatureVerification::captureFeed(appPath, url, std::nullopt, static_cast<std::int64_t>(zip.size()),
                                                     "2", "2.0"),
           url);
    // One command for the swap and a second for removing the previous version, which the trash
    // function refused.
    EXPECT_EQ(administratorPrompts, 2);
    EXPECT_EQ(installedVersion(), "2.0");
    EXPECT_TRUE(trashed.empty());
    EXPECT_TRUE(onlyTheApplicationIsLeft());
    EXPECT_TRUE(AppUpdateRecovery::items(mac.home()).empty());
}

TEST_F(AppUpdateEndToEnd, ATamperedArchiveIsNeverOpened) {
    const std::string zip = publish("2.0", "2", "TEAM123456");
    std::string tampered = zip;
    // Flipping one bit in the middle leaves the length unchanged, so the change shows in the
    // digest and not in the size.
    tampered[tampered.size() / 2] ^= 0x01;
    server.serve("/Tool-2.0.zip", CannedResponse{200, {}, tampered});
    const std::string url = server.url("/Tool-2.0.zip");
    // The expected digest is that of the untouched zip, while the server sends the altered one.
    EXPECT_THROW(update(AppcastSignatureVerification::captureCask(appPath, url, sha256(zip)), url),
                 AppcastSignatureVerification::Failure);
    EXPECT_EQ(installedVersion(), "1.0");
    EXPECT_TRUE(onlyTheApplicationIsLeft());
}

TEST_F(AppUpdateEndToEnd, AnArchiveSignedByAnotherTeamIsRefused) {
    const std::string zip = publish("2.0", "2", "OTHER12345");
    server.serve("/Tool-2.0.zip", CannedResponse{200, {}, zip});
    const std::string url = server.url("/Tool-2.0.zip");
    try {
        // The digest matches this archive, so it passes authorizeArchive, and it is the
        // candidate's signature that leads to the refusal.
        update(AppcastSignatureVerification::captureCask(appPath, url, sha256(zip)), url);
        FAIL() << "installed";
    } catch (const ActionError& error) {
        EXPECT_EQ(error.kind(), ActionError::Kind::signatureMismatch);
    }
    EXPECT_EQ(installedVersion(), "1.0");
    EXPECT_TRUE(onlyTheApplicationIsLeft());
}

TEST_F(AppUpdateEndToEnd, ANewerVersionThatIsNotThePromisedOneIsRefused) {
    // Version 2.5 with build 25 is newer than the installed 1.0, and the zip has the promised
    // length. Only the difference from the promised 3.0 is left as a reason to refuse.
    const std::string zip = publish("2.5", "25", "TEAM123456");
    server.serve("/Tool-3.0.zip", CannedResponse{200, {}, zip});
    const std::string url = server.url("/Tool-3.0.zip");
    EXPECT_THROW(update(AppcastSignatureVerification::captureFeed(appPath, url, std::nullopt,
                                                                  static_cast<std::int64_t>(zip.size()), "3", "3.0"),
                        url),
                 AppcastSignatureVerification::Failure);
    EXPECT_EQ(installedVersion(), "1.0");
    EXPECT_TRUE(onlyTheApplicationIsLeft());
}

TEST_F(AppUpdateEndToEnd, AFailingRecoveryWriteLeavesTheUpdateInPlaceWithoutAPrompt) {
    const std::string zip = publish("2.0", "2", "TEAM123456");
    server.serve("/Tool-2.0.zip", CannedResponse{200, {}, zip});
    const std::string url = server.url("/Tool-2.0.zip");
    trashFails = true;
    // With both switches on, the previous version can neither be moved to the Trash nor be written
    // down for recovery, so the error message is the one place left to say where it is.
    recordFails = true;
    try {
        update(AppcastSignatureVerification::captureFeed(appPath, url, std::nullopt,
                                                         static_cast<std::int64_t>(zip.size()), "2", "2.0"),
               url);
        FAIL() << "the failed record went unreported";
    } catch (const ActionError& error) {
        // The new version is already in place at this point, so the message must not claim that
        // the installation failed.
        EXPECT_EQ(error.errorDescription().find("The update could not be installed."), std::string::npos);
        // Only the beginning of the backup's path is compared, because it ends in an identifier
        // made during the run.
        EXPECT_NE(error.errorDescription().find("The previous application is retained at " + apps +
                                                "/.Tool.app.sorvanto-backup-"),
                  std::string::npos);
    }
    EXPECT_EQ(installedVersion(), "2.0") << "the swap stands";
    EXPECT_EQ(administratorPrompts, 0);
}

TEST_F(AppUpdateEndToEnd, APreviousVersionThatStaysIsRecordedAndListed) {
    const std::string zip = publish("2.0", "2", "TEAM123456");
    server.serve("/Tool-2.0.zip", CannedResponse{200, {}, zip});
    const std::string url = server.url("/Tool-2.0.zip");
    // Here the recovery record can still be written, so the run ends without an exception although
    // the previous version stays in the folder.
    trashFails = true;
    update(AppcastSignatureVerification::captureFeed(appPath, url, std::nullopt, static_cast<std::int64_t>(zip.size()),
                                                     "2", "2.0"),
           url);
    EXPECT_EQ(installedVersion(), "2.0");
    const auto items = AppUpdateRecovery::items(mac.home());
    // An assertion and not an expectation, because the next line reads the first element.
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].name, "Tool");
    EXPECT_NE(AppUpdateRecovery::note(appPath, mac.home()), std::nullopt);
}

TEST_F(AppUpdateEndToEnd, TheRunInstallsFromTheItemsSourceString) {
    std::string url;
    // The call also fills in the address, which the source string below needs.
    CleanItem item = servedItem(url);
    PerformOptions options;
    options.home = mac.home();

    std::vector<std::string> steps;
    AppActions::UpdateRuntime runtime = runRuntime(steps);
    EXPECT_EQ(AppActions::update(item, "appcast:" + url, options, runtime), 0);
    EXPECT_EQ(installedVersion(), "2.0");
    // The order matters as well as the content: the user is asked to close the application before
    // the preparation takes place.
    EXPECT_EQ(steps,
              (std::vector<std::string>{
                  "Tool must be closed to install its update. Save your work first; Sorvanto reopens it afterwards.",
                  "prepared"}));
    EXPECT_EQ(relaunched, std::vector<std::string>{appPath});
    EXPECT_EQ(administratorPrompts, 0);
    EXPECT_TRUE(onlyTheApplicationIsLeft());

    // The same source again: the served archive is no longer newer, and nothing is left behind.
    item.application = AppInventory::load(appPath);
    // The item was loaded again and now carries version 2.0, the same as the one offered. The run
    // has to throw and must leave the installed bundle as it is.
    EXPECT_THROW(AppActions::update(item, "appcast:" + url, options, runtime), std::exception);
    EXPECT_EQ(installedVersion(), "2.0");
    EXPECT_TRUE(onlyTheApplicationIsLeft());
}

}  // namespace
}  // namespace sorvanto

namespace sorvanto {
namespace {

// The application was quit at the prompt but opened again before the swap: the last check finds
// it running from the bundle, and the installed version stays, with nothing left behind.
TEST_F(AppUpdateEndToEnd, AnApplicationReopenedAfterTheQuitPromptIsNotSwapped) {
    std::string url;
    const CleanItem item = servedItem(url);
    PerformOptions options;
    options.home = mac.home();
    std::vector<std::string> steps;
    AppActions::UpdateRuntime runtime = runRuntime(steps);
    // The list is empty until the quit prompt has been recorded and contains the application from
    // then on. An earlier look finds nothing in the way, while a later one finds it running from
    // the bundle to be replaced.
    runtime.preflight.applications = [&] {
        std::vector<CleanupPreflight::RunningApplication> running;
        if (!steps.empty())
            running.push_back({"com.example.tool", appPath, appPath + "/Contents/MacOS/Tool", "Tool", 4242, true});
        return running;
    };
    // With no process paths reported, the refusal can only come from the list of applications
    // above.
    runtime.preflight.processExecutables = [] { return std::vector<std::string>{}; };
    try {
        AppActions::update(item, "appcast:" + url, options, runtime);
        ADD_FAILURE() << "the application was swapped while it ran";
    } catch (const ActionError& error) {
        EXPECT_NE(error.errorDescription().find("Tool"), std::string::npos) << error.errorDescription();
    }
    // Both the quit prompt and the preparation took place, so the run was stopped after them and
    // not at an earlier check.
    EXPECT_EQ(steps.size(), 2u);
    EXPECT_EQ(installedVersion(), "1.0");
    EXPECT_TRUE(relaunched.empty());
    EXPECT_TRUE(onlyTheApplicationIsLeft());
}

}  // namespace
}  // namespace sorvanto
