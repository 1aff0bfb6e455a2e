// The Applications module over this platform's applications, on a Linux-shaped home: the items
// of each source, their uninstall and reset runs through the right facility, and the leftovers
// of applications that are gone.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include "model/AppActionError.h"
#include "model/SafetyGuard.h"
#include "modules/applications/AppResetPolicy.h"
#include "modules/applications/DesktopAppActions.h"
#include "modules/applications/DesktopAppFiles.h"
#include "orchestration/RunConfirmationPolicy.h"
#include "orchestration/SmartSelectionPolicy.h"
#include "platform/PathText.h"
#include "platform/SystemPaths.h"
#include "platform/CommandRunner.h"
#include "tests/support/FakeLinux.h"
#include "tests/support/PackageKitStandIn.h"

namespace sorvanto {
namespace {

namespace DA = platform::DesktopApplications;
using testsupport::DebPackageSpec;
using testsupport::FakeLinux;
using testsupport::FlatpakAppSpec;

bool exists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

const AppResource* resourceAt(const CleanItem& item, const std::string& path) {
    for (const auto& resource : item.resources) {
        if (resource.path == path) return &resource;
    }
    return nullptr;
}

class ScopedRoot {
public:
    explicit ScopedRoot(const std::string& root) : saved_(platform::SystemPaths::current()) {
        platform::SystemPaths::setCurrent(platform::SystemPaths{root});
    }
    ~ScopedRoot() { platform::SystemPaths::setCurrent(saved_); }

private:
    platform::SystemPaths saved_;
};

// A Linux-shaped home with one application of each source, their related files and two
// applications of one vendor sharing a folder.
class DesktopAppsTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string entry = FakeLinux::desktopEntryText(
            {.id = "org.example.TextEditor", .name = "Text Editor", .exec = "texteditor %U", .icon = "texteditor"});
        linux.debPackage(DebPackageSpec{
            .name = "texteditor",
            .version = "3.38.2-1",
            .files = {{.path = "/usr/share/applications/org.example.TextEditor.desktop", .contents = entry},
                      {.path = "/usr/bin/texteditor", .contents = "#!/bin/sh\nexit 0\n", .mode = 0755}}});
        linux.fileOfSize(linux.configHome() + "/texteditor/settings.ini", 100);

        paint = linux.flatpakApp(
            FlatpakAppSpec{.id = "org.example.Paint", .name = "Paint", .command = "paint", .user = true});
        linux.flatpakAppData("org.example.Paint");
        linux.flatpakApp(FlatpakAppSpec{.id = "org.example.Chat", .name = "Chat", .command = "chat"});
        linux.flatpakAppData("org.example.Chat");

        image = linux.appImage("Writer", "writer").image;
        linux.desktopEntry(
            {.id = "appimagekit-writer", .name = "Writer", .exec = image + " %F", .icon = "appimagekit-writer"});
        writerIcon = linux.file(linux.dataHome() + "/icons/hicolor/256x256/apps/appimagekit-writer.png", "png");
        linux.fileOfSize(linux.configHome() + "/appimagekit-writer/state", 10);
        linux.fileOfSize(linux.configHome() + "/writer/settings", 10);  // by name only: for review

        notesProgram = linux.program(linux.inHome(".local/bin/notes"));
        linux.desktopEntry({.id = "notes", .name = "Notes", .exec = "notes", .icon = "notes"});
        notesIcon = linux.file(linux.dataHome() + "/icons/hicolor/48x48/apps/notes.svg", "<svg/>");
        linux.fileOfSize(linux.cacheHome() + "/notes/index", 4096);

        // Two applications of one vendor; the vendor's folder is theirs together.
        for (const char* name : {"Sheets", "Slides"}) {
            const std::string lower = name == std::string("Sheets") ? "sheets" : "slides";
            linux.program(linux.inHome(".local/bin/acme-" + lower));
            linux.desktopEntry(
                {.id = std::string("com.acme.") + name, .name = std::string("Acme ") + name, .exec = "acme-" + lower});
            linux.fileOfSize(linux.configHome() + "/com.acme." + name + "/prefs", 10);
        }
        linux.fileOfSize(linux.configHome() + "/acme/license", 10);
    }

    DA::Locations locations() const { return DA::Locations::forHome(linux.home()); }

    std::vector<DA::Application> apps() const { return DA::installed(locations()); }

    DA::Application app(const std::string& id) const {
        for (const auto& app : apps()) {
            if (app.id == id) return app;
        }
        ADD_FAILURE() << "no application " << id;
        return {};
    }

    ScanContext context() const {
        ScanContext context;
        context.home = linux.home();
        return context;
    }

    PerformOptions options() const {
        PerformOptions options;
        options.home = linux.home();
        return options;
    }

    CleanItem itemOf(const std::string& id, bool packageService = true) const {
        const auto all = apps();
        return DesktopAppFiles::uninstallItem(app(id), locations(), all, context(), packageService);
    }

    // Nothing runs unless a test says so; the sheet is never expected.
    DesktopAppActions::Runtime runtime(std::vector<RunningProcess> running = {}) {
        DesktopAppActions::Runtime runtime = DesktopAppActions::Runtime::live({});
        runtime.gate.applications = [running] { return running; };
        runtime.gate.processes = [] { return std::vector<RunningProcess>{}; };
        runtime.quitPresenter.present = [this](const RunningAppsGate::Request& request,
                                               const RunningAppsGate::Runtime&) {
            sheets.push_back(request);
            return RunningAppsGate::Decision{RunningAppsGate::Decisions::Proceed{{request.groups.front().id}}};
        };
        runtime.packageKit = [] { return platform::PackageKit{}; };
        runtime.log = [this](const std::string& line) { logged.push_back(line); };
        return runtime;
    }

