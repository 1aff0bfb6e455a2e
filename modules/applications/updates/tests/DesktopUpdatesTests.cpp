// Updates of a Linux-shaped home's desktop applications: packages through the package service
// (a stand-in on a private bus), Flatpaks through a fake flatpak tool that answers as the real
// one does over a state folder, AppImages' update information read from their ELF section.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "model/AppActionError.h"
#include "modules/applications/updates/DesktopUpdates.h"
#include "modules/applications/updates/UpdaterScanner.h"
#include "platform/AppImageUpdates.h"
#include "platform/DesktopApplications.h"
#include "platform/SystemPaths.h"
#include "platform/concurrency/TaskContext.h"
#include "tests/support/FakeLinux.h"
#include "tests/support/PackageKitStandIn.h"
#include "tests/support/Subprocess.h"

namespace sorvanto::desktop_updates_tests {

using DesktopUpdates::Application;
using nlohmann::json;
using testsupport::FakeLinux;
using testsupport::PackageKitStandIn;

// A file that does not exist reads as empty text, which lets flatpakCalls() give an empty list
// before the fake tool has run for the first time.
std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces the whole content, and the stream is closed on return, so a tool started next sees the
// complete file. Embedded NULs are written too, because the length comes from the string;
// makeAppImage relies on this for its padding and the cut-file check for its ELF bytes.
void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::trunc);
    out << text;
}

// The flatpak tool as far as these updates use it: `remote-ls --updates --app`, `list --app`
// (tab-separated columns, as the tool prints them to a pipe) and `update --noninteractive` of one
// ref, for the installation --user or --system names, over <tool's folder>/state:
// <installation>.installed and <installation>.updates hold "id<TAB>version<TAB>branch<TAB>origin"
// lines; "offline" makes every remote operation fail; "calls" records each call's arguments.
constexpr const char* kFakeFlatpak = R"(#!/bin/sh
state="$(dirname "$0")/state"
printf '%s\n' "$*" >> "$state/calls"
command="$1"; shift
installation=system; columns=application,version,branch,origin; ref=; updates=no
while [ $# -gt 0 ]; do
  case "$1" in
    --user|-u) installation=user ;;
    --system) installation=system ;;
    --columns=*) columns="${1#--columns=}" ;;
    --updates) updates=yes ;;
    --app|--noninteractive|-y) ;;
    --) shift; ref="$1"; break ;;
    -*) echo "error: Unknown option $1" >&2; exit 1 ;;
    *) ref="$1" ;;
  esac
  shift
done
show() {
  [ -f "$1" ] || return 0
  awk -F '\t' -v columns="$columns" 'BEGIN { OFS = "\t"; n = split(columns, c, ",");
      f["application"] = 1; f["version"] = 2; f["branch"] = 3; f["origin"] = 4 }
    { line = ""; for (i = 1; i <= n; i++) line = line (i > 1 ? "\t" : "") $(f[c[i]]); print line }' "$1"
}
offline() { echo "error: Unable to load summary from remote flathub: Could not resolve hostname" >&2; exit 1; }
case "$command" in
  remote-ls)
    [ -e "$state/offline" ] && offline
    [ "$updates" = yes ] || exit 1
    show "$state/$installation.updates" ;;
  list)
    show "$state/$installation.installed" ;;
  update)
    [ -e "$state/offline" ] && offline
    id="${ref%%//*}"
    grep -q "^$id	" "$state/$installation.installed" 2>/dev/null || { echo "error: $ref not installed" >&2; exit 1; }
    new=$(grep "^$id	" "$state/$installation.updates" 2>/dev/null)
    [ -n "$new" ] || { echo "Nothing to do."; exit 0; }
    grep -v "^$id	" "$state/$installation.installed" > "$state/next"; echo "$new" >> "$state/next"
    mv "$state/next" "$state/$installation.installed"
    grep -v "^$id	" "$state/$installation.updates" > "$state/next"; mv "$state/next" "$state/$installation.updates" ;;
  *) exit 1 ;;
esac
)";

