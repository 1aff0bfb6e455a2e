#include "platform/FileManager.h"

#include <chrono>

#include "platform/DBus.h"
#include "platform/Opener.h"
#include "platform/PathText.h"
#include "platform/Logging.h"

namespace sorvanto::platform::FileManager {

namespace {
constexpr auto kCallLimit = std::chrono::seconds(3);
}

bool showItems(sd_bus* bus, const std::vector<std::string>& fileURLs) {
    sd_bus_message* raw = nullptr;
    int r = sd_bus_message_new_method_call(bus, &raw, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                           "org.freedesktop.FileManager1", "ShowItems");
    DBus::Message call(raw);
    // The items, and no start-up id.
    if (r >= 0) r = DBus::appendStrings(call.get(), fileURLs);
    if (r >= 0) r = sd_bus_message_append(call.get(), "s", "");
    if (r < 0) return false;
    DBus::CallError error;
    sd_bus_message* answer = nullptr;
    r = sd_bus_call(bus, call.get(), std::chrono::microseconds(kCallLimit).count(), error.get(), &answer);
    DBus::Message reply(answer);
    if (r < 0) logging::debug(logging::platform, "the file manager did not show the items: {}", error.describe(r));
    return r >= 0;
}

bool showItems(const std::vector<std::string>& fileURLs) {
    const DBus::Opened session = DBus::open(DBus::Bus::session, kCallLimit);
    if (!session) {
        logging::debug(logging::platform, "no session bus for the file manager: {}",
                       DBus::CallError().describe(session.status));
        return false;
    }
    return showItems(session.connection.get(), fileURLs);
}

Desktop Desktop::live() {
    return Desktop{[](const std::vector<std::string>& fileURLs) { return FileManager::showItems(fileURLs); },
                   Opener::open};
}

bool showFolder(const std::string& folder, const Desktop& desktop) {
    const std::string url = PathText::fileURL(folder);
    if (desktop.showItems && desktop.showItems({url})) return true;
    // No file manager answers on the session bus: the desktop's opener shows the folder.
    return desktop.open && desktop.open(url);
}

bool showItem(const std::string& path, const Desktop& desktop) {
    if (desktop.showItems && desktop.showItems({PathText::fileURL(path)})) return true;
    const auto slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
    return desktop.open && desktop.open(PathText::fileURL(folder));
}

}  // namespace sorvanto::platform::FileManager