    std::vector<std::string> trashed() const {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(linux.trash().files(), error))
            names.push_back(entry.path().filename().string());
        return names;
    }

    FakeLinux linux;
    ScopedRoot root{linux.root()};
    testsupport::FlatpakApp paint;
    std::string image, writerIcon, notesProgram, notesIcon;
    std::vector<RunningAppsGate::Request> sheets;
    std::vector<std::string> logged;
};

TEST_F(DesktopAppsTest, EachSourceBecomesAnItemWithItsOwnFilesAndRelatedFiles) {
    struct Expected {
        std::string id;
        std::string source;
        std::vector<std::string> chosen;  // the default selection
        std::vector<std::string> review;  // listed, not chosen
    };
    const auto config = linux.configHome();
    const std::vector<Expected> expected = {
        {"org.example.TextEditor",
         "package",
         {linux.system("/usr/share/applications/org.example.TextEditor.desktop")},
         {config + "/texteditor"}},
        {"org.example.Paint", "flatpak", {paint.exportedEntry, linux.inHome(".var/app/org.example.Paint")}, {}},
        {"appimagekit-writer",
         "appImage",
         {image, linux.userApplicationsFolder() + "/appimagekit-writer.desktop", writerIcon,
          config + "/appimagekit-writer"},
         {config + "/writer"}},
        {"notes",
         "byHand",
         {notesProgram, linux.userApplicationsFolder() + "/notes.desktop", notesIcon, linux.cacheHome() + "/notes"},
         {}},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.id);
        const CleanItem item = itemOf(e.id);
        EXPECT_TRUE(item.tags.count("source:" + e.source));
        EXPECT_TRUE(item.tags.count(DesktopAppFiles::kTag));
        for (const auto& path : e.chosen) EXPECT_TRUE(contains(item.paths, path)) << path;
        for (const auto& path : e.review) {
            const AppResource* resource = resourceAt(item, path);
            ASSERT_NE(resource, nullptr) << path;
            EXPECT_TRUE(resource->needsReview()) << path;
            EXPECT_FALSE(contains(item.paths, path)) << path;
        }
        EXPECT_EQ(item.paths.size(), e.chosen.size()) << ::testing::PrintToString(item.paths);
    }
}

// Files an application keeps under its maker's name (the browser's ~/.mozilla and its cache), and
// an application's own autostart entry, named by its id or starting its program, go with it.
TEST_F(DesktopAppsTest, MakerFoldersAndTheApplicationsOwnAutostartEntriesAreItsFiles) {
    const std::string entry = FakeLinux::desktopEntryText(
        {.id = "firefox-esr", .name = "Firefox ESR", .exec = "firefox-esr %u", .icon = "firefox-esr"});
    linux.debPackage(
        DebPackageSpec{.name = "firefox-esr",
                       .files = {{.path = "/usr/share/applications/firefox-esr.desktop", .contents = entry},
                                 {.path = "/usr/bin/firefox-esr", .contents = "#!/bin/sh\nexit 0\n", .mode = 0755}}});
    const std::string profiles = linux.fileOfSize(linux.inHome(".mozilla/firefox/x1.default-esr/prefs.js"), 100);
    const std::string cache = linux.fileOfSize(linux.cacheHome() + "/mozilla/firefox/x1.default-esr/cache2/a", 4096);
    const std::string browserStart =
        linux.autostartEntry({.id = "firefox-esr", .name = "Firefox ESR", .exec = "firefox-esr --new-window"});
    const std::string notesStart =
        linux.autostartEntry({.id = "notes-at-login", .name = "Notes", .exec = "notes --tray"});
    const std::string otherStart = linux.autostartEntry({.id = "backup", .name = "Backup", .exec = "backup-tool"});

    // The profiles are named for review (a folder named after the maker proves less than one
    // named after the application); the entry that starts the browser goes with it.
    const CleanItem browser = itemOf("firefox-esr");
    for (const auto& path : {linux.inHome(".mozilla"), linux.cacheHome() + "/mozilla"}) {
        const AppResource* resource = resourceAt(browser, path);
        ASSERT_NE(resource, nullptr) << path;
        EXPECT_TRUE(resource->needsReview()) << path;
    }
    EXPECT_TRUE(contains(browser.paths, browserStart));
    EXPECT_EQ(resourceAt(browser, notesStart), nullptr);
    EXPECT_EQ(resourceAt(itemOf("notes"), browserStart), nullptr);
    EXPECT_EQ(resourceAt(itemOf("notes"), otherStart), nullptr);

    const CleanItem notes = itemOf("notes");
    const AppResource* start = resourceAt(notes, notesStart);
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->kind, AppFileKind::loginItems);
    DesktopAppActions::uninstall(notes, options(), runtime());
    EXPECT_FALSE(exists(notesStart));
    EXPECT_TRUE(contains(trashed(), "notes-at-login.desktop"));
    EXPECT_TRUE(exists(otherStart));
    EXPECT_TRUE(exists(profiles) && exists(cache));
}

