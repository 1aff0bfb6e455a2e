/*
 * Fetches a new version of an installed application, proves that it has the same signer and
 * identifier, and swaps it in with a way back. update drives the run: checkBeforeDownload settles
 * the source and captures the installed state, downloadUpdate and expandDownload fill a locked
 * working folder, a candidate is chosen and copied beside the application, and installPrepared
 * makes the swap, as the user or through a root script. The signature captured at the start is the
 * reference for the later comparisons. The sweep functions clear up after interrupted runs, going
 * by the same names and locks.
 */
#include "modules/applications/updates/AppUpdates.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <filesystem>
#include <thread>

#include "cleaning/CleanupPerformer.h"
#include "model/AppActionError.h"
#include "model/AppActionNotes.h"
#include "model/CodeSignature.h"
#include "model/SafetyGuard.h"
#include "modules/applications/AppExtensionInventory.h"
#include "modules/applications/AppInventory.h"
#include "modules/applications/AppUninstall.h"
#include "modules/applications/AppUninstallValidation.h"
#include "modules/applications/ApplicationsLog.h"
#include "modules/applications/PackageReceipts.h"
#include "modules/applications/AppServiceStopper.h"
#include "modules/applications/updates/AppUpdateCandidates.h"
#include "modules/applications/updates/AppUpdateSources.h"
#include "modules/applications/updates/ArchiveKinds.h"
#include "modules/applications/updates/ArchiveExpansion.h"
#include "modules/applications/updates/ArchiveVerification.h"
#include "platform/ProcessFiles.h"
#include "platform/codesign/StaticCode.h"
#include "modules/applications/updates/AppPackageUpdate.h"
#include "modules/applications/updates/AppUpdateRecovery.h"
#include "platform/Localization.h"
#include "platform/ShellQuote.h"
#include "platform/SystemPaths.h"
#include "platform/Trash.h"
#include "platform/RootOnlyFolders.h"
#include "platform/Uuid.h"
#include "platform/concurrency/TaskContext.h"
#include "platform/PathText.h"
#include "platform/SystemTools.h"

namespace sorvanto::AppActions {

namespace {

namespace fs = std::filesystem;

// lstat looks at the entry itself, so a link counts as present even when its target is gone. Any
// failure of the call reads as absent.
bool existsNoFollow(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// "/Applications/Foo.app" gives "/Applications", "/Foo.app" gives "/", and a bare "Foo.app" gives
// ".", so the result can be used as a folder in each case.
std::string parentOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A rename that never replaces what is at the destination.
void moveNoReplace(const std::string& from, const std::string& to) {
    // rename would put a folder over an existing empty one without an error, so the destination is
    // looked at first.
    if (existsNoFollow(to)) throw std::system_error(EEXIST, std::generic_category(), to);
    std::error_code error;
    fs::rename(from, to, error);
    // The error code is kept in the exception because installPrepared reads it to tell a denied
    // permission from other failures.
    if (error) throw std::system_error(error, from);
}

// Rethrows the stored error locally to find its type, and turns it into the text that
// replaceStagedApp and installPrepared build their messages on.
std::string describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ActionError& e) {
        return e.errorDescription();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return tr("The update could not be installed.");
    }
}

std::string changedText() {
    return tr(
        "The app, installer ownership or helper configuration changed. The existing application was kept. Scan again.");
}

// The bytes this user may still write on the file system that holds `folder`; 0 when unknown.
std::uint64_t freeSpaceOf(const std::string& folder) {
    // f_bavail leaves out the blocks reserved for root and counts in units of f_frsize: 1000
    // blocks of 4096 bytes give 4096000. downloadUpdate refuses to start on the 0 that stands for
    // unknown.
    struct statvfs facts {};
    if (::statvfs(folder.c_str(), &facts) != 0) return 0;
    return static_cast<std::uint64_t>(facts.f_bavail) * facts.f_frsize;
}

bool staticCodeChecks(const std::string& path) {
    auto code = platform::codesign::StaticCode::create(path);
    namespace validation = platform::codesign::validation;
    return code && code->checkValidity(validation::checkAllArchitectures | validation::checkNestedCode |
                                       validation::strictValidate)
                       .ok();
}

// The lock of a working folder, taken without waiting. Not taken when the folder is not this
// user's or another process holds the lock; taken when the folder has no lock file (a folder
// made before runs locked theirs).
struct OwnerLock {
    bool taken = false;
    // Stays open as long as the object lives, because closing it gives up the lock. The sweep
    // therefore keeps the object until the folder is removed.
    int descriptor = -1;

    explicit OwnerLock(const std::string& folder) {
        // A link or a plain file under the name fails to open. The owner test and the lock file
        // then go through this descriptor, so they concern the same folder even if the name
        // changes meanwhile.
        const int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (directory < 0) return;
        struct stat status {};
        if (::fstat(directory, &status) != 0 || status.st_uid != ::geteuid()) {
            ::close(directory);
            return;
        }
        descriptor = ::openat(directory, kUpdateWorkingFolderLock, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        // Saved before close, which may set errno itself.
        const int openError = errno;
        ::close(directory);
        if (descriptor < 0) {
            // An absent lock file is the one failure that counts as taken; a link in its place or
            // a denied permission leaves the folder alone.
            taken = openError == ENOENT;
            return;
        }
        // LOCK_NB returns at once instead of waiting. flock belongs to the open file rather than
        // the process, so a run inside this same process that holds the lock is respected too.
        taken = ::flock(descriptor, LOCK_EX | LOCK_NB) == 0;
    }
    ~OwnerLock() {
        if (descriptor >= 0) ::close(descriptor);
    }
    // A copy would close the same descriptor a second time.
    OwnerLock(const OwnerLock&) = delete;
    OwnerLock& operator=(const OwnerLock&) = delete;
};

// Puts a newline between the lines and none after the last, which makes one shell script out of
// the list.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) {
        if (!text.empty()) text += "\n";
        text += line;
    }
    return text;
}

// The prefix of the path through which the guard hands the command its held folder.
const std::string kHeldFolder = platform::ProcessFiles::ownDescriptorPath(3) + "/";