// A real ELF program carrying `information` in its ".upd_info" section, padded with NULs as
// the AppImage runtime reserves it, and the type-2 AppImage mark.
void makeAppImage(const std::string& path, const std::string& information) {
    // objcopy takes a new section's content from a file, so the information goes through a
    // temporary one beside the image, removed again at the end.
    const std::string section = path + ".upd_info";
    std::string padded = information;
    // Fixes the section at 1024 bytes whatever the length of the text. Empty information therefore
    // still gives a section, one filled with NULs, which is a different case from a program
    // without the section. Text longer than 1024 bytes would be cut.
    padded.resize(1024, '\0');
    writeText(section, padded);
    ASSERT_EQ(testsupport::runTool({"cp", "/bin/true", path}).exitStatus, 0);
    ASSERT_EQ(testsupport::runTool({"objcopy", "--add-section", ".upd_info=" + section, path}).exitStatus, 0);
    // Writes the three bytes 'A', 'I', 2 at offset 8, inside the 16 identification bytes that open
    // an ELF file. It comes after objcopy, which writes the file anew, and conv=notrunc keeps
    // everything behind the mark. The path arrives as the shell's $0, so it needs no quoting
    // inside the script.
    ASSERT_EQ(
        testsupport::runTool({"sh", "-c", "printf 'AI\\002' | dd of=\"$0\" bs=1 seek=8 conv=notrunc 2>/dev/null", path})
            .exitStatus,
        0);
    ::unlink(section.c_str());
}

// A Linux-shaped home with one application of each source.
class DesktopHome : public testing::Test {
protected:
    void SetUp() override {
        // The system root is process-wide state. It is switched before the home is filled and
        // read, and TearDown puts the earlier one back so that later tests do not see this home.
        platform::SystemPaths::setCurrent({linux.root()});
        const auto editorEntry = FakeLinux::desktopEntryText(
            {.id = "editor", .name = "Editor", .exec = "editor %F", .icon = "sorvanto-test-editor"});
        // The package owns both the program and the desktop entry, which is what ties the
        // application "editor" to the package "editor" in the inventory.
        linux.debPackage({.name = "editor",
                          .version = "1.0-1",
                          .files = {{"/usr/bin/editor", "#!/bin/sh\n", 0755},
                                    {"/usr/share/applications/editor.desktop", editorEntry}}});
        // A package with no desktop entry: the service reports an update for it, yet it belongs to
        // no application, so it must not appear among the items.
        linux.debPackage({.name = "libeditor", .version = "1.0-1", .files = {{"/usr/lib/libeditor.so.1", "lib"}}});
        // One Flatpak in the user's installation and one in the system's, so that both are queried
        // and the --user and --system choice can be told apart in the recorded calls.
        linux.flatpakApp({.id = "org.example.Notes", .name = "Notes", .command = "notes", .user = true});
        linux.flatpakApp({.id = "org.example.Paint", .name = "Paint", .command = "paint"});
        image = linux.folder(linux.inHome("Applications")) + "/Viewer-x86_64.AppImage";
        makeAppImage(image, "zsync|https://downloads.example.org/Viewer-latest-x86_64.AppImage.zsync");
        // Exec holds the full path of the image plus a field code; the inventory is expected to
        // give the bare path as the application's program.
        linux.desktopEntry({.id = "appimagekit-viewer", .name = "Viewer", .exec = image + " %U"});
        const auto tool = linux.program(linux.inHome(".local/bin/tool"));
        linux.desktopEntry({.id = "tool", .name = "Tool", .exec = "tool"});
        // NoDisplay hides this entry from the desktop's menus, so the inventory must leave it out;
        // it points at the same program as the entry above.
        linux.desktopEntry(
            {.id = "tool-settings", .name = "Tool Settings", .exec = "tool --settings", .noDisplay = true});

        // The script looks for its state in the folder beside itself, so the tool and the state
        // folder have to share a parent.
        flatpak = linux.program(linux.system("/opt/fake-flatpak/flatpak"), kFakeFlatpak);
        flatpakState = linux.folder(linux.system("/opt/fake-flatpak/state"));
        writeText(flatpakState + "/user.installed", "org.example.Notes\t1.4\tstable\tflathub\n");
        writeText(flatpakState + "/user.updates", "org.example.Notes\t1.5\tstable\tflathub\n");
        // org.example.Other is installed and has an update below, but no desktop entry was made
        // for it. It checks that updates are matched against the desktop's applications and not
        // taken straight from the tool's list.
        writeText(flatpakState + "/system.installed",
                  "org.example.Paint\t3.0\tstable\tflathub\norg.example.Other\t1.0\tstable\tflathub\n");
        // Paint's version column is left empty on purpose. The tab-separated columns keep their
        // places, so the branch is still read as "stable" and can stand in for the version.
        writeText(flatpakState + "/system.updates",
                  "org.example.Paint\t\tstable\tflathub\norg.example.Other\t1.1\tstable\tflathub\n");
    }