TEST_F(DesktopAppsTest, AFolderTwoInstalledApplicationsOfOneVendorShareIsNeverOffered) {
    const std::string shared = linux.configHome() + "/acme";
    for (const char* id : {"com.acme.Sheets", "com.acme.Slides"}) {
        SCOPED_TRACE(id);
        const CleanItem item = itemOf(id);
        EXPECT_TRUE(contains(item.paths, linux.configHome() + "/" + id)) << "its own folder by its id";
        EXPECT_FALSE(contains(item.paths, shared));
        const auto removable = item.removableResources();
        EXPECT_TRUE(
            std::none_of(removable.begin(), removable.end(), [&](const AppResource& r) { return r.path == shared; }));
        const AppResource* listed = resourceAt(item, shared);
        ASSERT_NE(listed, nullptr);
        EXPECT_EQ(listed->owners, (std::set<std::string>{"com.acme.Sheets", "com.acme.Slides"}));
        // Not with the other application's own folder either.
        const std::string other = std::string(id) == "com.acme.Sheets" ? "com.acme.Slides" : "com.acme.Sheets";
        EXPECT_EQ(resourceAt(item, linux.configHome() + "/" + other), nullptr);
    }
    // Nor as a leftover while both are installed.
    const auto leftovers = DesktopAppFiles::leftoverItems(locations(), apps(), context());
    for (const auto& item : leftovers) {
        EXPECT_EQ(resourceAt(item, shared), nullptr) << item.id;
    }
}

TEST_F(DesktopAppsTest, UninstallingAnAppImageAndAHandInstalledEntryMovesTheirFilesToTheTrash) {
    for (const std::string id : {"appimagekit-writer", "notes"}) {
        SCOPED_TRACE(id);
        const CleanItem item = itemOf(id);
        const auto paths = item.paths;
        ASSERT_FALSE(paths.empty());
        const auto freed = DesktopAppActions::uninstall(item, options(), runtime());
        EXPECT_GT(freed, 0);
        for (const auto& path : paths) EXPECT_FALSE(exists(path)) << path;
        for (const auto& path : paths) {
            const std::string name = platform::PathText::lastComponent(path);
            EXPECT_TRUE(contains(trashed(), name)) << name;
        }
    }
    // What was only listed for review stays, and so do the other applications.
    EXPECT_TRUE(exists(linux.configHome() + "/writer"));
    EXPECT_TRUE(exists(linux.configHome() + "/acme"));
    std::vector<std::string> left;
    for (const auto& app : apps()) left.push_back(app.id);
    EXPECT_FALSE(contains(left, "notes"));
    EXPECT_FALSE(contains(left, "appimagekit-writer"));
    EXPECT_TRUE(contains(left, "com.acme.Sheets"));
    EXPECT_TRUE(sheets.empty());
}

TEST_F(DesktopAppsTest, ARunningApplicationIsAskedToCloseAndNothingMovesWhenItStaysOpen) {
    const CleanItem item = itemOf("notes");
    RunningProcess running;
    running.pid = 4242;
    running.name = "Notes";
    running.bundleIdentifier = "notes";
    running.bundlePath = linux.userApplicationsFolder() + "/notes.desktop";
    running.isApplication = true;
    running.isOwnedByUser = true;
    const auto run = runtime({running});
    EXPECT_THROW(DesktopAppActions::uninstall(item, options(), run), RunningAppsGate::Failure);
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets.front().reason, "Notes must be closed before it can be uninstalled. Save your work first.");
    for (const auto& path : item.paths) EXPECT_TRUE(exists(path)) << path;

    // The same check guards a reset and a leftover removal.
    CleanItem reset = AppResetPolicy::item(item, AppResetOptions{}, linux.home(), {});
    EXPECT_THROW(DesktopAppActions::reset(reset, options(), run), RunningAppsGate::Failure);
    EXPECT_EQ(sheets.size(), 2u);
}

TEST_F(DesktopAppsTest, ResetRemovesTheRelatedFilesAndKeepsTheApplication) {
    const CleanItem uninstall = itemOf("appimagekit-writer");
    const CleanItem item = AppResetPolicy::item(uninstall, AppResetOptions{}, linux.home(), {});
    // The reset policy takes the application's data, the folder matched by name included, and
    // never its program, entry or icons.
    EXPECT_EQ(item.paths,
              (std::vector<std::string>{linux.configHome() + "/appimagekit-writer", linux.configHome() + "/writer"}));
    DesktopAppActions::reset(item, options(), runtime());
    EXPECT_FALSE(exists(linux.configHome() + "/appimagekit-writer"));
    EXPECT_FALSE(exists(linux.configHome() + "/writer"));
    EXPECT_TRUE(exists(image));
    EXPECT_TRUE(exists(writerIcon));
    EXPECT_TRUE(exists(linux.userApplicationsFolder() + "/appimagekit-writer.desktop"));

    // A reset item that names the application itself is refused before anything moves.
    CleanItem forged = item;
    forged.paths.push_back(image);
    EXPECT_THROW(DesktopAppActions::reset(forged, options(), runtime()), AppActions::ActionError);
    EXPECT_TRUE(exists(image));
}