// Checks the shape of the names, proves both bundles, copies the candidate into a new folder of
// mode 0700, proves the copy, opens it to 0755, moves the application to the backup name and the
// copy to the application's name, and proves the result. With $1 as "./Foo.app", app becomes
// "Foo.app". A failure before the first mv leaves the application where it is; a later one tries
// to undo the moves made so far, and the script exits with 1.
std::string administratorScript() {
    // Run by the guard inside the application's proved folder: $1 the application as the guard
    // hands it ("./name"), $2 the staged name, $3 the backup name, $4 the candidate inside the
    // folder the guard holds open, $5 and $6 the installed code digest and seal, $7 and $8 the
    // candidate's. Root acts on the names in this folder and reads the candidate through the
    // held descriptor; anything else in those places refuses before a move. It runs only where
    // the folder and every folder above it are closed to every account but root (closedToOthers),
    // so no other process can put anything at those names between two of its commands.
    return AppServiceStopper::helperOwnerCheck() +
           joined({
               "case \"$1\" in ./*/*|./|./.|./..) exit 1 ;; ./*) ;; *) exit 1 ;; esac",
               "app=${1#./}",
               "for name in \"$2\" \"$3\"; do",
               "    case \"$name\" in ''|*/*|.|..) exit 1 ;; esac",
               "done",
               "case \"$4\" in " + kHeldFolder + "*/*|" + kHeldFolder + ") exit 1 ;; " + kHeldFolder +
                   "*) ;; *) exit 1 ;; esac",
               "verify_helper_owner \"./$app\" \"$5\" \"$6\" || exit 1",
               "verify_helper_owner \"$4\" \"$7\" \"$8\" || exit 1",
               // The staged copy is a new folder root makes here, entered through the working
               // folder and proved to be the one made; the copy writes only below it, every file
               // new (so created exclusively, never through a link), and what was written is
               // what gets verified.
               "[ ! -e \"./$2\" ] && [ ! -L \"./$2\" ] || exit 1",
               platform::SystemTools::makeFolder() + " -m 0700 -- \"./$2\" || exit 1",
               "made=$(" + platform::SystemTools::fileStatus() + " -c %d:%i -- \"./$2\") || exit 1",
               "if ! (cd -P -- \"./$2\" && [ \"$(" + platform::SystemTools::fileStatus() +
                   " -c %d:%i -- .)\" = \"$made\" ] &&",
               "      " + platform::SystemTools::copy() + " -R -P -T -- \"$4\" .); then",
               "    " + platform::SystemTools::remove() + " -rf -- \"./$2\"",
               "    exit 1",
               "fi",
               // Opened to others only once it proved to be the candidate.
               "verify_helper_owner \"./$2\" \"$7\" \"$8\" || { " + platform::SystemTools::remove() +
                   " -rf -- \"./$2\"; exit 1; }",
               "if ! (cd -P -- \"./$2\" && [ \"$(" + platform::SystemTools::fileStatus() +
                   " -c %d:%i -- .)\" = \"$made\" ] &&",
               "      " + platform::SystemTools::changeMode() + " 0755 .); then",
               "    " + platform::SystemTools::remove() + " -rf -- \"./$2\"",
               "    exit 1",
               "fi",
               "[ ! -e \"./$3\" ] && [ ! -L \"./$3\" ] || exit 1",
               "[ ! -L \"./$app\" ] && [ ! -L \"./$2\" ] || exit 1",
               platform::SystemTools::move() + " -T -- \"./$app\" \"./$3\" || exit 1",
               "if ! " + platform::SystemTools::move() + " -T -- \"./$2\" \"./$app\"; then",
               "    " + platform::SystemTools::move() + " -T -- \"./$3\" \"./$app\"",
               "    exit 1",
               "fi",
               "if ! verify_helper_owner \"./$app\" \"$7\" \"$8\"; then",
               "    " + platform::SystemTools::move() + " -T -- \"./$app\" \"./$2\" || exit 1",
               "    " + platform::SystemTools::move() + " -T -- \"./$3\" \"./$app\"",
               "    exit 1",
               "fi",
           });
}

}  // namespace

// Does the checks that need no network, so an update that cannot succeed ends before the download.
// No value means there is nothing to do: the item names no path, or the run is a dry run. Every
// other obstacle is an exception.
std::optional<UpdateStart> checkBeforeDownload(const CleanItem& item, const std::string& source,
                                               const PerformOptions& options,
                                               const std::function<bool(const std::string& url)>& openStorePage) {
    std::string appPath;
    if (item.application) {
        appPath = item.application->path;
    } else if (!item.paths.empty()) {
        appPath = item.paths.front();
    } else {
        return std::nullopt;
    }
    if (options.dryRun) return std::nullopt;
    concurrency::checkCancellation();
    AppActionNotes::reset(item.id);
    // Stands ahead of the source tests, so a path the guard refuses stops an App Store source as
    // well.
    SafetyGuard::check(appPath, parentOf(appPath), options.ignoreList, options.home);

    // A product number ends here in an exception either way: finishInAppStore when the callback
    // reports that the page opened, installFailed when there is no callback or it returns false.
    // "appstore:123" leads to the address ending in "id123".
    if (const auto product = AppUpdateSources::appStoreIdentifier(source)) {
        const std::string url = "macappstore://apps.apple.com/app/id" + std::to_string(*product);
        if (openStorePage && openStorePage(url)) throw ActionError::finishInAppStore();
        throw ActionError::installFailed(tr("The App Store could not be opened."));
    }
    UpdateStart start;
    start.appPath = appPath;
    start.packageSource = source.rfind("appcastpkg:", 0) == 0;
    // "appcast:" is also the result for a source of an unknown kind; the test below then refuses
    // it. "appcastpkg:" is not mistaken for "appcast:", since the two differ at the eighth
    // character.
    const std::string prefix = start.packageSource             ? "appcastpkg:"
                               : source.rfind("cask:", 0) == 0 ? "cask:"
                                                               : "appcast:";
    if (source.rfind(prefix, 0) != 0) throw ActionError::downloadFailed();
    const auto url = AppUpdateSources::secureURL(std::string_view(source).substr(prefix.size()));
    if (!url) throw ActionError::downloadFailed();
    start.downloadURL = url->text;
    if (item.update) start.policy = item.update->appcastVerification;
    // A cask source must bring an expected SHA-256 with it. The other two kinds get past this
    // point without one.
    if (prefix == "cask:" && (!start.policy || !start.policy->expectedSHA256)) throw ActionError::downloadFailed();

    // An installed bundle that can no longer be read changed since the scan: nothing was
    // downloaded yet, and the download is not what is missing.
    auto fresh = AppInventory::load(appPath);
    if (!fresh) throw ActionError::installFailed(changedText());
    // The item comes from an earlier scan, so its application and paths are replaced by what the
    // disk holds now. The removal plan is captured from this copy, not from the item passed in.
    start.workingItem = item;
    start.workingItem.application = std::move(*fresh);
    start.workingItem.paths = {appPath};
    // This plan is used again later: it is revalidated before a package is handed over and in the
    // final checks, and it wraps the root command in its guard.
    start.removalPlan = CleanupPreflight::capture(start.workingItem, options, false);

    start.installedSignature = CodeSignature::info(appPath, false, CodeSignature::Validation::full);
    const auto& installed = start.installedSignature;
    // The team ties the candidate to the installed application, and the code digest lets the root
    // scripts and the recovery record recognise this bundle later. An application that lacks
    // either is not updated.
    if (!installed.isSigned || !installed.isValid || !installed.teamID || installed.teamID->empty() ||
        !installed.codeDigest || !staticCodeChecks(appPath))
        throw ActionError::signatureMismatch();
    // The result is not used here. The call stands for its exception, so that missing or unusable
    // inputs for the archive check show before the download.
    AppcastSignatureVerification::inputs(appPath, start.downloadURL, start.policy);
    return start;
}

