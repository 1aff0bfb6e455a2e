#include "ui/manager/host/DemoApplications.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <utility>

#include "model/FileWalker.h"
#include "model/SafetyGuard.h"
#include "modules/applications/AppDiscovery.h"
#include "modules/applications/AppInventory.h"
#include "modules/applications/AppOwnershipIndex.h"
#include "modules/applications/AppResourceSources.h"
#include "modules/applications/LibrarySupportEntries.h"
#include "platform/PathText.h"

namespace sorvanto::DemoResults {

namespace {

namespace fs = std::filesystem;

// A file of `bytes` written bytes, so that its blocks are allocated and it measures as it reads.
void writeFile(const std::string& path, std::size_t bytes, const std::string& text = "demo data\n") {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        throw fs::filesystem_error("cannot write", path, std::make_error_code(std::errc::io_error));
    }
    std::string block(64 * 1024, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = text[i % text.size()];
    for (std::size_t written = 0; written < bytes; written += block.size()) {
        out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), bytes - written)));
    }
    if (bytes == 0) out << text;
    if (!out.flush()) {
        throw fs::filesystem_error("cannot write", path, std::make_error_code(std::errc::io_error));
    }
}

struct Bundle {
    std::string name;
    std::string identifier;
    std::string executable;
    std::string version;
    std::string icon;  // CFBundleIconFile, left out when empty
};

// A bundle with an XML Info.plist and an executable of `bytes` bytes at Contents/MacOS.
void writeBundle(const std::string& path, const Bundle& bundle, std::size_t bytes) {
    // The values are the fixed names below: plain ASCII with nothing to escape.
    const std::string info =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
        "\t<key>CFBundleIdentifier</key>\n\t<string>" +
        bundle.identifier +
        "</string>\n"
        "\t<key>CFBundleName</key>\n\t<string>" +
        bundle.name +
        "</string>\n"
        "\t<key>CFBundleExecutable</key>\n\t<string>" +
        bundle.executable +
        "</string>\n"
        "\t<key>CFBundleShortVersionString</key>\n\t<string>" +
        bundle.version +
        "</string>\n"
        "\t<key>CFBundleVersion</key>\n\t<string>" +
        bundle.version + "</string>\n" +
        (bundle.icon.empty() ? std::string()
                             : "\t<key>CFBundleIconFile</key>\n\t<string>" + bundle.icon + "</string>\n") +
        "</dict>\n</plist>\n";
    writeFile(path + "/Contents/Info.plist", 0, info);
    const std::string executable = path + "/Contents/MacOS/" + bundle.executable;
    writeFile(executable, bytes);
    fs::permissions(executable, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add);
}

constexpr std::size_t kMB = 1024 * 1024;

const Bundle kDraw{"Lumen Draw", "com.lumenworks.draw", "LumenDraw", "3.2", "AppIcon"};
const Bundle kNotes{"Lumen Notes", "com.lumenworks.notes", "LumenNotes", "1.8", "AppIcon"};
const Bundle kHelper{"Lumen Helper", "com.lumenworks.helper", "LumenHelper", "1.0", ""};
const Bundle kSync{"Harbor Sync", "com.harborapps.sync", "HarborSync", "5.0.1", "AppIcon"};

// The merge rule of resources found by several sources: the first one found stays, with the
// union of the evidence, owners and packages, and a keep reason or helper proof taken over when
// it has none.
void merge(AppResource& stored, const AppResource& found) {
    stored.evidence.insert(found.evidence.begin(), found.evidence.end());
    stored.owners.insert(found.owners.begin(), found.owners.end());
    stored.packageIDs.insert(found.packageIDs.begin(), found.packageIDs.end());
    if (!stored.protectionReason) stored.protectionReason = found.protectionReason;
    if (!stored.helperProof) stored.helperProof = found.helperProof;
}

AppResource bundleResource(const InstalledApp& app) {
    AppResource resource;
    resource.path = app.path;
    resource.kind = AppFileKind::binaries;
    resource.evidence = {AppOwnershipEvidence::applicationBundle};
    resource.owners = {app.path};
    resource.allowedRoot = platform::PathText::deletingLastComponent(app.path);
    resource.canonicalPath = SafetyGuard::normalize(app.path);
    return resource;
}

}  // namespace

std::string richApplicationPath(const std::string& root) { return root + "/Applications/" + kDraw.name + ".app"; }