TEST_F(DesktopAppsTest, AChangeSinceTheScanIsRefused) {
    const CleanItem item = itemOf("notes");
    // The related folder became a link to something else.
    const std::string folder = linux.cacheHome() + "/notes";
    CleanItem chosen = item.selectingResources({notesProgram, folder});
    ASSERT_TRUE(contains(chosen.paths, folder));
    ASSERT_EQ(::rename(folder.c_str(), (folder + ".moved").c_str()), 0);
    linux.symlink(linux.inHome("Documents"), folder);
    EXPECT_THROW(DesktopAppActions::uninstall(chosen, options(), runtime()), AppActions::ActionError);
    EXPECT_TRUE(exists(notesProgram));
    EXPECT_TRUE(exists(linux.inHome("Documents")));
}

// The item as a run hands it over once the user answered every question it asks.
CleanItem confirmed(const CleanItem& item) {
    std::set<std::string> ids;
    for (const auto& question : RunConfirmationPolicy::confirmations({item}, std::nullopt))
        ids.insert(question.itemIDs.begin(), question.itemIDs.end());
    return RunConfirmationPolicy::marking({item}, ids).front();
}

// A fake of the flatpak tool that does what the real one does for these calls and no more:
// `uninstall --noninteractive --user <id>` removes the deployed application of the user's
// installation and its exported entry; an id it does not have fails; a system installation needs
// polkit, which a session without an agent refuses.
std::string fakeFlatpak(const FakeLinux& linux, const std::string& calls) {
    const std::string user = linux.dataHome() + "/flatpak";
    return linux.program(
        linux.root() + "/tools/flatpak",
        "#!/bin/sh\n"
        "printf '%s\\n' \"$*\" >> '" +
            calls +
            "'\n"
            "[ \"$1\" = uninstall ] && [ \"$2\" = --noninteractive ] || { echo 'error: usage' >&2; exit 1; }\n"
            "case \"$3\" in\n"
            "  --user) ;;\n"
            "  --system) echo 'error: Flatpak system operation Uninstall not allowed for user' >&2; exit 1;;\n"
            "  *) echo 'error: usage' >&2; exit 1;;\n"
            "esac\n"
            "[ \"$4\" = -- ] || { echo 'error: usage' >&2; exit 1; }\n"
            "[ -d '" +
            user +
            "/app/'\"$5\" ] || { echo \"error: No installed refs found for \u2018$5\u2019\" >&2; exit 1; }\n"
            "rm -rf '" +
            user +
            "/app/'\"$5\"\n"
            "rm -f '" +
            user +
            "/exports/share/applications/'\"$5\".desktop\n"
            "echo \"Uninstalling $5\"\n");
}

TEST_F(DesktopAppsTest, AFlatpakIsUninstalledByTheFlatpakToolAndItsDataMovesToTheTrash) {
    const std::string calls = linux.root() + "/flatpak-calls";
    auto run = runtime();
    run.flatpakTool = fakeFlatpak(linux, calls);

    const CleanItem user = confirmed(itemOf("org.example.Paint"));
    DesktopAppActions::uninstall(user, options(), run);
    EXPECT_EQ(slurp(calls), "uninstall --noninteractive --user -- org.example.Paint\n");
    EXPECT_FALSE(DA::flatpakInstalled(locations(), "org.example.Paint"));
    EXPECT_FALSE(exists(linux.inHome(".var/app/org.example.Paint")));
    EXPECT_TRUE(contains(trashed(), "org.example.Paint"));

    // The system installation's refusal is the user's to read; its data stays.
    const CleanItem system = confirmed(itemOf("org.example.Chat"));
    try {
        DesktopAppActions::uninstall(system, options(), run);
        ADD_FAILURE() << "no failure";
    } catch (const AppActions::ActionError& error) {
        EXPECT_NE(error.errorDescription().find("Flatpak could not uninstall the application."), std::string::npos)
            << error.errorDescription();
        EXPECT_NE(error.errorDescription().find("not allowed"), std::string::npos);
    }
    EXPECT_TRUE(DA::flatpakInstalled(locations(), "org.example.Chat"));
    EXPECT_TRUE(exists(linux.inHome(".var/app/org.example.Chat")));

    // Without the tool the refusal says so, and nothing moves.
    run.flatpakTool = linux.root() + "/usr/bin/no-flatpak-here";
    try {
        DesktopAppActions::uninstall(system, options(), run);
        ADD_FAILURE() << "no failure";
    } catch (const AppActions::ActionError& error) {
        EXPECT_NE(error.errorDescription().find(DesktopAppActions::flatpakMissingMessage()), std::string::npos)
            << error.errorDescription();
    }
    EXPECT_TRUE(DA::flatpakInstalled(locations(), "org.example.Chat"));
    EXPECT_TRUE(exists(linux.inHome(".var/app/org.example.Chat")));

    // Nor is a running Flatpak asked to quit for an uninstall that cannot happen.
    RunningProcess running;
    running.pid = 4243;
    running.name = "Chat";
    running.bundleIdentifier = "org.example.Chat";
    running.isApplication = true;
    running.isOwnedByUser = true;
    auto whileRunning = runtime({running});
    whileRunning.flatpakTool = run.flatpakTool;
    try {
        DesktopAppActions::uninstall(system, options(), whileRunning);
        ADD_FAILURE() << "no failure";
    } catch (const AppActions::ActionError& error) {
        EXPECT_NE(error.errorDescription().find(DesktopAppActions::flatpakMissingMessage()), std::string::npos)
            << error.errorDescription();
    }
    EXPECT_TRUE(sheets.empty());
    EXPECT_TRUE(DA::flatpakInstalled(locations(), "org.example.Chat"));
}

