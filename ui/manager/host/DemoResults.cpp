#include "ui/manager/host/DemoResults.h"

#include <filesystem>
#include <thread>

#include "model/ModuleScanner.h"
#include "modules/applications/AppResetPolicy.h"
#include "platform/UserFolders.h"

namespace sorvanto::DemoResults {

namespace {

using namespace std::chrono_literals;

CleanItem file(const std::string& id, const std::string& path, std::int64_t size, std::set<std::string> tags,
               std::optional<Date> date = std::nullopt, bool byDefault = false) {
    CleanItem item;
    item.id = id;
    item.name = path.substr(path.find_last_of('/') + 1);
    item.detail = path;
    item.paths = {path};
    item.size = size;
    item.date = date;
    item.icon = ItemIcons::File{path};
    item.tags = std::move(tags);
    item.selectedByDefault = byDefault;
    return item;
}

CleanItem symbolItem(const std::string& id, const std::string& name, const std::string& symbolName, std::int64_t size) {
    CleanItem item;
    item.id = id;
    item.name = name;
    item.size = size;
    item.icon = ItemIcons::Symbol{.name = symbolName};
    return item;
}

class FixedScanner : public ModuleScanner {
public:
    explicit FixedScanner(std::vector<CleanCategory> categories) : categories_(std::move(categories)) {}
    std::vector<CleanCategory> scan(const ScanContext&, const ProgressCallback&) const override { return categories_; }

private:
    std::vector<CleanCategory> categories_;
};

}  // namespace

std::vector<CleanCategory> clutter(const std::string& home, Date now) {
    CleanCategory duplicates;
    duplicates.id = "duplicates";
    duplicates.title = "Duplicates";
    duplicates.summary = "Identical copies of the same file. Keep one and remove the rest.";
    duplicates.symbol = "doc.on.doc";
    const struct {
        const char* name;
        const char* kind;
        std::int64_t size;
        int copies;
    } sets[] = {{"Holiday 2023.mov", "video", 1'840'000'000, 2}, {"Quarterly Report.pdf", "document", 4'200'000, 3},
                {"IMG_2041.jpg", "image", 3'100'000, 2},         {"Installer.dmg", "diskImage", 612'000'000, 2},
                {"Backup Photos.zip", "archive", 96'000'000, 2}, {"Theme Song.mp3", "audio", 7'400'000, 4}};
    // The user's folders wherever this home keeps them (~/Videos here, ~/Movies on a Mac-shaped home).
    const auto places = platform::UserFolders::of(home);
    const std::string folders[] = {places.downloads, places.desktop, places.documents + "/Archive",
                                   places.videos + "/Old"};
    int n = 0;
    for (const auto& set : sets) {
        CleanGroup group;
        group.id = std::string("dup-") + std::to_string(n++);
        group.title = set.name;
        group.icon = ItemIcons::File{places.downloads + "/" + set.name};
        for (int c = 0; c < set.copies; ++c) {
            const std::string path = folders[c % 4] + "/" + set.name;
            group.items.push_back(file(group.id + "-" + std::to_string(c), path, set.size,
                                       {std::string("kind:") + set.kind}, now - std::chrono::hours(24 * (3 + 40 * c)),
                                       c > 0));
        }
        duplicates.groups.push_back(std::move(group));
    }

    CleanCategory large;
    large.id = "largeFiles";
    large.title = "Large & Old Files";
    large.summary = "Big files you have not opened in a long time.";
    large.symbol = "doc";
    CleanGroup all;
    all.id = "large";
    all.title = "Large Files";
    const std::string appsFolder = home + "/Applications";
    const struct {
        const std::string& folder;
        const char* name;
        const char* kind;
        const char* size;
        std::int64_t bytes;
        int days;
    } files[] = {{places.videos, "Wedding Raw Footage.mov", "video", "huge", 24'300'000'000, 400},
                 {places.downloads, "Ubuntu Server.iso", "diskImage", "huge", 2'600'000'000, 210},
                 {places.documents, "Thesis Final (3).pdf", "document", "average", 84'000'000, 12},
                 {places.music, "Live Set 2019.wav", "audio", "large", 980'000'000, 1200},
                 {places.downloads, "Xcode Archive.xip", "archive", "huge", 11'200'000'000, 95},
                 {places.pictures, "Panorama.tif", "image", "large", 640'000'000, 3},
                 {appsFolder, "Old Game.app", "application", "large", 1'400'000'000, 730}};
    n = 0;
    for (const auto& f : files) {
        all.items.push_back(file("large-" + std::to_string(n++), f.folder + "/" + f.name, f.bytes,
                                 {std::string("kind:") + f.kind, std::string("size:") + f.size},
                                 now - std::chrono::hours(24 * f.days)));
    }
    large.groups.push_back(std::move(all));
    return {std::move(duplicates), std::move(large)};
}

std::vector<CleanCategory> applications(const std::string& home, Date now) {
    CleanCategory updater;
    updater.id = "updater";
    updater.title = "Updater";
    updater.summary = "Newer versions of your applications are available.";
    updater.symbol = "arrow.down.circle";
    CleanGroup updates;
    updates.id = "updates";
    updates.title = "Updates";
    const struct {
        const char* name;
        const char* from;
        const char* to;
        std::int64_t size;
        int days;
        bool byDefault;
        const char* notes;
    } apps[] = {{"Quill Writer", "4.2.1", "4.3.0", 48'000'000, 5, true,
                 "- Faster start-up\n- New export to <b>EPUB</b>\n- Fixes a crash when printing"},
                {"Pixel Forge", "2.0", "2.1.3", 212'000'000, 30, true, "Bug fixes and performance improvements."},
                {"Tern Mail", "11.4", "11.5", 0, 90, false, ""},
                {"Sketch Pad", "1.9.9", "2.0.0", 96'500'000, 200, true, "A brand new canvas."}};
    int n = 0;
    for (const auto& app : apps) {
        CleanItem item = symbolItem("update-" + std::to_string(n++), app.name, "app", 0);
        item.paths = {"/Applications/" + std::string(app.name) + ".app"};
        item.date = now - std::chrono::hours(24 * app.days);
        item.selectedByDefault = app.byDefault;
        item.tags = {"update"};
        UpdateInfo info;
        info.source = n == 3 ? "Homebrew" : "Developer Website";
        info.currentVersion = app.from;
        info.newVersion = app.to;
        if (n != 3) info.releaseDate = now - std::chrono::hours(24 * (app.days / 2 + 1));
        if (app.size > 0) info.size = app.size;
        if (*app.notes) info.notes = app.notes;
        if (n == 1) info.screenshots = {"http://insecure.example/shot.png", "not a url"};
        item.update = info;
        updates.items.push_back(std::move(item));
    }
    updater.groups.push_back(std::move(updates));

    CleanCategory uninstaller;
    uninstaller.id = "uninstaller";
    uninstaller.title = "Uninstaller";
    uninstaller.summary = "Remove applications together with their supporting files.";
    uninstaller.symbol = "app.badge";
    CleanGroup installed;
    installed.id = "installed";
    installed.title = "Applications";
    const struct {
        const char* name;
        const char* store;
        const char* vendor;
        std::int64_t size;
        bool unused;
    } list[] = {{"Quill Writer", "store:App Store", "vendor:Quendrel Labs", 320'000'000, false},
                {"Pixel Forge", nullptr, "vendor:Quendrel Labs", 1'200'000'000, true},
                {"Calendar", "store:macOS", "vendor:Apple", 24'000'000, false},
                {"Notes", "store:macOS", "vendor:Apple", 31'000'000, false},
                {"Tern Mail", "store:App Store", "vendor:Tern", 180'000'000, true},
                {"Old Scanner Tool", nullptr, nullptr, 12'000'000, true}};
    n = 0;
    for (const auto& app : list) {
        CleanItem item = symbolItem("app-" + std::to_string(n++), app.name, "app", app.size);
        item.paths = {"/Applications/" + std::string(app.name) + ".app"};
        item.date = now - std::chrono::hours(24 * (app.unused ? 300 : 4));
        if (app.store) item.tags.insert(app.store);
        if (app.vendor) item.tags.insert(app.vendor);
        if (app.unused) item.tags.insert("unused");
        item.tags.insert("uninstall");
        installed.items.push_back(std::move(item));
    }
    uninstaller.groups.push_back(std::move(installed));
    (void)home;
    return {std::move(updater), std::move(uninstaller)};
}

std::vector<CleanCategory> cleanup(const std::string& home) {
    CleanCategory junk;
    junk.id = "systemJunk";
    junk.title = "System Junk";
    junk.summary = "Caches, logs and leftovers that the system and your applications no longer need.";
    junk.symbol = "trash";
    const struct {
        const char* id;
        const char* title;
        const char* folder;
    } groups[] = {{"userCaches", "User Cache Files", "Library/Caches"}, {"userLogs", "User Log Files", "Library/Logs"}};
    for (const auto& g : groups) {
        CleanGroup group;
        group.id = g.id;
        group.title = g.title;
        group.icon = ItemIcons::Symbol{.name = "folder"};
        for (int i = 0; i < 5; ++i) {
            group.items.push_back(file(std::string(g.id) + std::to_string(i),
                                       home + "/" + g.folder + "/com.example.app" + std::to_string(i),
                                       1'000'000 * (i + 1), {}, std::nullopt, true));
        }
        junk.groups.push_back(std::move(group));
    }
    return {std::move(junk)};
}

std::vector<CleanCategory> largeResult(int count, Date now) {
    CleanCategory large;
    large.id = "largeFiles";
    large.title = "Large & Old Files";
    large.summary = "Big files.";
    CleanGroup group;
    group.id = "large";
    group.title = "Large Files";
    group.items.reserve(static_cast<std::size_t>(count));
    const char* kinds[] = {"video", "document", "archive", "image", "audio"};
    const char* sizes[] = {"huge", "large", "average"};
    for (int i = 0; i < count; ++i) {
        const std::string path = "/Users/user/Documents/Project " + std::to_string(i % 97) + "/File " +
                                 std::to_string(i) + (i % 7 == 0 ? " Café.mov" : ".bin");
        group.items.push_back(file("f" + std::to_string(i), path,
                                   static_cast<std::int64_t>((i * 7919LL) % 5'000'000'000LL),
                                   {std::string("kind:") + kinds[i % 5], std::string("size:") + sizes[i % 3]},
                                   now - std::chrono::hours(24 * (i % 900)), i % 3 == 0));
    }
    large.groups.push_back(std::move(group));
    return {std::move(large)};
}

Controller::Controller(ModuleKind kind, std::vector<CleanCategory> categories, const std::string& folder)
    : executor_(std::make_shared<concurrency::ManualExecutor>()) {
    std::filesystem::create_directories(folder + "/Application Support/Sorvanto");
    defaults_ = std::make_unique<platform::UserDefaults>(folder + "/prefs.plist");
    memory_ = std::make_unique<RunConfirmationMemory>(*defaults_);
    stats_ = std::make_unique<StatsStore>(folder + "/Application Support/Sorvanto", StatsStore::Runtime::live());
    ModuleDefinition definition = ModuleDefinition::placeholder(kind);
    definition.activity = "junk";
    definition.actionTitle = kind == ModuleKind::applications ? "Update" : "Remove";
    definition.managerTitle = kind == ModuleKind::clutter        ? "Clutter Manager"
                              : kind == ModuleKind::applications ? "Applications Manager"
                                                                 : "Cleanup Manager";
    if (kind == ModuleKind::cleanup) definition.managerActionTitle = "Clean Up";
    if (kind == ModuleKind::applications) {
        // Titled by what the run would do: one kind of item names it, a mixture runs.
        definition.actionTitleForSelection = [](const std::vector<CleanItem>& items) -> std::string {
            bool updates = false;
            bool uninstalls = false;
            for (const auto& item : items) {
                (item.tags.count("update") ? updates : uninstalls) = true;
            }
            if (updates && uninstalls) return "Run";
            return updates ? "Update" : uninstalls ? "Uninstall" : "Review in File Manager";
        };
    }
    auto scanner = std::make_shared<FixedScanner>(std::move(categories));
    definition.scanners = [scanner](const ScanContext&) { return ModuleDefinition::Scanners{scanner}; };
    ModuleController::Environment environment;
    environment.mainExecutor = executor_;
    environment.sleep = [](std::chrono::nanoseconds, std::stop_token) {};
    environment.defaults = defaults_.get();
    environment.confirmationMemory = memory_.get();
    environment.writeCleanLog = [](const CleanReport&, ModuleKind) {};
    // An application's files are chosen as the application chooses them.
    environment.services.defaultResourceIDs = [](const CleanItem& item) { return item.defaultResourceIDs(); };
    // A reset offers an application's data only, as the inventory classes it.
    environment.services.resetItem = AppResetPolicy::item;
    environment.services.resetDataKind = [](const AppResource& resource) { return resource.resetDataKind(); };
    controller_ = std::make_unique<ModuleController>(std::move(definition), *stats_, environment);
    controller_->setContextProvider([folder] {
        ScanContext context;
        context.home = folder + "/home";
        return context;
    });
    controller_->startScan();
    while (controller_->phase() != ModuleController::Phase::results &&
           controller_->phase() != ModuleController::Phase::intro) {
        if (executor_->runAll() == 0) std::this_thread::yield();
    }
}

Controller::~Controller() { controller_.reset(); }

}  // namespace sorvanto::DemoResults