// Streams the body into a file called "download" inside the working folder and gives it its final
// name once it is complete. Returns that path; on failure the temporary file is removed.
std::string downloadUpdate(const std::string& url, const std::string& workFolder, const HttpClient& client,
                           const DownloadWatch& watch) {
    const std::string temporary = workFolder + "/download";
    // A free space of 0 also stands for one that could not be read, and the download is refused in
    // both cases. The figure is the upper limit of the body below.
    const std::uint64_t room = watch.freeSpace ? watch.freeSpace(workFolder) : freeSpaceOf(workFolder);
    if (room == 0) throw ActionError::downloadFailed();
    // O_EXCL and O_NOFOLLOW demand a new file, so nothing already lying under that name is written
    // to.
    const int file = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file < 0) throw std::system_error(errno, std::generic_category(), temporary);
    // Closes and deletes the file on every way out until kept is set. path is a reference to
    // temporary, which is declared earlier and so destroyed later.
    struct Partial {
        const std::string& path;
        int fd;
        bool kept = false;
        ~Partial() {
            if (fd >= 0) ::close(fd);
            if (!kept) ::unlink(path.c_str());
        }
    } partial{temporary, file};

    HttpRequest request;
    request.url = url;
    // A large archive on a slow line takes as long as it takes while bytes keep coming.
    request.idleTimeout = std::chrono::seconds(30);
    request.totalTimeout = std::chrono::hours(24 * 7);
    // The smaller of the two values is taken because size_t may be narrower than 64 bits, where a
    // plain cast would wrap to a small limit.
    request.maxBodyBytes = static_cast<std::size_t>(std::min<std::uint64_t>(room, SIZE_MAX));
    request.bodyFile = file;
    request.progress = watch.progress;
    HttpResponse response;
    try {
        response = client.get(request);
    } catch (const std::exception&) {
        // A cancelled request also arrives here as an exception. Asking first lets it go on as a
        // cancellation instead of a failed download.
        concurrency::checkCancellation();
        throw ActionError::downloadFailed();
    }
    // Judges the address the answer finally came from: redirects may have led away from the https
    // address that was checked at the start.
    const auto scheme = AppUpdateEligibility::urlScheme(response.finalURL);
    std::string lowered = scheme.value_or("");
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (response.status < 200 || response.status > 299 || response.finalURL.empty() || lowered != "https") {
        concurrency::checkCancellation();
        throw ActionError::downloadFailed();
    }
    concurrency::checkCancellation();
    // Write errors can be held back until the data is flushed or the file closed, so both results
    // count before the archive is used.
    const bool synced = ::fsync(file) == 0;
    // Cleared before the close so that Partial does not close the same number again.
    partial.fd = -1;
    if (::close(file) != 0 || !synced) throw ActionError::downloadFailed();
    DownloadResponse described;
    described.url = response.finalURL;
    // update reads the kind of archive from this name, so it decides how the file is unpacked or
    // handed over.
    const std::string archive = downloadArchivePath(url, described, temporary, workFolder);
    std::error_code error;
    fs::rename(temporary, archive, error);
    if (error) throw std::system_error(error, archive);
    // Set after the rename, so a failure up to this point still deletes the temporary file.
    partial.kept = true;
    return archive;
}

void expandDownload(const std::string& archivePath, const std::string& kind, const std::string& extracted) {
    if (kind == "dmg") throw ActionError::downloadFailed();  // no disk-image mounter on this platform
    // A kind without a known format is reported as an archive with no application in it, while a
    // refusal during the expansion below counts as a failed download.
    const auto format = ArchiveExpansion::formatOfKind(kind);
    if (!format) throw ActionError::noAppInArchive();
    try {
        ArchiveExpansion::expand(archivePath, *format, extracted);
    } catch (const ArchiveExpansion::Refusal&) {
        throw ActionError::downloadFailed();
    }
}