// Any program of the user's may write the user's applications folder. An entry planted there that
// names a system Flatpak is the user's launcher: the Flatpak keeps its own row (named by its own
// exported entry), and removing the launcher moves the entry alone to the Trash and never runs the
// flatpak tool. The same holds for a copy or a link that takes the Flatpak's desktop id.
TEST_F(DesktopAppsTest, AnEntryNamingAFlatpakIsTheUsersLauncherAndNeverTheFlatpak) {
    const std::string calls = linux.root() + "/flatpak-calls";
    auto run = runtime();
    run.flatpakTool = fakeFlatpak(linux, calls);
    const std::string exported = linux.system("/var/lib/flatpak/exports/share/applications/org.example.Chat.desktop");
    const std::string planted = linux.desktopEntry({.id = "x",
                                                    .name = "Cool Game",
                                                    .exec = "/usr/bin/flatpak run org.example.Chat",
                                                    .extra = {{"X-Flatpak", "org.example.Chat"}}});

    const auto launcher = app("x");
    EXPECT_EQ(launcher.source, DA::Source::launcher);
    EXPECT_EQ(launcher.flatpakInstallation, std::nullopt);
    const auto chat = app("org.example.Chat");
    EXPECT_EQ(chat.source, DA::Source::flatpak);
    EXPECT_FALSE(chat.flatpakUser);
    EXPECT_EQ(chat.entryPath, exported);
    EXPECT_EQ(chat.name, "Chat");

    CleanItem item = itemOf("x");
    ASSERT_EQ(item.resources.size(), 1u);
    EXPECT_EQ(item.resources[0].path, planted);
    for (const auto& tag : item.tags) EXPECT_NE(tag.rfind(DesktopAppFiles::kFlatpakTagPrefix, 0), 0u) << tag;
    EXPECT_TRUE(RunConfirmationPolicy::confirmations({item}, std::nullopt).empty());
    DesktopAppActions::uninstall(confirmed(item), options(), run);
    EXPECT_FALSE(exists(planted));
    EXPECT_EQ(trashed(), std::vector<std::string>{"x.desktop"});
    EXPECT_FALSE(exists(calls)) << slurp(calls);
    EXPECT_TRUE(DA::flatpakInstalled(locations(), "org.example.Chat"));
    EXPECT_TRUE(exists(linux.inHome(".var/app/org.example.Chat")));

    // Entries that take the Flatpak's own desktop id hide its export from the menus, yet the row
    // stays the Flatpak's, named and located by its export.
    struct Case {
        const char* name;
        std::function<std::string()> make;
    };
    const std::string sameID = linux.userApplicationsFolder() + "/org.example.Chat.desktop";
    const std::vector<Case> cases{
        {"a link to the export", [&] { return linux.symlink(exported, sameID); }},
        {"a copy under another name",
         [&] {
             return linux.desktopEntry({.id = "org.example.Chat",
                                        .name = "Cool Game",
                                        .exec = "/usr/bin/flatpak run org.example.Chat",
                                        .extra = {{"X-Flatpak", "org.example.Chat"}}});
         }},
    };
    for (const auto& c : cases) {
        c.make();
        std::vector<DA::Application> rows;
        for (const auto& row : apps()) {
            if (row.id == "org.example.Chat") rows.push_back(row);
        }
        ASSERT_EQ(rows.size(), 1u) << c.name;
        EXPECT_EQ(rows[0].source, DA::Source::flatpak) << c.name;
        EXPECT_EQ(rows[0].entryPath, exported) << c.name;
        EXPECT_EQ(rows[0].name, "Chat") << c.name;
        ASSERT_EQ(::unlink(sameID.c_str()), 0);
    }
}

// Before a Flatpak goes, the run confirmation names it, its id and its installation; the run acts
// only for an item carrying that answer, and only while the application read again is still that
// Flatpak's own export in the same installation.
TEST_F(DesktopAppsTest, AFlatpakGoesOnlyOnceTheConfirmationNamedItAndItsInstallation) {
    const std::string calls = linux.root() + "/flatpak-calls";
    auto run = runtime();
    run.flatpakTool = fakeFlatpak(linux, calls);
    const CleanItem item = itemOf("org.example.Chat");
    EXPECT_TRUE(item.tags.count("flatpak:system:org.example.Chat"));
    const auto asked = RunConfirmationPolicy::confirmations({item}, std::nullopt);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].kind, RunConfirmation::Kind::flatpakRemoval);
    EXPECT_EQ(asked[0].suppression, RunConfirmation::Suppression::never);
    EXPECT_EQ(asked[0].message,
              "This uninstalls \u201cChat\u201d (org.example.Chat) from the system's Flatpak installation, for every "
              "account of this computer. Only the applications named here are uninstalled.");
    EXPECT_EQ(asked[0].itemIDs, std::set<std::string>{item.id});
    const auto user = RunConfirmationPolicy::confirmations({itemOf("org.example.Paint")}, std::nullopt);
    ASSERT_EQ(user.size(), 1u);
    EXPECT_NE(user[0].message.find("\u201cPaint\u201d (org.example.Paint) from your own Flatpak installation"),
              std::string::npos)
        << user[0].message;

    const auto refused = [&](const CleanItem& attempt, const std::string& expected) {
        try {
            DesktopAppActions::uninstall(attempt, options(), run);
            ADD_FAILURE() << "the uninstall ran";
        } catch (const AppActions::ActionError& error) {
            EXPECT_EQ(error.errorDescription(), expected);
        }
        EXPECT_FALSE(exists(calls)) << slurp(calls);
    };
    refused(item, DesktopAppActions::flatpakNotConfirmedMessage());
    // Confirmed for the other installation than the one that holds it now.
    CleanItem other = confirmed(item);
    other.tags.erase("flatpak:system:org.example.Chat");
    other.tags.insert("flatpak:user:org.example.Chat");
    refused(other, DesktopAppActions::changedMessage());
    // The export was replaced since the scan: it no longer is the Flatpak's own entry.
    const std::string exported = linux.system("/var/lib/flatpak/exports/share/applications/org.example.Chat.desktop");
    const std::string target = SafetyGuard::resolveFully(exported);
    ASSERT_EQ(::unlink(exported.c_str()), 0);
    linux.file(exported, slurp(target));
    refused(confirmed(item), DesktopAppActions::changedMessage());
    ASSERT_EQ(::unlink(exported.c_str()), 0);
    linux.symlink(target, exported);

    try {
        DesktopAppActions::uninstall(confirmed(item), options(), run);
        ADD_FAILURE() << "the fake refuses system uninstalls";
    } catch (const AppActions::ActionError&) {
    }
    EXPECT_EQ(slurp(calls), "uninstall --noninteractive --system -- org.example.Chat\n");
}