    void TearDown() override { platform::SystemPaths::setCurrent(previousRoot); }

    // The desktop's inventory of the home, read with the fake system as the system root.
    std::vector<Application> installed() const {
        namespace DesktopApplications = platform::DesktopApplications;
        // Reads the home afresh on each call, so a list made after an update reflects the files as
        // they are then. The locations come from the fake home, and the system paths from the root
        // set in SetUp.
        return DesktopUpdates::fromInventory(
            DesktopApplications::installed(DesktopApplications::Locations::forHome(linux.home())));
    }

    // Connects the updates to this fixture: the given bus, the fake flatpak and a scripted answer
    // to the request to quit. Several callbacks capture the fixture itself, so the returned
    // runtime must not outlive the test.
    DesktopUpdates::Runtime runtime(const std::string& busAddress) {
        DesktopUpdates::Runtime runtime;
        runtime.applications = [this](const std::string&) { return installed(); };
        runtime.packageKit = [busAddress] { return platform::PackageKit::onBus(busAddress); };
        runtime.flatpakTool = flatpak;
        // Reads the member when called, not when the runtime is built. A test can therefore fill
        // or clear `running` afterwards and an existing runtime sees the change.
        runtime.running.applications = [this] { return running; };
        runtime.running.processes = [] { return std::vector<RunningProcess>{}; };
        runtime.quitPresenter.present = [this](const RunningAppsGate::Request& request,
                                               const RunningAppsGate::Runtime&) {
            // Keeps the request for the test to inspect, then answers as a user who cancels. With
            // a matching application running, an update therefore ends in a CancellationError.
            requests.push_back(request);
            return RunningAppsGate::Decision{RunningAppsGate::Decisions::Cancel{}};
        };
        return runtime;
    }

    ScanContext context() const {
        ScanContext context;
        context.home = linux.home();
        return context;
    }

    // One entry per run of the tool, its arguments joined by spaces. The record grows through the
    // whole test, so tests compare sizes or look at the last entries.
    std::vector<std::string> flatpakCalls() const {
        std::vector<std::string> calls;
        std::istringstream lines(readText(flatpakState + "/calls"));
        for (std::string line; std::getline(lines, line);) calls.push_back(line);
        return calls;
    }

    // The service's starting state. Package ids have four parts, name;version;architecture;origin,
    // and an update's id carries the new version. The library's update stands first, so an item
    // that took the first update instead of the one matching its package would show up as wrong.
    // Each call returns a fresh value that a test may alter and pass to setState().
    static json packages() {
        return {
            {"installed",
             {{{"id", "editor;1.0-1;amd64;installed:debian"}, {"summary", "Editor"}},
              {{"id", "libeditor;1.0-1;amd64;installed:debian"}, {"summary", "Its library"}}}},
            {"updates",
             {{{"id", "libeditor;1.1-1;amd64;debian-security"}, {"info", "security"}},
              {{"id", "editor;1.1-1;amd64;debian-security"}, {"info", "security"}, {"summary", "Editor"}}}},
        };
    }

