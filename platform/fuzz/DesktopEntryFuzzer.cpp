// Fuzz target: the desktop's own files about its applications. The first byte chooses the
// reader:
//   0  a desktop entry's text, its Exec line split into arguments and the program it starts;
//   1  a service unit file (any group, the ExecStart command line and its program);
//   2  the recently-used list;
//   3  a whole home: an entry that a Flatpak application exports, that application's metadata
//      and metainfo, and the recently-used list (the input's parts, cut at 0x1E), listed as the
//      desktop's applications are.
// Nothing in the input may crash them; what they hand out holds no NUL character where a path
// or an argument is made from it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/DesktopApplications.h"
#include "platform/DesktopEntry.h"
#include "platform/KeyFile.h"
#include "platform/fuzz/FuzzFiles.h"

namespace {

using namespace sorvanto;
using namespace sorvanto::platform;
using fuzzing::require;

void readEntry(const std::string& text) {
    const auto entry = DesktopEntry::parse(text, "sr_RS.UTF-8@latin");
    if (!entry) return;
    for (const auto& [key, value] : entry->values) require(!key.empty());
    if (const auto arguments = DesktopEntry::execArguments(entry->exec)) {
        for (const auto& argument : *arguments) require(argument.find('\0') == std::string::npos);
    }
    (void)DesktopApplications::execProgram(*entry);
}

void readUnit(std::string_view text) {
    const std::string unit = fuzzing::scratchFolder() + "/fuzz.service";
    fuzzing::writeFile(unit, text);
    for (const char* group : {"Unit", "Service", "Install"}) {
        const auto keys = KeyFile::readGroup(unit, group);
        if (!keys) continue;
        const auto start = keys->find("ExecStart");
        if (start == keys->end()) continue;
        if (const auto words = KeyFile::unitCommand(start->second)) (void)KeyFile::programOf(*words);
    }
    if (const auto words = KeyFile::unitCommand(std::string(text))) (void)KeyFile::programOf(*words);
}

void readRecentlyUsed(std::string_view text) {
    const std::string xbel = fuzzing::scratchFolder() + "/recently-used.xbel";
    fuzzing::writeFile(xbel, text);
    for (const auto& [name, date] : DesktopApplications::recentlyUsedApplications(xbel)) (void)date;
}

// The home's folders, made once.
const DesktopApplications::Locations& home() {
    static const DesktopApplications::Locations locations = [] {
        const std::string root = fuzzing::scratchFolder() + "/home";
        DesktopApplications::Locations made;
        made.home = root;
        made.userFlatpak = root + "/.local/share/flatpak";
        made.applicationsFolders = {root + "/.local/share/applications",
                                    made.userFlatpak + "/exports/share/applications"};
        made.dpkgRoot = root + "/system";
        made.searchPath = root + "/bin";
        made.recentlyUsed = root + "/.local/share/recently-used.xbel";
        made.locale = "de_DE.UTF-8";
        for (const auto& folder : made.applicationsFolders) fuzzing::makeFolders(folder);
        const std::string deploy = made.userFlatpak + "/app/org.example.Paint/x86_64/stable/0123abcd";
        fuzzing::makeFolders(deploy + "/files/share/metainfo");
        fuzzing::makeFolders(made.searchPath);
        const std::string app = made.userFlatpak + "/app/org.example.Paint";
        require(::symlink("x86_64/stable", (app + "/current").c_str()) == 0);
        require(::symlink("0123abcd", (app + "/x86_64/stable/active").c_str()) == 0);
        return made;
    }();
    return locations;
}

void readHome(std::string_view input) {
    const auto& locations = home();
    const auto pieces = fuzzing::parts(input, 4);
    const std::string deploy = locations.userFlatpak + "/app/org.example.Paint/current/active";
    fuzzing::writeFile(locations.applicationsFolders[1] + "/org.example.Paint.desktop", pieces[0]);
    fuzzing::writeFile(deploy + "/metadata", pieces[1]);
    fuzzing::writeFile(deploy + "/files/share/metainfo/org.example.Paint.metainfo.xml", pieces[2]);
    fuzzing::writeFile(locations.recentlyUsed, pieces[3]);
    for (const auto& app : DesktopApplications::installed(locations)) {
        require(!app.id.empty());
        (void)DesktopApplications::flatpakInstalled(locations, app.id);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
        case 0:
            readEntry(std::string(text));
            break;
        case 1:
            readUnit(text);
            break;
        case 2:
            readRecentlyUsed(text);
            break;
        default:
            readHome(text);
            break;
    }
    return 0;
}