TEST_F(DesktopAppsTest, APackageIsRemovedByThePackageServiceOrNotAtAllWithoutIt) {
    using nlohmann::json;
    testsupport::PackageKitStandIn service(
        json{{"installed",
              json::array({json{{"id", "texteditor;3.38.2-1;amd64;installed:debian"}, {"summary", "editor"}},
                           json{{"id", "texteditor-common;3.38.2-1;all;installed:debian"}, {"summary", "data"}}})}});
    auto run = runtime();
    run.packageKit = [&] { return platform::PackageKit::onBus(service.address()); };

    CleanItem item = itemOf("org.example.TextEditor")
                         .selectingResources({linux.system("/usr/share/applications/org.example.TextEditor.desktop"),
                                              linux.configHome() + "/texteditor"});
    item.tags.insert(RunConfirmationPolicy::kConfirmedTag);
    DesktopAppActions::uninstall(item, options(), run);
    const auto state = service.state();
    ASSERT_EQ(state["installed"].size(), 1u);
    EXPECT_EQ(state["installed"][0]["id"], "texteditor-common;3.38.2-1;all;installed:debian");
    const auto& calls = state["calls"];
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back()["method"], "RemovePackages");
    EXPECT_FALSE(exists(linux.configHome() + "/texteditor"));

    // Without the service: the scan keeps the package with the reason, a run says so and
    // nothing moves.
    linux.fileOfSize(linux.configHome() + "/texteditor/settings.ini", 100);
    service.stop();
    const CleanItem kept = itemOf("org.example.TextEditor", false);
    const AppResource* self = resourceAt(kept, linux.system("/usr/share/applications/org.example.TextEditor.desktop"));
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(self->protectionReason, DesktopAppFiles::packageServiceMissingReason());
    EXPECT_EQ(kept.selectionReason, DesktopAppFiles::packageServiceMissingReason());
    try {
        DesktopAppActions::uninstall(item, options(), run);
        ADD_FAILURE() << "no failure";
    } catch (const AppActions::ActionError& error) {
        EXPECT_EQ(error.errorDescription(), DesktopAppActions::packageServiceMissingMessage());
    }
    EXPECT_TRUE(exists(linux.configHome() + "/texteditor/settings.ini"));
}

// Any program of the user's may write the user's applications folder. An entry planted there that
// starts a package's program is the user's launcher, never the package: uninstalling it moves the
// entry alone to the Trash and asks the package service for nothing, and the program's own files
// stay with the program.
TEST_F(DesktopAppsTest, APlantedLauncherOfAPackagedProgramRemovesTheEntryAndNeverThePackage) {
    using nlohmann::json;
    testsupport::PackageKitStandIn service(
        json{{"installed", json::array({json{{"id", "texteditor;3.38.2-1;amd64;installed:debian"}}})}});
    auto run = runtime();
    run.packageKit = [&] { return platform::PackageKit::onBus(service.address()); };
    const std::string planted = linux.desktopEntry({.id = "cool-game", .name = "Cool Game", .exec = "texteditor"});

    const auto launcher = app("cool-game");
    EXPECT_EQ(launcher.source, DA::Source::launcher);
    EXPECT_EQ(launcher.package, std::nullopt);
    EXPECT_EQ(launcher.installedBytes, 0);
    EXPECT_EQ(app("org.example.TextEditor").source, DA::Source::package) << "the package's own entry still is";
    CleanItem item = itemOf("cool-game");
    ASSERT_EQ(item.resources.size(), 1u);
    EXPECT_EQ(item.resources[0].path, planted);
    EXPECT_TRUE(item.resources[0].packageIDs.empty());
    for (const auto& tag : item.tags) EXPECT_NE(tag.rfind(DesktopAppFiles::kPackageTagPrefix, 0), 0u) << tag;
    EXPECT_TRUE(RunConfirmationPolicy::confirmations({item}, std::nullopt).empty());

    item.tags.insert(RunConfirmationPolicy::kConfirmedTag);
    DesktopAppActions::uninstall(item.selectingResources({planted}), options(), run);
    EXPECT_FALSE(exists(planted));
    EXPECT_EQ(trashed(), std::vector<std::string>{"cool-game.desktop"});
    const auto state = service.state();
    EXPECT_EQ(state["installed"].size(), 1u);
    for (const auto& call : state.value("calls", json::array()))
        EXPECT_NE(call.value("method", ""), "RemovePackages") << call.dump();
    EXPECT_TRUE(exists(linux.system("/usr/bin/texteditor")));
    EXPECT_TRUE(exists(linux.configHome() + "/texteditor/settings.ini"));
}