UpdateWorkingFolder::UpdateWorkingFolder(const std::string& temporaryFolder) {
    // The folder is made under a name the sweep does not take, locked, and only then given its
    // name: no sweep ever sees it without its lock held.
    const std::string identifier = platform::Uuid::make();
    const std::string making = temporaryFolder + "/." + kUpdateWorkingFolderPrefix + identifier;
    const std::string folder = temporaryFolder + "/" + kUpdateWorkingFolderPrefix + identifier;
    // mkdir fails when the name exists, so the folder is new, and mode 0700 keeps other accounts
    // out of what is downloaded and unpacked there.
    if (::mkdir(making.c_str(), 0700) != 0) throw std::system_error(errno, std::generic_category(), making);
    const int directory = ::open(making.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (directory >= 0) {
        lock_ = ::openat(directory, kUpdateWorkingFolderLock, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        ::close(directory);
    }
    // The three steps run in this order and stop at the first failure. The lock belongs to the
    // open file and not to its path, so it is still held after the rename.
    if (lock_ < 0 || ::flock(lock_, LOCK_EX | LOCK_NB) != 0 || ::rename(making.c_str(), folder.c_str()) != 0) {
        // Read first, since the clean-up calls below can change errno.
        const int error = errno;
        if (lock_ >= 0) ::close(lock_);
        std::error_code ignored;
        fs::remove_all(making, ignored);
        throw std::system_error(error, std::generic_category(), folder);
    }
    path_ = folder;
}

UpdateWorkingFolder::~UpdateWorkingFolder() {
    // Removed while the lock is still held, so no sweep races the removal.
    std::error_code ignored;
    // Errors are dropped because a destructor must not throw; what stays behind is left for a
    // later sweep.
    fs::remove_all(path_, ignored);
    ::close(lock_);
}

// Two renames with an undo. On success the previous version is at backupPath, and disposing of it
// is left to the caller. The first move stands outside the try: if it fails nothing has moved, and
// its error code reaches installPrepared, which may then turn to the administrator route.
void replaceStagedApp(const std::string& appPath, const std::string& stagedPath, const std::string& backupPath,
                      const std::function<void(const std::string&)>& verify) {
    moveNoReplace(appPath, backupPath);
    std::exception_ptr first;
    try {
        moveNoReplace(stagedPath, appPath);
        if (verify) verify(appPath);
        return;
    } catch (...) {
        // Rethrown once the previous application is back (or reported with it otherwise).
        first = std::current_exception();
    }
    bool rolledBack = true;
    try {
        // Tells the two failures apart. If the second move failed, the staged copy is still in its
        // place and just the backup goes back. If verify refused, the new bundle is at appPath and
        // returns to stagedPath first, which frees the name for the previous version.
        if (existsNoFollow(appPath) && !existsNoFollow(stagedPath)) moveNoReplace(appPath, stagedPath);
        moveNoReplace(backupPath, appPath);
    } catch (const std::exception& error) {
        logging::warning(logging::applications, "could not put back {} after a failed update: {}", appPath,
                         error.what());
        rolledBack = false;
    }
    // The first error goes on with its own type, so a denied permission can still be recognised by
    // installPrepared.
    if (rolledBack) std::rethrow_exception(first);
    // The application's own place may be empty now, so the message adds where the previous version
    // is.
    throw ActionError::installFailed(describe(first) + tr(" Previous application: ") + backupPath);
}

// The two moves of replaceStagedApp as shell text, with the same refusal to overwrite and the same
// way back. The paths become part of the script itself, so they are quoted, whereas
// administratorScript receives its paths as arguments.
std::string replacementScript(const std::string& appPath, const std::string& stagedPath,
                              const std::string& backupPath) {
    const std::string app = shellQuote(appPath);
    const std::string staged = shellQuote(stagedPath);
    const std::string backup = shellQuote(backupPath);
    return joined({
        "[ ! -e " + backup + " ] && [ ! -L " + backup + " ] || exit 1",
        "[ ! -L " + app + " ] && [ ! -L " + staged + " ] || exit 1",
        platform::SystemTools::move() + " " + app + " " + backup + " || exit 1",
        "if ! " + platform::SystemTools::move() + " " + staged + " " + app + "; then",
        "    " + platform::SystemTools::move() + " " + backup + " " + app,
        "    exit 1",
        "fi",
    });
}

// The shell takes the "--" after the script as $0, so the application is $1 and the candidate's
// seal is $8. The staged and backup paths are cut to bare names because the script works inside
// the application's folder. The order of this list has to match the numbers used in
// administratorScript.
std::vector<std::string> administratorSwapCommand(const AdministratorSwap& swap,
                                                  const CleanupPreflight::Plan& removalPlan) {
    // The candidate is read, not written, but its folder is proved and held the same way as a
    // destination: the guard hands it to the swap as a path inside the held descriptor.
    return removalPlan.guardedCommand(
        {
            platform::SystemTools::shell(),
            "-c",
            administratorScript(),
            "--",
            swap.appPath,
            platform::PathText::lastComponent(swap.stagedPath),
            platform::PathText::lastComponent(swap.backupPath),
            swap.candidatePath,
            swap.appDigest,
            swap.appSeal,
            swap.candidateDigest,
            swap.candidateSeal,
        },
        swap.appPath, parentOf(swap.candidatePath));
}

// Deletes the backup just when two proofs hold: the bundle at the application's name matches the
// candidate ($6, $7), and the one at the backup name matches the version installed before ($4,
// $5). The command does not go through the guard, so the script enters and checks the folder
// itself. Facts of "0:755" pass, as 0755 & 022 is 0; "0:775" fails, as 0775 & 022 is 020.
std::vector<std::string> previousVersionRemovalCommand(const AdministratorSwap& swap) {
    static const std::string script =
        AppServiceStopper::helperOwnerCheck() +
        joined({
            "case \"$1\" in /*) ;; *) exit 1 ;; esac",
            // Both bundles are proved by code digest; without one
            // there is no proof.
            "[ -n \"$4\" ] && [ -n \"$6\" ] || exit 1",
            "for name in \"$2\" \"$3\"; do",
            "    case \"$name\" in ''|*/*|.|..) exit 1 ;; esac",
            "done",
            "cd -P -- \"$1\" 2>/dev/null || exit 1",
            "[ \"$(" + platform::SystemTools::workingFolder() + " -P)\" = \"$1\" ] || exit 1",
            // A folder someone else may change could swap the names between the proof and
            // the removal: only folders of root (or of whoever runs this) are acted in.
            "facts=$(" + platform::SystemTools::fileStatus() + " -c %u:%a .) || exit 1",
            "case \"${facts%%:*}\" in 0|\"$(" + platform::SystemTools::userId() + " -u)\") ;; *) exit 1 ;; esac",
            "[ $(( 0${facts#*:} & 022 )) -eq 0 ] || exit 1",
            "[ ! -L \"./$2\" ] && [ -d \"./$3\" ] && [ ! -L \"./$3\" ] || exit 1",
            "verify_helper_owner \"./$2\" \"$6\" \"$7\" || exit 1",
            "verify_helper_owner \"./$3\" \"$4\" \"$5\" || exit 1",
            platform::SystemTools::remove() + " -rf --one-file-system -- \"./$3\"",
        });
    // The folder is resolved first because the script compares it with the physical working
    // folder; a path through a link would not match and the script would exit.
    return {platform::SystemTools::shell(),
            "-c",
            script,
            "--",
            SafetyGuard::resolveFully(parentOf(swap.appPath)),
            platform::PathText::lastComponent(swap.appPath),
            platform::PathText::lastComponent(swap.backupPath),
            swap.appDigest,
            swap.appSeal,
            swap.candidateDigest,
            swap.candidateSeal};
}

// The three check hooks do nothing here. update replaces them on its own copy with checks bound to
// the candidate at hand, so a caller that passes this runtime straight to installPrepared gets a
// swap without them.
InstallRuntime InstallRuntime::live() {
    InstallRuntime runtime;
    runtime.finalChecks = [] {};
    runtime.checkStaged = [](const std::string&) {};
    runtime.verifySwapped = [](const std::string&) {};
    runtime.trash = [](const std::string& path, const std::string& home) { platform::Trash::moveToTrash(path, home); };
    runtime.record = [](const std::string& appPath, const std::string& backupPath, const CodeSignatureInfo& signature,
                        bool afterSuccess, const std::string& home) {
        AppUpdateRecovery::record(appPath, backupPath, signature,
                                  afterSuccess ? AppUpdateRecovery::Status::retainedAfterUpdate
                                               : AppUpdateRecovery::Status::rollbackNeedsReview,
                                  home);
    };
    runtime.runAdministrator = [](const std::vector<std::string>& command) {
        return PrivilegedRunner::run({command}, false);
    };
    runtime.closedToOthers = [](const std::string& folder) {
        return platform::RootOnlyFolders::closedFromFolderUp(folder);
    };
    runtime.relaunch = AppRelaunch::open;
    runtime.step = [](const char*) {};
    return runtime;
}

// Tries the swap as the user and turns to root when the staging copy failed or the swap was
// denied. It returns 0 once the new version stands; failures inside the try leave as
// installFailed, apart from a plain cancellation. The step names go to an optional hook.
long long installPrepared(const PreparedUpdate& update, const InstallRuntime& runtime) {
    const auto step = [&](const char* name) {
        if (runtime.step) runtime.step(name);
    };
    const std::string& home = update.options.home;

    // The previous version goes to the Trash; when it cannot, it stays and is recorded. A failure
    // here comes after a swap that stands, so it never reaches the administrator route.
    const auto dispose = [&] {
        step("trash");
        try {
            runtime.trash(update.backupPath, home);
        } catch (const std::exception&) {
            step("record");
            runtime.record(update.appPath, update.backupPath, update.installedSignature, true, home);
        }
    };

    // Root made the swap, so the previous version may sit where the user cannot move it from:
    // when the Trash refuses it, root removes it (once proved to be the previous version), and
    // only what still stays after that is recorded.
    const auto disposeAfterAdministrator = [&](const AdministratorSwap& swap) {
        step("trash");
        try {
            runtime.trash(update.backupPath, home);
            return;
        } catch (const std::exception&) {
        }
        step("remove previous");
        try {
            runtime.runAdministrator(previousVersionRemovalCommand(swap));
        } catch (const std::exception&) {
            // A declined prompt keeps the previous version; it is recorded below.
        }
        // What counts is whether the backup is still on disk. The outcome of the command is not
        // looked at.
        if (!existsNoFollow(update.backupPath)) return;
        step("record");
        runtime.record(update.appPath, update.backupPath, update.installedSignature, true, home);
    };

    // Collects the proofs for the root script, checks the folder, runs the command and deals with
    // the backup. Cancellation is asked for first, so a cancelled run shows no administrator
    // prompt.
    const auto administratorRoute = [&] {
        concurrency::checkCancellation();
        AdministratorSwap swap;
        swap.appPath = update.appPath;
        swap.candidatePath = update.candidatePath;
        swap.stagedPath = update.stagedPath;
        swap.backupPath = update.backupPath;
        swap.appDigest = update.installedSignature.codeDigest.value_or("");
        // The seal is the digest of the bundle's CodeResources file. It is read at this point,
        // shortly before the command that compares it.
        swap.appSeal =
            CodeSignature::fileDigest(update.appPath + "/Contents/_CodeSignature/CodeResources").value_or("");
        swap.candidateDigest = update.candidateDigest.value_or("");
        swap.candidateSeal =
            CodeSignature::fileDigest(update.candidatePath + "/Contents/_CodeSignature/CodeResources").value_or("");
        // Root acts by name in the application's folder: never where a process of any account but
        // root (the user's, or another local account's) could swap those names for links between
        // two of its commands.
        if (!runtime.closedToOthers || !runtime.closedToOthers(parentOf(update.appPath))) {
            // Also reached when no closedToOthers hook is set: without an answer the folder counts
            // as open.
            throw ActionError::installFailed(
                tr("The update could not be installed: the folder that holds the app can be changed without "
                   "administrator rights, so it is not changed with them."));
        }
        const std::vector<std::string> command = administratorSwapCommand(swap, update.removalPlan);
        step("administrator");
        const PrivilegedRunner::Outcome outcome = runtime.runAdministrator(command);
        // A declined prompt is told apart from a failed command, so that the handler below can
        // pass it on as a cancellation.
        if (outcome.cancelled) throw concurrency::CancellationError();
        if (!outcome.failedCommands.empty() || !outcome.skippedCommands.empty())
            throw ActionError::installFailed(tr("The update could not be installed."));
        if (existsNoFollow(update.backupPath)) disposeAfterAdministrator(swap);
    };

    try {
        // Stands inside the try because the checks may already have stopped helpers; a failure
        // then gets the sentence about reopening the application.
        runtime.finalChecks();
        if (update.stagingCopyStatus == 0) {
            // The flag lets dispose run outside the inner try. A permission error from the Trash
            // or the record is then not mistaken for a swap that was denied, which would start the
            // administrator route after a swap that stands.
            bool permissionDenied = false;
            try {
                runtime.checkStaged(update.stagedPath);
                step("swap");
                replaceStagedApp(update.appPath, update.stagedPath, update.backupPath, runtime.verifySwapped);
            } catch (const std::system_error& error) {
                // Root takes over just for a denied permission and while something is at the
                // application's path. If the application is missing after a failed undo, the root
                // script would have nothing to move aside.
                if (!CleanupPerformer::isPermissionError(error.code()) || !existsNoFollow(update.appPath)) throw;
                permissionDenied = true;
            }
            if (permissionDenied) {
                administratorRoute();
            } else {
                dispose();
            }
        } else {
            administratorRoute();
        }
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        std::string message = describe(error);
        if (update.hasHelpers)
            message += " " + tr("Some application helpers may be stopped. Reopen the application to restart them.");
        // Looks at the disk rather than at the kind of error, because a failure can come before
        // the first move, after an undo, or with the backup still in place.
        const bool retained = existsNoFollow(update.backupPath);
        if (retained) {
            try {
                // false stores the entry as rollbackNeedsReview, the status for an interrupted
                // update.
                runtime.record(update.appPath, update.backupPath, update.installedSignature, false, home);
            } catch (const std::exception& recordError) {
                // The message below still says where the previous version is.
                logging::warning(logging::applications, "could not record the retained copy of {}: {}", update.appPath,
                                 recordError.what());
            }
            message += " " + tr("The previous application is retained at ") + update.backupPath + ".";
        }
        bool cancelled = false;
        try {
            // Rethrown just to learn whether the error is a cancellation; the message has been
            // built by now.
            std::rethrow_exception(error);
        } catch (const concurrency::CancellationError&) {
            cancelled = true;
        } catch (...) {
        }
        // A cancellation goes on unchanged when there is nothing else to tell. With helpers that
        // may be stopped, or a backup left behind, it becomes installFailed so that the user gets
        // to read the message.
        if (cancelled && !update.hasHelpers && !retained) std::rethrow_exception(error);
        throw ActionError::installFailed(message);
    }

    // The path now holds another bundle, so signature facts kept for it would describe the one
    // that was replaced.
    CodeSignature::invalidate(update.appPath);
    // An application that was closed before the update stays closed, and no note about reopening
    // is added.
    if (!update.appWasRunning) return 0;
    if (runtime.relaunch(update.appPath)) {
        AppActionNotes::add(tr("Reopened ") + update.itemName + tr(" after its update."), update.itemID);
    } else {
        AppActionNotes::add(update.itemName + tr(" was updated. Open it again to continue where you left off."),
                            update.itemID);
    }
    return 0;
}

UpdateRuntime UpdateRuntime::live(const RunningAppsGate::Presenter& quitPresenter) {
    UpdateRuntime runtime;
    runtime.captureStartup = [] { return optionalStartupSnapshot(); };
    runtime.captureReceipts = [] { return PackageReceipts::capture(); };
    runtime.requireExtensionsReady = [](const CleanItem& item, const std::string& home) {
        const auto snapshot = AppExtensionInventory::capture();
        AppExtensionInventory::requireRemovalReady(item, home, snapshot, [](const AppResource& resource) {
            return resource.resetDataKind() == AppResetDataKind::caches;
        });
    };
    // The requirement is narrowed to the application's own bundle id before the gate is asked; a
    // non-empty answer means it is running.
    runtime.isRunning = [](const CleanItem& item, const std::string& appPath) {
        const auto requirement =
            quitRequirement(item, appPath)
                .applicationOnly(item.application ? std::optional<std::string>(item.application->bundleID)
                                                  : std::nullopt);
        return !RunningAppsGate::blocking({requirement}, RunningAppsGate::Runtime{}).empty();
    };
    // The presenter is captured by value because the hook outlives the reference passed to live.
    runtime.requireQuit = [quitPresenter](const CleanItem& item, const std::string& appPath,
                                          const std::string& reason) {
        AppActions::requireQuit(item, appPath, reason, true, quitPresenter);
    };
    runtime.prepare = [quitPresenter](const AppUpdateLifecycle::Snapshot& snapshot, const std::string& name,
                                      const std::function<AppUpdateLifecycle::Snapshot()>& refresh) {
        AppUpdateLifecycle::prepare(snapshot, name, AppUpdateLifecycle::Runtime::live(quitPresenter), refresh);
    };
    // Reports that no page was opened, so with this runtime an App Store source ends in
    // installFailed in checkBeforeDownload.
    runtime.openStorePage = [](const std::string&) { return false; };
    runtime.openPackage = AppPackageUpdate::liveOpen();
    runtime.install = InstallRuntime::live();
    return runtime;
}

// Runs the whole update on the calling thread and returns 0 for a finished update or for nothing
// to do; other ends are exceptions. The working folder and the staged copy are tied to local
// objects, so they are cleared away on each of these ways out.
long long update(const CleanItem& item, const std::string& source, const PerformOptions& options,
                 const UpdateRuntime& runtime) {
    const auto start = checkBeforeDownload(item, source, options, runtime.openStorePage);
    if (!start) return 0;
    const std::string& appPath = start->appPath;
    std::error_code ignored;
    const std::string temporary =
        !runtime.temporaryFolder.empty() ? runtime.temporaryFolder : fs::temp_directory_path(ignored).string();
    // The staged copy goes first, then the working folder (declared first, destroyed last).
    const UpdateWorkingFolder working(temporary);
    const std::string& work = working.path();
    // Empty until the staging copy has been tried, so an earlier exit removes nothing beside the
    // application.
    std::optional<std::string> stagedToRemove;
    struct Cleanup {
        std::optional<std::string>& staged;
        ~Cleanup() {
            std::error_code error;
            if (staged) fs::remove_all(*staged, error);
        }
    } cleanup{stagedToRemove};

    const HttpClient& client = runtime.client ? *runtime.client : HttpClient::shared();
    const std::string archive = downloadUpdate(start->downloadURL, work, client);
    const auto verified =
        AppcastSignatureVerification::authorizeArchive(archive, appPath, start->downloadURL, start->policy);
    const std::string archiveName = platform::PathText::lastComponent(archive);
    const std::string kind = archiveSuffixOfName(archiveName).value_or("");

    // The last look before a package leaves this code: the plan must still hold and the installed
    // signature must be the one captured before the download.
    const auto handOff = [&](const std::string& package) {
        start->removalPlan.revalidate(appPath, options, true);
        if (CodeSignature::info(appPath, false, CodeSignature::Validation::full) != start->installedSignature)
            throw ActionError::installFailed(changedText());
        AppPackageUpdate::handoff(package, appPath, options, runtime.openPackage);
    };
    if (kind == "pkg" || kind == "mpkg") {
        verified.revalidate();
        handOff(archive);
    }
    const std::string extracted = work + "/extracted";
    fs::create_directories(extracted);
    // The archive is checked again immediately before it is unpacked, because it has lain on disk
    // since it was authorised.
    verified.revalidate();
    expandDownload(archive, kind, extracted);
    concurrency::checkCancellation();

    const auto candidates = updateCandidates(extracted, 2);
    // A source marked as a package looks for packages even if bundles were found; other sources do
    // so when there is no bundle.
    if (start->packageSource || candidates.empty()) {
        const auto packages = packageUpdateCandidates(extracted, 2);
        // Exactly one package is accepted. With none there is nothing to hand over, and with
        // several there is no rule for choosing.
        if (packages.size() != 1) throw ActionError::noAppInArchive();
        handOff(packages.front());
    }
    const std::string appName = platform::PathText::lastComponent(appPath);
    std::vector<std::string> kept;
    for (const std::string& candidate : candidates) {
        const auto info = CodeSignature::info(candidate, false, CodeSignature::Validation::full);
        // The candidate's team is tested for presence as well, since two absent optionals would
        // compare equal. Bundles of another signer or with another identifier are passed over
        // without an error.
        if (info.isSigned && info.isValid && info.teamID && info.teamID == start->installedSignature.teamID &&
            info.identifier == start->installedSignature.identifier)
            kept.push_back(candidate);
    }
    if (kept.empty()) throw ActionError::signatureMismatch();
    const auto named = std::find_if(kept.begin(), kept.end(), [&](const std::string& c) {
        return platform::PathText::lastComponent(c) == appName;
    });
    // A bundle with the installed name wins. If the archive holds "Foo Beta.app" and "Foo.app"
    // with the same identifier, an installed "Foo.app" gets the second; without a match the first
    // one kept is used.
    const std::string candidate = named != kept.end() ? *named : kept.front();

    validateUpdateCandidate(candidate, start->installedSignature);
    AppcastSignatureVerification::validateApplicationVersion(candidate, appPath, start->policy);
    // Its code digest is the yardstick for the swapped bundle, both in verifySwapped and in the
    // root scripts.
    const CodeSignatureInfo candidateSignature = CodeSignature::info(candidate, false, CodeSignature::Validation::full);
    // Reads the startup items and receipts afresh at each call. The first result becomes the
    // snapshot, and prepare calls it again to see whether anything changed.
    const auto refresh = [&] {
        const auto startup = runtime.captureStartup();
        const auto receipts = runtime.captureReceipts();
        return AppUpdateLifecycle::capture(appPath, options.home, startup, receipts);
    };
    const AppUpdateLifecycle::Snapshot snapshot = refresh();
    // The download may have taken long; if the application was replaced meanwhile, the captured
    // signature no longer describes it.
    if (snapshot.signature != start->installedSignature) throw ActionError::installFailed(changedText());
    CleanItem workingItem = start->workingItem;
    workingItem.application = snapshot.app;
    workingItem.resources = snapshot.resources;
    runtime.requireExtensionsReady(workingItem, options.home);

    // One identifier serves both names, and a fresh UUID keeps them clear of earlier runs. The
    // sweep acts on such a name just when it ends in a valid UUID.
    const std::string identifier = platform::Uuid::make();
    const std::string folder = parentOf(appPath);
    PreparedUpdate prepared;
    prepared.itemID = item.id;
    prepared.itemName = item.name;
    prepared.appPath = appPath;
    prepared.candidatePath = candidate;
    prepared.candidateDigest = candidateSignature.codeDigest;
    prepared.stagingIdentifier = identifier;
    // Gives "/Applications/.Foo.app.sorvanto-new-" followed by the identifier. Staging in the
    // application's own folder makes the swap a matter of renames rather than a copy between file
    // systems, and the recovery record asks for the backup to lie there too.
    prepared.stagedPath = folder + "/." + appName + ".sorvanto-new-" + identifier;
    prepared.backupPath = folder + "/." + appName + ".sorvanto-backup-" + identifier;
    prepared.installedSignature = start->installedSignature;
    prepared.removalPlan = start->removalPlan;
    prepared.options = options;
    // The copy keeps links as links; one the user may not write into the folder fails here and
    // the administrator route makes it instead.
    prepared.stagingCopyStatus =
        CommandRunner::run(platform::SystemTools::copy(), {"-R", "-P", "--", candidate, prepared.stagedPath}, 120)
            .status;
    // Set whatever the copy's status, so one that broke off halfway is removed as well. After a
    // successful swap nothing is left under this name and the removal finds nothing.
    stagedToRemove = prepared.stagedPath;
    concurrency::checkCancellation();
    if (prepared.stagingCopyStatus == 0) {
        validateUpdateCandidate(prepared.stagedPath, start->installedSignature);
        AppcastSignatureVerification::validateApplicationVersion(prepared.stagedPath, appPath, start->policy);
    }
    // Asked before the quit request, after which the answer would be no and the application would
    // not be reopened.
    prepared.appWasRunning = runtime.isRunning(workingItem, appPath);
    runtime.requireQuit(
        workingItem, appPath,
        item.name + tr(" must be closed to install its update. Save your work first; Sorvanto reopens it afterwards."));
    prepared.hasHelpers =
        !snapshot.services.empty() || !snapshot.loginServices.empty() || !snapshot.bundledHelpers.empty();

    // Works on a copy because the runtime passed in is const and the hooks are replaced below. The
    // original finalChecks is held separately, since its slot is overwritten, and runs last.
    InstallRuntime install = runtime.install;
    const auto finalChecks = install.finalChecks;
    install.finalChecks = [&, finalChecks] {
        // Helpers are stopped and the application quit first, so the checks after it look at a
        // state that the application itself no longer changes.
        runtime.prepare(snapshot, item.name, refresh);
        start->removalPlan.revalidate(appPath, options, true);
        // An application reopened after the quit prompt must not be swapped under itself.
        CleanupPreflight::requireApplicationsStopped(workingItem, {}, options, runtime.preflight);
        runtime.requireExtensionsReady(workingItem, options.home);
        validateUpdateCandidate(candidate, start->installedSignature);
        AppcastSignatureVerification::validateApplicationVersion(candidate, appPath, start->policy);
        if (CodeSignature::info(appPath, false, CodeSignature::Validation::full) != start->installedSignature)
            throw ActionError::installFailed(changedText());
        if (finalChecks) finalChecks();
    };
    // The staged copy was checked when it was made, but the quit prompt and the final checks lie
    // in between, so it is checked again right before the swap.
    install.checkStaged = [&](const std::string& staged) {
        validateUpdateCandidate(staged, start->installedSignature);
        AppcastSignatureVerification::validateApplicationVersion(staged, appPath, start->policy);
    };
    install.verifySwapped = [&](const std::string& path) {
        validateUpdateCandidate(path, start->installedSignature);
        // A valid signature of the right team is not enough here: the bundle now in place must
        // have the very digest of the chosen candidate. A mismatch makes replaceStagedApp undo the
        // swap.
        if (CodeSignature::info(path, false, CodeSignature::Validation::full).codeDigest !=
            candidateSignature.codeDigest)
            throw ActionError::signatureMismatch();
    };
    // The hooks refer to local variables of this function, which works because installPrepared
    // finishes with them before it returns.
    return installPrepared(prepared, install);
}

// Clears working folders first, then puts right what interrupted swaps left beside the
// applications. Errors are ignored throughout, so an entry that cannot be handled stays for the
// next sweep.
void sweepUpdateLeftovers(const std::string& temporaryFolder, const std::vector<std::string>& applicationFolders) {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(temporaryFolder, ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(kUpdateWorkingFolderPrefix, 0) != 0) continue;
        // The rest of the name must be a UUID, so a folder that merely shares the prefix is left
        // alone.
        if (!platform::Uuid::isValid(name.substr(std::string(kUpdateWorkingFolderPrefix).size()))) continue;
        if (!entry.is_directory(ignored) || entry.is_symlink(ignored)) continue;
        // Held for the removal: a folder whose lock a live run holds is that run's.
        const OwnerLock lock(entry.path().string());
        if (!lock.taken) continue;
        fs::remove_all(entry.path(), ignored);
    }
    const std::string backupMarker = ".sorvanto-backup-";
    const std::string stagedMarker = ".sorvanto-new-";
    for (const std::string& folder : applicationFolders) {
        // The names are collected before anything is renamed or removed, because changing a folder
        // while it is being listed makes it unspecified which entries still turn up.
        std::vector<fs::path> backups;
        std::vector<fs::path> staged;
        for (const auto& entry : fs::directory_iterator(folder, ignored)) {
            const std::string name = entry.path().filename().string();
            if (name.empty() || name[0] != '.' || entry.is_symlink(ignored)) continue;
            if (name.find(backupMarker) != std::string::npos) backups.push_back(entry.path());
            if (name.find(stagedMarker) != std::string::npos) staged.push_back(entry.path());
        }
        // A previous version whose application is gone goes back first, so nothing is lost.
        for (const fs::path& backup : backups) {
            const std::string name = backup.filename().string();
            // The last marker is taken. In ".Foo.app.sorvanto-backup-" plus a UUID it starts at 8,
            // so the seven characters after the leading dot give "Foo.app" and the text after the
            // marker gives the UUID.
            const auto marker = name.rfind(backupMarker);
            const std::string appName = name.substr(1, marker - 1);
            // Five characters is the shortest name with something before ".app", such as "A.app".
            if (appName.size() < 5 || appName.compare(appName.size() - 4, 4, ".app") != 0) continue;
            if (!platform::Uuid::isValid(name.substr(marker + backupMarker.size()))) continue;
            const std::string appPath = folder + "/" + appName;
            // With an application in place the backup stays untouched; it may be one that Update
            // Recovery has on record.
            if (!existsNoFollow(appPath)) fs::rename(backup, appPath, ignored);
        }
        // Comes after the backups, so a copy whose application was just put back can go in the
        // same sweep. Without an application in place the copy is kept.
        for (const fs::path& copy : staged) {
            const std::string name = copy.filename().string();
            const auto marker = name.rfind(stagedMarker);
            if (!platform::Uuid::isValid(name.substr(marker + stagedMarker.size()))) continue;
            const std::string appPath = folder + "/" + name.substr(1, marker - 1);
            // A staged copy only goes once its application is in place (it may be the new one).
            if (existsNoFollow(appPath)) fs::remove_all(copy, ignored);
        }
    }
}

namespace {

// Falls back to "/tmp" when the system gives no usable temporary folder, so the sweep still has a
// place to look.
std::string processTemporaryFolder() {
    std::error_code error;
    const fs::path temporary = fs::temp_directory_path(error);
    return error ? std::string("/tmp") : temporary.string();
}

std::vector<std::string> applicationFoldersOf(const std::string& home) {
    return {platform::SystemPaths::current().resolve("/Applications"), home + "/Applications"};
}

}  // namespace

void sweepUpdateLeftovers(const std::string& home) {
    sweepUpdateLeftovers(processTemporaryFolder(), applicationFoldersOf(home));
}

// The thread owns its folder names and callback, which are moved into it, so the caller may return
// at once. It is detached and cannot be waited for; done, when set, is called on that thread after
// the sweep. The raised nice value applies to this thread alone on Linux, where gettid names a
// single thread.
void sweepUpdateLeftoversInBackground(std::string temporaryFolder, std::vector<std::string> applicationFolders,
                                      std::function<void()> done) {
    std::thread([temporaryFolder = std::move(temporaryFolder), applicationFolders = std::move(applicationFolders),
                 done = std::move(done)] {
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
        sweepUpdateLeftovers(temporaryFolder, applicationFolders);
        if (done) done();
    }).detach();
}

void sweepUpdateLeftoversInBackground(const std::string& home) {
    // The folders are read here, on the caller's thread: the system paths are set at start-up.
    sweepUpdateLeftoversInBackground(processTemporaryFolder(), applicationFoldersOf(home));
}

}  // namespace sorvanto::AppActions
