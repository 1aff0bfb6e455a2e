/*
 * Writes a fixed set of example files through a FakeMac and returns the paths of some of them; a
 * second function adds numbered small files for bulk.
 */
#include "tests/support/DemoTree.h"

namespace sorvanto::testsupport {

DemoTree buildDemoTree(const FakeMac& mac) {
    DemoTree tree;
    tree.cache = mac.fileOfSize(mac.inHome("Library/Caches/com.example.browser/Cache/data_0"), 300000);
    tree.log = mac.fileOfSize(mac.inHome("Library/Logs/Example Editor/editor.log.1"), 120000);
    mac.mailAttachment("ACCOUNT-1", "INBOX.mbox", "Quarterly report.pdf", 48000);
    mac.mailDownload("Invoice.pdf", 30000);
    tree.trashed = mac.fileOfSize(mac.trash().files() + "/old-report.pdf", 30000);
    // Both installer files share these bytes, as both budget files share theirs; fill letters and
    // lengths differ, so the two pairs do not match each other.
    const std::string installer(200000, 'i');
    tree.download = mac.file(mac.inHome("Downloads/Installer.dmg"), installer);
    tree.downloadCopy = mac.file(mac.inHome("Downloads/Installer (1).dmg"), installer);
    mac.fileOfSize(mac.inHome("Downloads/archive.zip"), 100000);
    tree.film = mac.fileOfSize(mac.inHome("Documents/Footage/holiday.mov"), std::size_t{60} * 1024 * 1024);
    const std::string copy(400000, 'd');
    tree.budget = mac.file(mac.inHome("Documents/Budget.xlsx"), copy);
    tree.budgetCopy = mac.file(mac.inHome("Desktop/Budget copy.xlsx"), copy);
    AppSpec app;
    app.name = "Example Editor";
    app.bundleIdentifier = "com.example.editor";
    mac.app(mac.system("/Applications"), app);
    // No application with this identifier is installed above, which makes these two files
    // leftovers.
    mac.fileOfSize(mac.inHome("Library/Application Support/com.example.removed/state.db"), 50000);
    mac.fileOfSize(mac.inHome("Library/Preferences/com.example.removed.plist"), 2000);
    mac.file(mac.inHome("Library/LaunchAgents/com.example.sync.plist"),
             FakeMac::xmlPropertyList("<key>Label</key><string>com.example.sync</string>"
                                      "<key>ProgramArguments</key><array><string>/usr/bin/true</string></array>"));
    return tree;
}

void addFillerFiles(const FakeMac& mac, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        // 100 files go in each f folder and 100 f folders in each p folder: file 12345 lands in
        // p1/f23.
        const std::string folder =
            mac.inHome("Documents/Projects/p" + std::to_string(i / 10000) + "/f" + std::to_string((i / 100) % 100));
        std::string body = "file " + std::to_string(i) + "\n";
        // Sizes cycle through 1 to 4 KiB and fill letters through a to z, so files 0 and 52 share
        // both; the number in the first line still keeps their contents apart.
        body.resize(1024 + (i % 4) * 1024, static_cast<char>('a' + i % 26));
        mac.file(folder + "/note" + std::to_string(i) + ".txt", body);
    }
}

}  // namespace sorvanto::testsupport