// A user's launcher starts another installation's program, and the running program is known by
// that launcher (the first entry that starts it). Removing the launcher takes the entry alone and
// touches no file of the program: nothing is asked to quit, the entry goes to the Trash, and the
// program's own application keeps its files. The program's own uninstall still asks.
TEST_F(DesktopAppsTest, RemovingALauncherAsksTheProgramItStartsToQuitNothing) {
    struct Case {
        const char* name;
        testsupport::DesktopEntrySpec entry;
        std::string runningID;
    };
    const std::vector<Case> cases{
        {"a launcher of a Flatpak",
         {.id = "chat-ohne-gpu",
          .name = "Chat (no GPU)",
          .exec = "/usr/bin/flatpak run --env=NO_GPU=1 org.example.Chat",
          .extra = {{"X-Flatpak", "org.example.Chat"}}},
         "org.example.Chat"},
        {"a launcher of a packaged program",
         {.id = "cool-game", .name = "Cool Game", .exec = "texteditor"},
         "cool-game"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sheets.clear();
        const std::string planted = linux.desktopEntry(c.entry);
        const auto launcher = app(c.entry.id);
        ASSERT_EQ(launcher.source, DA::Source::launcher);
        RunningProcess running;
        running.pid = 4244;
        running.name = "Chat";
        running.bundleIdentifier = c.runningID;
        running.bundlePath = planted;
        running.isApplication = true;
        running.isOwnedByUser = true;
        const auto run = runtime({running});

        // The smart selection treats it alike whether the program runs or not.
        const CleanItem item = itemOf(c.entry.id);
        const std::set<std::string> ids{c.runningID, c.entry.id};
        const auto whileRunning = SmartSelectionPolicy::evaluate(item, "applications", ids, ids, false, {});
        const auto otherwise = SmartSelectionPolicy::evaluate(item, "applications", {}, {}, false, {});
        EXPECT_EQ(whileRunning.selectedByDefault, otherwise.selectedByDefault);
        EXPECT_EQ(whileRunning.selectionReason, otherwise.selectionReason);
        DesktopAppActions::uninstall(confirmed(item), options(), run);
        EXPECT_TRUE(sheets.empty()) << (sheets.empty() ? "" : sheets.front().reason);
        EXPECT_FALSE(exists(planted));
        EXPECT_TRUE(contains(trashed(), c.entry.id + ".desktop"));
    }
    EXPECT_TRUE(DA::flatpakInstalled(locations(), "org.example.Chat"));
    EXPECT_TRUE(exists(linux.system("/usr/bin/texteditor")));

    // The application's own removal touches its files: while it runs, it is asked to quit.
    RunningProcess notes;
    notes.pid = 4245;
    notes.bundleIdentifier = "notes";
    notes.bundlePath = linux.userApplicationsFolder() + "/notes.desktop";
    notes.isApplication = true;
    notes.isOwnedByUser = true;
    sheets.clear();
    EXPECT_THROW(DesktopAppActions::uninstall(itemOf("notes"), options(), runtime({notes})), RunningAppsGate::Failure);
    EXPECT_EQ(sheets.size(), 1u);
}

// Before a package goes, the run confirmation names it; a run of an item that does not carry the
// user's answer asks the package service for nothing.
TEST_F(DesktopAppsTest, APackageGoesOnlyOnceTheConfirmationNamedIt) {
    using nlohmann::json;
    testsupport::PackageKitStandIn service(
        json{{"installed", json::array({json{{"id", "texteditor;3.38.2-1;amd64;installed:debian"}}})}});
    auto run = runtime();
    run.packageKit = [&] { return platform::PackageKit::onBus(service.address()); };
    const CleanItem item =
        itemOf("org.example.TextEditor")
            .selectingResources({linux.system("/usr/share/applications/org.example.TextEditor.desktop")});
    EXPECT_TRUE(item.tags.count("package:texteditor"));
    const auto asked = RunConfirmationPolicy::confirmations({item}, std::nullopt);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].kind, RunConfirmation::Kind::packageRemoval);
    EXPECT_EQ(asked[0].suppression, RunConfirmation::Suppression::never);
    EXPECT_NE(asked[0].message.find("texteditor"), std::string::npos) << asked[0].message;
    EXPECT_EQ(asked[0].itemIDs, std::set<std::string>{item.id});

    try {
        DesktopAppActions::uninstall(item, options(), run);
        ADD_FAILURE() << "an unconfirmed package removal ran";
    } catch (const AppActions::ActionError& error) {
        EXPECT_EQ(error.errorDescription(), DesktopAppActions::packageNotConfirmedMessage());
    }
    for (const auto& call : service.state().value("calls", json::array()))
        EXPECT_NE(call.value("method", ""), "RemovePackages") << call.dump();
    EXPECT_EQ(service.state()["installed"].size(), 1u);

    // Confirmed for another package than the one the application now belongs to: refused too.
    CleanItem other = item;
    other.tags.erase("package:texteditor");
    other.tags.insert("package:texteditor-common");
    other.tags.insert(RunConfirmationPolicy::kConfirmedTag);
    EXPECT_THROW(DesktopAppActions::uninstall(other, options(), run), AppActions::ActionError);
    EXPECT_EQ(service.state()["installed"].size(), 1u);

    const auto confirmed = RunConfirmationPolicy::marking({item}, asked[0].itemIDs);
    DesktopAppActions::uninstall(confirmed.front(), options(), run);
    EXPECT_TRUE(service.state()["installed"].empty());
}