    // Initialised when the fixture is constructed, which is before SetUp() replaces the current
    // root; this is the value TearDown() restores.
    platform::SystemPaths previousRoot = platform::SystemPaths::current();
    FakeLinux linux;
    std::string image, flatpak, flatpakState;
    std::vector<RunningProcess> running;
    std::vector<RunningAppsGate::Request> requests;
};

TEST_F(DesktopHome, EachApplicationWithItsSource) {
    const auto apps = installed();
    std::map<std::string, Application> byID;
    for (const auto& app : apps) byID[app.id] = app;
    // The five are editor, Notes, Paint, the viewer and tool; libeditor has no entry of its own.
    // The count is asserted before the lookups because operator[] would quietly add an empty
    // application for a missing id.
    ASSERT_EQ(byID.size(), 5u) << "the NoDisplay entry is no application";

    EXPECT_EQ(byID["editor"].source, Application::Source::package);
    EXPECT_EQ(byID["editor"].package, "editor");
    EXPECT_EQ(byID["editor"].version, "1.0-1");
    EXPECT_EQ(byID["editor"].name, "Editor");
    EXPECT_EQ(byID["org.example.Notes"].source, Application::Source::flatpak);
    EXPECT_TRUE(byID["org.example.Notes"].flatpakUser);
    EXPECT_EQ(byID["org.example.Paint"].source, Application::Source::flatpak);
    EXPECT_FALSE(byID["org.example.Paint"].flatpakUser);
    EXPECT_EQ(byID["appimagekit-viewer"].source, Application::Source::appImage);
    EXPECT_EQ(byID["appimagekit-viewer"].program, image);
    EXPECT_EQ(byID["tool"].source, Application::Source::byHand);
}

TEST_F(DesktopHome, UpdateListThroughTheServiceAndTheTool) {
    PackageKitStandIn service(packages());
    const auto items = DesktopUpdates::items(context(), runtime(service.address()));

    // What one item must show: `detail` is the old and new version, `action` the whole custom
    // action string, and `label` the source named to the user.
    struct Expected {
        const char* id;
        const char* name;
        const char* detail;
        const char* action;
        const char* label;
    };
    // The order matters, since items are compared by position: packages first, then the user's
    // Flatpaks, then the system's. In each action the part after "update|" is the source that
    // update() later receives, for example "package:editor;1.1-1;amd64;debian-security".
    const Expected expected[] = {
        // The library's update is no application's: not offered here.
        {"update:package:editor", "Editor", "1.0-1 \u2192 1.1-1", "update|package:editor;1.1-1;amd64;debian-security",
         "Package Manager"},
        {"update:flatpak:user:org.example.Notes//stable", "Notes", "1.4 \u2192 1.5",
         "update|flatpak:user:org.example.Notes//stable", "Flatpak"},
        // A remote that names no version: the branch stands for it. The system's other
        // application has no desktop entry: not offered.
        {"update:flatpak:system:org.example.Paint//stable", "Paint", "3.0 \u2192 stable",
         "update|flatpak:system:org.example.Paint//stable", "Flatpak"},
    };
    // A fatal check, because the loop indexes `expected` by the position in `items`.
    ASSERT_EQ(items.size(), std::size(expected));
    for (std::size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(expected[i].id);
        const auto& item = items[i];
        EXPECT_EQ(item.id, expected[i].id);
        EXPECT_EQ(item.name, expected[i].name);
        EXPECT_EQ(item.detail, expected[i].detail);
        EXPECT_EQ(item.action, ItemAction(ItemActions::Custom{expected[i].action}));
        ASSERT_TRUE(item.update);
        EXPECT_EQ(item.update->source, expected[i].label);
        EXPECT_EQ(item.tags, std::set<std::string>{"update"});
        EXPECT_TRUE(item.selectedByDefault);
        EXPECT_EQ(item.size, 0);
        ASSERT_TRUE(item.application);
        // Asserted before paths[0] is read; the single path is that of the application itself, not
        // of anything the update would download.
        ASSERT_EQ(item.paths.size(), 1u);
        EXPECT_EQ(item.paths[0], item.application->path);
    }
    // The note comes from the "security" info that the service gave for editor's update.
    EXPECT_EQ(items[0].update->notes, "Security update");
    EXPECT_EQ(items[0].application->bundleID, "editor");
    EXPECT_EQ(items[1].application->bundleID, "org.example.Notes");

    // Listing changes nothing.
    EXPECT_EQ(service.state()["calls"].size(), 1u);
    EXPECT_EQ(service.state()["calls"][0]["method"], "GetUpdates");
    for (const auto& call : flatpakCalls())
        EXPECT_TRUE(call.starts_with("remote-ls") || call.starts_with("list")) << call;
}