void writeApplications(const std::string& root, const std::string& home) {
    // Two applications of one developer carry the same login helper; the third has nothing in
    // common with them.
    for (const auto& [bundle, bytes] : {std::pair{kDraw, 12 * kMB}, std::pair{kNotes, 6 * kMB}}) {
        const std::string app = root + "/Applications/" + bundle.name + ".app";
        writeBundle(app, bundle, bytes);
        writeBundle(app + "/Contents/Library/LoginItems/" + kHelper.name + ".app", kHelper, 256 * 1024);
    }
    writeBundle(root + "/Applications/" + kSync.name + ".app", kSync, 8 * kMB);

    const std::string library = home + "/Library/";
    // Lumen Draw: files under its identifier, under its name and under words of its name, an
    // update cache under a longer identifier, an unproven group container, a crash report of its
    // executable and its installer image.
    writeFile(library + "Application Support/Lumen Draw/Library.db", 3 * kMB);
    writeFile(library + "Application Support/Lumen Draw Brushes/Brushes.pack", 2 * kMB);
    writeFile(library + "Caches/com.lumenworks.draw/Cache.db", 6 * kMB);
    writeFile(library + "Caches/com.lumenworks.draw.ShipIt/update.zip", 1 * kMB);
    writeFile(library + "Containers/com.lumenworks.draw/Data/Library/Preferences/com.lumenworks.draw.plist", 0);
    writeFile(library + "Group Containers/ABCDE12345.com.lumenworks.draw/Shared.sqlite", 512 * 1024);
    writeFile(library + "Logs/com.lumenworks.draw/draw.log", 256 * 1024);
    writeFile(library + "Preferences/com.lumenworks.draw.plist", 0);
    writeFile(library + "Saved Application State/com.lumenworks.draw.savedState/windows.plist", 0);
    writeFile(library + "Logs/DiagnosticReports/LumenDraw_2025-05-14-093012_demo.ips", 64 * 1024);
    writeFile(home + "/Downloads/Lumen Draw 3.2.dmg", 4 * kMB);
    // The helper both applications carry keeps its preferences under its own identifier.
    writeFile(library + "Preferences/com.lumenworks.helper.plist", 0);
    // Lumen Notes and Harbor Sync: the usual identifier and name matches.
    writeFile(library + "Application Support/Lumen Notes/notes.db", 4 * kMB);
    writeFile(library + "Caches/com.lumenworks.notes/Cache.db", 2 * kMB);
    writeFile(library + "Preferences/com.lumenworks.notes.plist", 0);
    writeFile(library + "Application Support/com.harborapps.sync/state.json", 128 * 1024);
    writeFile(library + "Caches/com.harborapps.sync/blobs.db", 5 * kMB);
    writeFile(library + "Preferences/com.harborapps.sync.plist", 0);
    fs::create_directories(home + "/Applications");
}

std::vector<CleanItem> uninstallItems(const std::string& home) {
    const auto apps = AppInventory::scan(AppDiscovery::applicationPaths(home, true));
    const auto entries = AppInventory::supportEntries(home, false);

    // Every resource once, by normalised path, in the order first found.
    std::vector<AppResource> found;
    std::map<std::string, std::size_t> byPath;
    auto add = [&](const AppResource& resource) {
        const std::string key = SafetyGuard::normalize(resource.path);
        const auto [at, inserted] = byPath.emplace(key, found.size());
        if (inserted) {
            found.push_back(resource);
        } else {
            merge(found[at->second], resource);
        }
    };
    for (const auto& [owner, resources] : AppOwnershipIndex{apps}.resourcesByApplication(entries)) {
        for (const auto& resource : resources) add(resource);
    }
    for (const auto& app : apps) add(bundleResource(app));
    for (const auto& resource : AppResourceSources::crashReports(apps, home)) add(resource);
    for (const auto& resource : AppResourceSources::installerImages(apps, home)) add(resource);
    for (auto& resource : found) resource.size = FileWalker::allocatedSize(resource.path);

    std::vector<CleanItem> items;
    for (const auto& app : apps) {
        CleanItem item;
        item.id = "app:" + app.path;
        item.name = app.name;
        item.date = app.lastUsed;
        item.icon = ItemIcons::File{app.path};
        item.action = ItemActions::Custom{"uninstall"};
        item.tags = {"uninstall"};
        if (app.store) item.tags.insert("store:" + *app.store);
        item.application = app;
        const std::string appKey = SafetyGuard::normalize(app.path);
        std::vector<AppResource> support;
        for (const auto& resource : found) {
            if (!resource.owners.count(app.path)) continue;
            if (SafetyGuard::normalize(resource.path) == appKey) {
                item.resources.insert(item.resources.begin(), resource);
            } else {
                support.push_back(resource);
            }
        }
        std::stable_sort(support.begin(), support.end(), [](const AppResource& a, const AppResource& b) {
            return a.canonicalPath.size() < b.canonicalPath.size();
        });
        item.resources.insert(item.resources.end(), support.begin(), support.end());
        items.push_back(item.withDefaultSelection());
    }
    return items;
}

}  // namespace sorvanto::DemoResults
