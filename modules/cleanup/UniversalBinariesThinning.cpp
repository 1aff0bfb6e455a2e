// Thinning: the application and its fat files are derived and checked again, then one fixed
// script removes the other processor's slices with every changed file backed up, restoring all
// of them on any failure or when a signature that verified before no longer does.
#include <algorithm>

#include "cleaning/CleanupPerformer.h"
#include "cleaning/CleanupPreflight.h"
#include "model/SafetyGuard.h"
#include "modules/applications/AppInventory.h"
#include "modules/cleanup/CleanupSupport.h"
#include "modules/cleanup/UniversalBinaries.h"
#include "platform/Localization.h"
#include "platform/PathText.h"
#include "platform/ShellQuote.h"
#include "platform/StandInTools.h"
#include "platform/SystemPaths.h"
#include "platform/SystemTools.h"
#include "platform/CommandRunner.h"
#include "platform/RootOnlyFolders.h"
#include "privileged/PrivilegedRunner.h"

namespace sorvanto::UniversalBinaries {

namespace PathText = platform::PathText;

namespace {

CleanupPreflight::Failure changed(const std::string& subject) { return CleanupPreflight::Failure::changed(subject); }

// The tools the thinning script names, which differ between the platform's original form and
// the form run here: the code-signing and lipo tools, stat with its format option and the
// format of a mode, and chown.
struct ScriptTools {
    std::string codesign;
    std::string lipo;
    std::string stat;
    std::string statLinked;
    std::string modeFormat;
    std::string chown;
};

// Run inside the guard of the application: the working folder is the one holding the bundle,
// proved as root, and the bundle and its files arrive as "./name/..." in it. Every folder from
// a file up to "/" is closed to every account but root when this runs as root, so no name
// below can be swapped; every copy the script writes is a new file (lipo's output, or the
// backup restored under noclobber, never through a name already there), opened once, proved
// to be the file at its name, and given its owner and mode through that descriptor (the owner first, which
// clears set-ID bits, then the mode). As the user the owner change may be refused (a group
// the user is not in) and the copy stays the user's, as a copy made by the user would.
std::string scriptWith(const ScriptTools& t) {
    return "keep=\"$1\"; app=\"$2\"; shift 2\n"
           "case \"$app\" in ./*/*|./|./.|./..) exit 1 ;; ./*) ;; *) exit 1 ;; esac\n"
           "for f in \"$@\"; do\n"
           "  case \"$f\" in \"$app\"/?*) ;; *) exit 1 ;; esac\n"
           "  case \"/${f#\"$app\"/}/\" in */../*|*/./*|*//*) exit 1 ;; esac\n"
           "done\n"
           "signed=0\n" +
           t.codesign +
           " --verify --deep --strict \"$app\" >/dev/null 2>&1 && signed=1\n"
           "backup=$(" +
           platform::SystemTools::makeTemporary() +
           " -d \"${TMPDIR:-/tmp}/sorvanto-thin.XXXXXX\") || exit 1\n"
           "place() {\n"
           "  [ -f \"$1.svthin\" ] && [ ! -L \"$1.svthin\" ] || return 1\n"
           "  exec 4<\"$1.svthin\" || return 1\n"
           "  made=$(" +
           t.stat + " %d:%i \"$1.svthin\") && held=$(" + t.statLinked +
           " %d:%i /dev/fd/4) && "
           "[ \"$made\" = \"$held\" ] && owner=$(" +
           t.stat + " %u:%g \"$2\") && mode=$(" + t.stat + " " + t.modeFormat +
           " \"$2\") "
           "|| { exec 4<&-; return 1; }\n"
           "  " +
           t.chown +
           " \"$owner\" /dev/fd/4 2>/dev/null\n"
           "  " +
           platform::SystemTools::changeMode() +
           " \"$mode\" /dev/fd/4 || { exec 4<&-; return 1; }\n"
           "  exec 4<&-\n"
           "  " +
           platform::SystemTools::move() +
           " -f \"$1.svthin\" \"$1\"\n"
           "}\n"
           "restore() {\n"
           "  i=0\n"
           "  for f in \"$@\"; do\n"
           "    i=$((i + 1))\n"
           "    if [ -f \"$backup/$i\" ]; then " +
           platform::SystemTools::remove() + " -f \"$f.svthin\"; (umask 077; set -C; " +
           platform::SystemTools::concatenate() +
           " -- \"$backup/$i\" "
           ">\"$f.svthin\") && place \"$f\" \"$backup/$i\"; fi\n"
           "  done\n"
           "  " +
           platform::SystemTools::remove() +
           " -rf \"$backup\"\n"
           "}\n"
           "i=0\n"
           "for f in \"$@\"; do\n"
           "  i=$((i + 1))\n"
           "  archs=$(" +
           t.lipo +
           " -archs \"$f\") || { restore \"$@\"; exit 1; }\n"
           "  remove=\"\"\n"
           "  for a in $archs; do case \"$a\" in \"$keep\"*) ;; *) remove=\"$remove -remove $a\" ;; esac; done\n"
           "  [ -n \"$remove\" ] || continue\n"
           "  " +
           platform::SystemTools::copy() +
           " -p \"$f\" \"$backup/$i\" || { restore \"$@\"; exit 1; }\n"
           "  " +
           platform::SystemTools::remove() +
           " -f \"$f.svthin\"\n"
           "  " +
           t.lipo + " \"$f\" $remove -output \"$f.svthin\" || { " + platform::SystemTools::remove() +
           " -f \"$f.svthin\"; restore \"$@\"; exit 1; "
           "}\n"
           "  place \"$f\" \"$f\" || { " +
           platform::SystemTools::remove() +
           " -f \"$f.svthin\"; restore \"$@\"; exit 1; }\n"
           "done\n"
           "if [ \"$signed\" = 1 ] && ! " +
           t.codesign +
           " --verify --deep --strict \"$app\" >/dev/null 2>&1; then "
           "restore \"$@\"; exit 2; fi\n" +
           platform::SystemTools::remove() + " -rf \"$backup\"";
}

}  // namespace

const std::string& referenceScript() {
    // The other platform's tools where they stand in its own system folders, and BSD stat.
    static const std::string text = scriptWith({.codesign = "/usr/bin/codesign",
                                                .lipo = "/usr/bin/lipo",
                                                .stat = platform::SystemTools::fileStatus() + " -f",
                                                .statLinked = platform::SystemTools::fileStatus() + " -L -f",
                                                .modeFormat = "%Lp",
                                                .chown = "/usr/sbin/chown"});
    return text;
}

std::string script(const std::string& lipoPath, const std::string& codesignPath) {
    return scriptWith({.codesign = shellQuote(codesignPath),
                       .lipo = shellQuote(lipoPath),
                       .stat = platform::SystemTools::fileStatus() + " -c",
                       .statLinked = platform::SystemTools::fileStatus() + " -L -c",
                       .modeFormat = "%a",
                       .chown = platform::SystemTools::changeOwner()});
}

std::vector<std::string> command(const std::string& appPath, const std::vector<std::string>& files, std::int32_t native,
                                 const std::string& lipoPath, const std::string& codesignPath) {
    std::vector<std::string> argv = {platform::SystemTools::shell(), "-c",   script(lipoPath, codesignPath), "sh",
                                     architectureName(native),       appPath};
    argv.insert(argv.end(), files.begin(), files.end());
    return argv;
}

std::vector<std::string> command(const std::string& appPath, const std::vector<std::string>& files,
                                 std::int32_t native) {
    return command(appPath, files, native, platform::StandInTools::lipo(), platform::StandInTools::codesign());
}

bool run(const std::vector<std::string>& argv, bool admin) {
    if (argv.empty()) return false;
    if (admin) {
        const auto outcome = PrivilegedRunner::run({argv}, false);
        return outcome.failedCommands.empty() && !outcome.cancelled;
    }
    const std::vector<std::string> arguments(argv.begin() + 1, argv.end());
    return CommandRunner::run(argv.front(), arguments, 600).status == 0;
}

std::int64_t perform(const CleanItem& item, const PerformOptions& options, const CleanupPreflight::Runtime& runtime,
                     std::int32_t native, const Runner& runner) {
    const auto* custom = std::get_if<ItemActions::Custom>(&item.action);
    if (!custom || custom->actionID != "thinUniversalBinaries" || !item.allowedRoot || item.paths.empty()) {
        throw changed(item.name);
    }
    const std::string appPath = *item.allowedRoot;
    const std::set<std::string> roots = {
        SafetyGuard::resolveFully(platform::SystemPaths::current().resolve("/Applications")),
        SafetyGuard::resolveFully(options.home + "/Applications")};
    const std::string normalized = SafetyGuard::normalize(appPath + "/Contents/");
    const auto at = normalized.find(".app/");
    if (at == std::string::npos) throw changed(appPath);
    const std::string bundle = normalized.substr(0, at) + ".app";
    const std::string parent = PathText::deletingLastComponent(bundle);
    if (!roots.count(parent) && !roots.count(PathText::deletingLastComponent(parent))) throw changed(appPath);
    if (SafetyGuard::normalize(appPath) != bundle) throw changed(appPath);

    const auto app = AppInventory::load(appPath);
    if (!app) throw changed(appPath);
    ScanContext context;
    context.ignoreList = options.ignoreList;
    context.home = options.home;
    if (!isEligible(*app, context, rosettaBundleIDs(options.home))) throw changed(appPath);

    CleanItem gate;
    gate.id = item.id;
    gate.name = app->name;
    gate.paths = {appPath};
    gate.size = 0;
    gate.icon = ItemIcons::Symbol{"doc"};
    gate.action = ItemActions::Remove{DeletionMode::delete_};
    gate.selectedByDefault = true;
    gate.allowedRoot = appPath;
    gate.application = *app;
    CleanupPreflight::requireApplicationsStopped(gate, {}, options, runtime);

    const auto fresh = binaries(appPath, native, options.ignoreList).value_or(std::vector<Binary>{});
    std::vector<Binary> kept;
    for (const auto& binary : fresh) {
        if (std::find(item.paths.begin(), item.paths.end(), binary.path) != item.paths.end()) kept.push_back(binary);
    }
    if (kept.empty()) throw changed(item.name);
    for (const auto& binary : kept) SafetyGuard::check(binary.path, appPath, options.ignoreList, options.home);

    const auto access = CleanupSupport::WriteAccess::current();
    bool admin = false;
    for (const auto& binary : kept) {
        if (!access.isWritable(PathText::deletingLastComponent(binary.path))) admin = true;
    }
    if (admin) {
        // As root the script writes "<file>.svthin" beside each file, sets its owner and mode and
        // renames it over the file. A file or a folder from it up to "/" that any account but root
        // may change (the user's, or a second local account's) would let a process of that account
        // swap a folder or plant a link there between two commands, and root would act through
        // it: such files are not thinned with administrator rights at all.
        for (const auto& binary : kept) {
            if (platform::RootOnlyFolders::othersCanChange(binary.path) ||
                !platform::RootOnlyFolders::closedFromFolderUp(PathText::deletingLastComponent(binary.path))) {
                throw PartialCleanupFailure(
                    0,
                    {{app->name, tr("The app's files were left unchanged: some of its files or folders can be changed "
                                    "without administrator rights, so they are not changed with them.")}});
            }
        }
    }
    std::vector<std::string> files;
    files.reserve(kept.size());
    for (const auto& binary : kept) files.push_back(binary.path);
    // The script acts inside the folder holding the application as the guard proved it, on the
    // bundle and its files as "./name/...", never on a path looked up again from the root.
    CleanItem bundleItem = gate;
    bundleItem.allowedRoot = parent;
    const auto plan = CleanupPreflight::capture(bundleItem, options, false);
    if (!runner(plan.guardedCommand(command(appPath, files, native), appPath), admin)) {
        throw PartialCleanupFailure(
            0, {{app->name, tr("The app's files were left unchanged. The system may need you to allow Sorvanto in "
                               "Settings › Privacy & Security › App Management.")}});
    }
    std::int64_t freed = 0;
    for (const auto& binary : kept) freed += binary.extraSize;
    return freed;
}

}  // namespace sorvanto::UniversalBinaries