// Offline, or without the service or the tool, nothing is offered, and the check says for which
// facility it could not run and why, the reason that is true: nothing reads "up to date" then.
TEST_F(DesktopHome, OfflineOrWithoutTheServiceNothingIsOfferedAndTheCheckSaysWhy) {
    using Problem = DesktopUpdates::Check::Problem;
    using Reason = platform::PackageKit::Reason;
    PackageKitStandIn service(packages());
    // setState() is given a full state, so the refusal is added to a copy of packages(). The key
    // under "refuse" names the method, and its value the error the service answers with.
    auto state = packages();
    state["refuse"] = {{"GetUpdates", "no-network"}};
    service.setState(state);
    // The fake tool tests only whether this file exists, so empty content is enough. `list` still
    // works then and just the remote operations fail, as on a computer without a network.
    writeText(flatpakState + "/offline", "");
    const auto offline = DesktopUpdates::check(context(), runtime(service.address()));
    EXPECT_TRUE(offline.items.empty());
    // One problem per facility, in a fixed order: the two Flatpak installations are checked
    // separately, so a single offline tool gives two problems.
    ASSERT_EQ(offline.problems.size(), 3u);
    EXPECT_EQ(offline.problems[0].facility, "packages");
    EXPECT_EQ(offline.problems[0].kind, "serviceError");
    EXPECT_EQ(offline.problems[1].kind, "toolFailed");
    EXPECT_TRUE(offline.problems[0].reason.starts_with("The package service could not list the updates: "))
        << offline.problems[0].reason;
    EXPECT_EQ(offline.problems[1].facility, "flatpak:user");
    EXPECT_EQ(offline.problems[2].facility, "flatpak:system");
    EXPECT_TRUE(offline.problems[1].reason.starts_with("Flatpak could not list the updates."))
        << offline.problems[1].reason;

    // The stopped service is expected to read as notInstalled, while an address without any bus,
    // further down, reads as noSystemBus. The two must stay distinct, as the user is told the
    // reason.
    service.stop();
    auto noTool = runtime(service.address());
    noTool.flatpakTool = linux.system("/opt/none/flatpak");
    const std::string toolMissing = "The flatpak tool is not installed on this computer.";
    EXPECT_EQ(DesktopUpdates::check(context(), noTool).problems,
              (std::vector<Problem>{{"packages", "notInstalled", platform::PackageKit::describe(Reason::notInstalled)},
                                    {"flatpak:user", "toolMissing", toolMissing},
                                    {"flatpak:system", "toolMissing", toolMissing}}));
    EXPECT_TRUE(DesktopUpdates::items(context(), noTool).empty());

    // No system bus at all; the Flatpaks are checked as usual.
    writeText(flatpakState + "/user.updates", "");
    // With empty update lists and the offline mark removed, the tool succeeds and prints nothing.
    // That is no problem, so the packages' one is left alone in the result.
    writeText(flatpakState + "/system.updates", "");
    ASSERT_EQ(::unlink((flatpakState + "/offline").c_str()), 0);
    const auto noBus = DesktopUpdates::check(context(), runtime("unix:path=/nonexistent/bus"));
    EXPECT_TRUE(noBus.items.empty());
    EXPECT_EQ(noBus.problems,
              (std::vector<Problem>{{"packages", "noSystemBus", platform::PackageKit::describe(Reason::noSystemBus)}}));
}

