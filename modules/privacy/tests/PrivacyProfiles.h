#pragma once
// A fake Mac with traces of every browser kind, recent-item lists and a Wi-Fi reading, and the
// scanner and cleaning set up to work on it.

#include <string>

#include "cleaning/CleanupPreflight.h"
#include "model/ScanResult.h"
#include "modules/privacy/PrivacyScanner.h"
#include "tests/support/FakeMac.h"

namespace sorvanto::testsupport::privacy {

struct PrivacyProfiles {
    FakeMac mac;
    std::string safari = mac.inHome("Library/Safari");
    std::string chrome = mac.inHome("Library/Application Support/Google/Chrome");
    std::string chromeDefault = chrome + "/Default";
    std::string chromeSynced = chrome + "/Profile 1";
    std::string firefox = mac.inHome("Library/Application Support/Firefox/Profiles/abcd.default-release");
    std::string recent = mac.inHome("Library/Application Support/com.apple.sharedfilelist");
    std::string localStorage;
    WiFiNetworks::Reading wifi{
        "wlan0",
        " Home",
        {" Home", "Café"},
        {{" Home", {"0b6c3f7e-1d2a-4c5b-9e8f-7a6b5c4d3e2f"}}, {"Café", {"5f4e3d2c-1b0a-4f9e-8d7c-6b5a4f3e2d1c"}}}};

    // Writes every browser's files.
    void populate();

    PrivacyScanner scanner() const;
    std::vector<CleanCategory> scan(const IgnoreList& ignore = {}) const;
    // The item of the scan with the id; fails the test when there is none.
    CleanItem item(const std::string& id) const;

    // A runtime that sees no running application and no process.
    static CleanupPreflight::Runtime quietRuntime();
    PerformOptions options() const;
    // Cleans the item as its action id says.
    std::int64_t clean(const CleanItem& item, const PrivacyScanner::CleanServices& services = {},
                       const CleanupPreflight::Runtime& runtime = quietRuntime()) const;
};

// The privacy scan of a Linux-shaped home as the application runs it there: the live browser
// roots, the given Wi-Fi reading (none: no Wi-Fi device) and no application lookup.
std::vector<CleanCategory> scanLinuxHome(const std::string& home, const ProgressCallback& progress = {},
                                         const WiFiNetworks::Reading& wifi = {}, const IgnoreList& ignore = {});
// Every item of that scan.
std::vector<CleanItem> linuxHomeItems(const std::string& home);
// The item with the id; throws when there is none.
CleanItem linuxHomeItem(const std::string& home, const std::string& id);

}  // namespace sorvanto::testsupport::privacy