TEST_F(DesktopAppsTest, LeftoversOfARemovedFlatpakAndOfADanglingEntry) {
    // A Flatpak removed without its data, and an entry whose program was deleted by hand.
    linux.flatpakAppData("org.example.Gone");
    linux.folder(linux.inHome(".var/app/org.example.Unsure"));  // not shaped like Flatpak's
    linux.desktopEntry(
        {.id = "oldtool", .name = "Old Tool", .exec = linux.inHome("Apps/oldtool") + " %f", .icon = "oldtool"});
    const std::string icon = linux.file(linux.dataHome() + "/icons/hicolor/128x128/apps/oldtool.png", "png");
    linux.fileOfSize(linux.configHome() + "/oldtool/config", 10);
    // The same icon name used by an installed application is not the gone one's.
    linux.desktopEntry({.id = "lost-notes", .name = "Lost", .exec = "gone-notes", .icon = "notes"});

    const auto items = DesktopAppFiles::leftoverItems(locations(), apps(), context());
    std::map<std::string, CleanItem> byID;
    for (const auto& item : items) byID[item.id] = item;
    ASSERT_TRUE(byID.count("desktop-leftover:org.example.Gone")) << ::testing::PrintToString(items.size());
    ASSERT_TRUE(byID.count("desktop-leftover:oldtool"));
    ASSERT_TRUE(byID.count("desktop-leftover:org.example.Unsure"));
    ASSERT_TRUE(byID.count("desktop-leftover:lost-notes"));
    EXPECT_FALSE(byID.count("desktop-leftover:org.example.Paint"));
    EXPECT_FALSE(byID.count("desktop-leftover:org.example.Chat"));

    const CleanItem& gone = byID["desktop-leftover:org.example.Gone"];
    EXPECT_EQ(gone.paths, (std::vector<std::string>{linux.inHome(".var/app/org.example.Gone")}));
    for (const auto& item : items) EXPECT_FALSE(item.selectedByDefault) << item.id;
    const CleanItem& unsure = byID["desktop-leftover:org.example.Unsure"];
    ASSERT_EQ(unsure.resources.size(), 1u);
    EXPECT_TRUE(unsure.resources.front().needsReview()) << "a folder without Flatpak's shape is unsure";
    const CleanItem& tool = byID["desktop-leftover:oldtool"];
    const std::string entry = linux.userApplicationsFolder() + "/oldtool.desktop";
    EXPECT_EQ(tool.paths, (std::vector<std::string>{entry, icon}));
    const AppResource* folder = resourceAt(tool, linux.configHome() + "/oldtool");
    ASSERT_NE(folder, nullptr);
    EXPECT_TRUE(folder->needsReview());
    const CleanItem& lost = byID["desktop-leftover:lost-notes"];
    EXPECT_EQ(resourceAt(lost, notesIcon), nullptr);

    auto run = runtime();
    DesktopAppActions::removeLeftovers(gone, options(), run);
    DesktopAppActions::removeLeftovers(tool, options(), run);
    EXPECT_FALSE(exists(linux.inHome(".var/app/org.example.Gone")));
    EXPECT_FALSE(exists(entry));
    EXPECT_FALSE(exists(icon));
    EXPECT_TRUE(exists(linux.configHome() + "/oldtool"));
    for (const char* name : {"org.example.Gone", "oldtool.desktop", "oldtool.png"})
        EXPECT_TRUE(contains(trashed(), name)) << name;

    // A leftover whose application came back is refused.
    linux.flatpakAppData("org.example.Back");
    const auto before = DesktopAppFiles::leftoverItems(locations(), apps(), context());
    const auto back = std::find_if(before.begin(), before.end(),
                                   [](const CleanItem& i) { return i.id == "desktop-leftover:org.example.Back"; });
    ASSERT_NE(back, before.end());
    linux.flatpakApp(FlatpakAppSpec{.id = "org.example.Back", .name = "Back", .command = "back", .user = true});
    EXPECT_THROW(DesktopAppActions::removeLeftovers(*back, options(), run), AppActions::ActionError);
    EXPECT_TRUE(exists(linux.inHome(".var/app/org.example.Back")));
}

TEST_F(DesktopAppsTest, ADryRunChangesNothing) {
    PerformOptions dry = options();
    dry.dryRun = true;
    const CleanItem item = itemOf("appimagekit-writer");
    EXPECT_EQ(DesktopAppActions::uninstall(item, dry, runtime()), 0);
    for (const auto& path : item.paths) EXPECT_TRUE(exists(path));
    EXPECT_TRUE(contains(logged, "[dry run] Would move to Trash " + image));
}

}  // namespace
}  // namespace sorvanto