// The updater turns each facility that could not be checked into one item of its own category,
// which is never selected and never counts as an update; a check that ran and found nothing
// gives no category at all.
TEST_F(DesktopHome, TheUpdaterSaysWhichChecksCouldNotRun) {
    // The scanner's other sources are silenced with empty answers, so whatever categories come out
    // stem from the desktop updates alone.
    UpdaterScanner::Runtime scannerRuntime;
    scannerRuntime.installedApps = [](const std::string&) { return std::vector<InstalledApp>{}; };
    scannerRuntime.catalogueIndex = [](Date) { return nullptr; };
    scannerRuntime.updateRecoveryItems = [](const std::string&) { return std::vector<CleanItem>{}; };
    auto desktop = runtime("unix:path=/nonexistent/bus");
    // Captures `desktop` by reference: assigning a new runtime to it further down changes what the
    // next scan checks, with no need to rebuild scannerRuntime.
    scannerRuntime.desktopUpdates = [&](const ScanContext& c) { return DesktopUpdates::check(c, desktop); };
    auto categories = UpdaterScanner(scannerRuntime).scan(context(), {});
    // The missing bus affects packages only, so Notes and Paint still fill the "updater" category
    // and the failed check forms the second.
    ASSERT_EQ(categories.size(), 2u);
    EXPECT_EQ(categories[0].id, "updater");
    EXPECT_EQ(categories[0].itemCount(), 2) << "the Flatpak updates were still found";
    EXPECT_EQ(categories[1].id, UpdaterScanner::kCheckCategoryID);
    EXPECT_TRUE(categories[1].explainsResult);
    // A check that could not run is said, not offered: nothing to select or run.
    EXPECT_EQ(categories[1].itemCount(), 0);
    ASSERT_TRUE(categories[1].note);
    EXPECT_NE(categories[1].note->find("Package updates could not be checked: " +
                                       platform::PackageKit::describe(platform::PackageKit::Reason::noSystemBus)),
              std::string::npos)
        << *categories[1].note;
    const auto failed = UpdaterScanner::failedChecks(categories);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].name, "Package updates could not be checked");
    EXPECT_EQ(failed[0].detail, platform::PackageKit::describe(platform::PackageKit::Reason::noSystemBus));
    EXPECT_FALSE(failed[0].selectedByDefault);
    EXPECT_TRUE(failed[0].tags.count(UpdaterScanner::kCheckFailedTag));
    // Besides the general tag there is one with the problem's kind appended, so the cause can be
    // told without reading the text.
    EXPECT_TRUE(failed[0].tags.count(std::string(UpdaterScanner::kCheckFailedTag) + ":noSystemBus"));
    EXPECT_FALSE(failed[0].tags.count("update"));

    PackageKitStandIn service(packages());
    writeText(flatpakState + "/user.updates", "");
    writeText(flatpakState + "/system.updates", "");
    // The installed packages stay in place and just the updates are emptied, so the service
    // answers successfully with nothing, as opposed to failing.
    auto emptyState = packages();
    emptyState["updates"] = json::array();
    service.setState(emptyState);
    desktop = runtime(service.address());
    EXPECT_TRUE(UpdaterScanner(scannerRuntime).scan(context(), {}).empty()) << "checked, and up to date";
}

TEST_F(DesktopHome, UpdatesThroughTheFacilityOnceTheApplicationIsClosed) {
    PackageKitStandIn service(packages());
    const auto live = runtime(service.address());
    const auto items = DesktopUpdates::items(context(), live);
    ASSERT_EQ(items.size(), 3u);
    PerformOptions options;
    options.home = linux.home();
    // Cuts the leading "update|" from the action and leaves the source, such as
    // "flatpak:user:org.example.Notes//stable". std::get throws if the item carries another kind
    // of action.
    const auto sourceOf = [](const CleanItem& item) {
        return std::get<ItemActions::Custom>(item.action).actionID.substr(std::string("update|").size());
    };

    // A running application is asked to close first; cancelled, nothing is updated.
    running = {RunningProcess{
        .pid = 4242, .name = "Editor", .bundleIdentifier = "editor", .isApplication = true, .isOwnedByUser = true}};
    EXPECT_THROW(DesktopUpdates::update(items[0], sourceOf(items[0]), options, live), concurrency::CancellationError);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].groups.size(), 1u);
    EXPECT_EQ(service.state()["calls"].size(), 1u) << "only the listing";

    running.clear();
    for (const auto& item : items) EXPECT_EQ(DesktopUpdates::update(item, sourceOf(item), options, live), 0);
    const auto calls = service.state()["calls"];
    // The listing's GetUpdates and a single UpdatePackages: the two Flatpak updates in the loop
    // must not reach the package service.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1]["method"], "UpdatePackages");
    EXPECT_EQ(calls[1]["packages"], json({"editor;1.1-1;amd64;debian-security"}));
    EXPECT_EQ(readText(flatpakState + "/user.installed"), "org.example.Notes\t1.5\tstable\tflathub\n");
    const auto toolCalls = flatpakCalls();
    ASSERT_GE(toolCalls.size(), 2u);
    // The loop updated the items in order, so the last two runs of the tool are the user's and
    // then the system's. The "--" ends the options, so the ref after it cannot be taken for one.
    EXPECT_EQ(toolCalls[toolCalls.size() - 2], "update --noninteractive --user -- org.example.Notes//stable");
    EXPECT_EQ(toolCalls.back(), "update --noninteractive --system -- org.example.Paint//stable");

    // The item's list now reads as the system is.
    EXPECT_TRUE(DesktopUpdates::items(context(), live).empty());
}

TEST_F(DesktopHome, FailuresAndForgedSourcesAreTheUsersError) {
    PackageKitStandIn service(packages());
    const auto live = runtime(service.address());
    // Listed while everything still works; the cases below break the facilities but go on using
    // these items.
    const auto items = DesktopUpdates::items(context(), live);
    ASSERT_EQ(items.size(), 3u);
    PerformOptions options;
    options.home = linux.home();

    // `before` brings about the failure, `item` is an index into the list above, and `source` is
    // passed in place of the item's own, which lets a case pair a genuine item with a forged
    // source. `text` is the exact message the user gets.
    struct Case {
        const char* what;
        std::function<void()> before;
        std::size_t item;
        std::string source;
        const char* text;
    };
    // The cases share one state, and what `before` changes is not undone: the refusal and the
    // offline mark remain for the cases after them. Stopping the service comes last, since the
    // first case needs it running to answer with a refusal.
    const Case cases[] = {
        {"refused",
         [&] {
             auto state = packages();
             state["refuse"] = {{"UpdatePackages", "not-authorized"}};
             service.setState(state);
         },
         0, "package:editor;1.1-1;amd64;debian-security", "The update was not authorised."},
        {"not a package id", [] {}, 0, "package:editor", "This update cannot be installed here."},
        {"an option for a ref", [] {}, 1, "flatpak:user:--help//stable", "This update cannot be installed here."},
        {"a command for a ref", [] {}, 1, "flatpak:user:x;rm -rf ~//stable", "This update cannot be installed here."},
        {"another installation", [] {}, 1, "flatpak:elsewhere:org.example.Notes//stable",
         "This update cannot be installed here."},
        {"offline", [&] { writeText(flatpakState + "/offline", ""); }, 1, "flatpak:user:org.example.Notes//stable",
         "Flatpak did not install the update."},
        {"no service", [&] { service.stop(); }, 0, "package:editor;1.1-1;amd64;debian-security",
         "The system's package service is not available, so the update was not installed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.before();
        // Taken after `before` and right ahead of the update, so the comparison below covers this
        // case's runs alone. A malformed source has to be rejected before any process is started.
        const auto callsBefore = flatpakCalls().size();
        try {
            DesktopUpdates::update(items[c.item], c.source, options, live);
            ADD_FAILURE() << "succeeded";
        } catch (const AppActions::ActionError& error) {
            // Whatever went wrong below, the caller gets one kind of error and the difference lies
            // in the text. An exception of another type is not caught here and fails the test.
            EXPECT_EQ(error.kind(), AppActions::ActionError::Kind::installFailed);
            EXPECT_EQ(error.errorDescription(), c.text);
        }
        if (std::string(c.text) == "This update cannot be installed here.") {
            EXPECT_EQ(flatpakCalls().size(), callsBefore) << "the tool is not run";
        }
    }
    // Neither the forged sources nor the offline attempt may have touched the installation: Notes
    // is still at 1.4.
    EXPECT_EQ(readText(flatpakState + "/user.installed"), "org.example.Notes\t1.4\tstable\tflathub\n");
}

TEST(AppImageUpdateInformation, ReadFromTheElfSection) {
    testsupport::TemporaryFolder folder("appimage-updates");
    struct Case {
        const char* text;
        std::optional<platform::AppImageUpdates::Information> expected;
    };
    // An Information holds the whole text, the transport before the first "|" and the fields after
    // it: one for the zsync line, four for the second. Text without a "|" and a section of NULs
    // both give nothing.
    const Case cases[] = {
        {"zsync|https://example.org/App-latest-x86_64.AppImage.zsync",
         platform::AppImageUpdates::Information{"zsync|https://example.org/App-latest-x86_64.AppImage.zsync",
                                                "zsync",
                                                {"https://example.org/App-latest-x86_64.AppImage.zsync"}}},
        {"gh-releases-zsync|owner|app|latest|App-*x86_64.AppImage.zsync",
         platform::AppImageUpdates::Information{"gh-releases-zsync|owner|app|latest|App-*x86_64.AppImage.zsync",
                                                "gh-releases-zsync",
                                                {"owner", "app", "latest", "App-*x86_64.AppImage.zsync"}}},
        {"", std::nullopt},
        {"no transport", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The path is the same in each round, so the previous image is removed first and every
        // case starts from a new file.
        const std::string path = folder / "App.AppImage";
        ::unlink(path.c_str());
        makeAppImage(path, c.text);
        EXPECT_EQ(platform::AppImageUpdates::read(path), c.expected);
    }

    // No section, no ELF file, a link, a cut file: nothing.
    const std::string plain = folder / "plain";
    ASSERT_EQ(testsupport::runTool({"cp", "/bin/true", plain}).exitStatus, 0);
    EXPECT_EQ(platform::AppImageUpdates::read(plain), std::nullopt);
    writeText(folder / "text", "#!/bin/sh\n");
    EXPECT_EQ(platform::AppImageUpdates::read(folder / "text"), std::nullopt);
    const std::string good = folder / "Good.AppImage";
    makeAppImage(good, "zsync|https://example.org/a.zsync");
    // The link leads to an image that is valid in itself, so an empty result can only come from
    // its being a link.
    ASSERT_EQ(::symlink(good.c_str(), (folder / "link").c_str()), 0);
    EXPECT_EQ(platform::AppImageUpdates::read(folder / "link"), std::nullopt);
    const auto text = readText(good);
    // The section headers are at the end of this file, and one takes 64 bytes in 64-bit ELF.
    // Dropping the last 64 leaves a header table that the ELF header still announces in full but
    // that no longer fits.
    writeText(folder / "cut", text.substr(0, text.size() - 64));
    EXPECT_EQ(platform::AppImageUpdates::read(folder / "cut"), std::nullopt) << "its section headers lie past the end";
}

TEST_F(DesktopHome, AnAppImageUpdateIsListedButNotOffered) {
    // Pairs each AppImage that carries update information with what was read from it; the other
    // four applications of the home give no entry.
    const auto listed = DesktopUpdates::appImageUpdateInformation(installed());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].first.program, image);
    EXPECT_EQ(listed[0].second.transport, "zsync");

    PackageKitStandIn service(packages());
    // The service is running and the fake tool has updates, so the list is filled from the other
    // sources and the viewer's absence from it means something.
    for (const auto& item : DesktopUpdates::items(context(), runtime(service.address()))) {
        EXPECT_NE(item.paths[0], image);
        EXPECT_NE(item.application->bundleID, "appimagekit-viewer");
    }
}

}  // namespace sorvanto::desktop_updates_tests
