#include "platform/WindowButtons.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "platform/BaseFolders.h"
#include "platform/KeyFile.h"
#include "platform/Logging.h"

namespace sorvanto::platform::WindowButtons {

namespace {

constexpr const char* kSettingsTool = "/usr/bin/gsettings";
// A value longer than this is no layout.
constexpr std::size_t kValueLimit = 256;

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::optional<Button> button(std::string_view name) {
    name = trimmed(name);
    if (name == "close") return Button::close;
    if (name == "minimize") return Button::minimize;
    if (name == "maximize") return Button::maximize;
    return std::nullopt;
}

void add(Button found, std::vector<Button>& into, std::vector<Button>& seen) {
    if (std::find(seen.begin(), seen.end(), found) != seen.end()) return;
    into.push_back(found);
    seen.push_back(found);
}

void collect(std::string_view side, std::vector<Button>& into, std::vector<Button>& seen) {
    while (!side.empty()) {
        const auto comma = side.find(',');
        if (const auto found = button(side.substr(0, comma))) add(*found, into, seen);
        if (comma == std::string_view::npos) break;
        side.remove_prefix(comma + 1);
    }
}

void collectKde(std::string_view letters, std::vector<Button>& into, std::vector<Button>& seen) {
    for (const char letter : letters) {
        if (letter == 'X') add(Button::close, into, seen);
        if (letter == 'I') add(Button::minimize, into, seen);
        if (letter == 'A') add(Button::maximize, into, seen);
    }
}

// The GSettings schema holding the desktop's button-layout.
const char* schemaOf(Desktop desktop) {
    switch (desktop) {
        case Desktop::gnome:
            return "org.gnome.desktop.wm.preferences";
        case Desktop::cinnamon:
            return "org.cinnamon.desktop.wm.preferences";
        case Desktop::mate:
            return "org.mate.Marco.general";
        case Desktop::kde:
        case Desktop::other:
            break;
    }
    return nullptr;
}

Layout readGSettings(Desktop desktop, const Environment& environment) {
    const auto read = environment.gsettings({"get", schemaOf(desktop), "button-layout"});
    if (read.status != 0) {
        logging::debug(logging::platform, "the desktop's window buttons could not be read: {}", read.output);
        return defaultFor(desktop);
    }
    if (auto parsed = parse(read.output)) return *parsed;
    logging::info(logging::platform, "the desktop's window button layout is not one this reads: {}", read.output);
    return defaultFor(desktop);
}

// kwinrc's button strings: the user's file first, then each system configuration folder's
// (XDG_CONFIG_DIRS, by default /etc/xdg); the first file that sets a key decides it.
Layout readKde(const Environment& environment) {
    std::vector<std::string> files;
    if (!environment.configHome.empty()) files.push_back(environment.configHome + "/kwinrc");
    std::string dirs = environment.variable("XDG_CONFIG_DIRS");
    if (dirs.empty()) dirs = "/etc/xdg";
    for (std::string_view rest = dirs; !rest.empty();) {
        const auto colon = rest.find(':');
        const std::string_view folder = rest.substr(0, colon);
        if (!folder.empty() && folder.front() == '/') files.push_back(std::string(folder) + "/kwinrc");
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    std::optional<std::string> left;
    std::optional<std::string> right;
    for (const auto& file : files) {
        const auto keys = KeyFile::readGroup(file, "org.kde.kdecoration2");
        if (!keys) continue;
        if (const auto found = keys->find("ButtonsOnLeft"); !left && found != keys->end()) left = found->second;
        if (const auto found = keys->find("ButtonsOnRight"); !right && found != keys->end()) right = found->second;
    }
    // KWin's own defaults for a key no file sets.
    return parseKde(left.value_or("MS"), right.value_or("HIAX"));
}

}  // namespace

Desktop desktopOf(std::string_view currentDesktop) {
    static const std::map<std::string_view, Desktop> kNames{
        {"GNOME", Desktop::gnome},
        {"GNOME-Classic", Desktop::gnome},
        {"GNOME-Flashback", Desktop::gnome},
        {"Unity", Desktop::gnome},
        {"Budgie", Desktop::gnome},
        {"Pantheon", Desktop::gnome},
        {"X-Cinnamon", Desktop::cinnamon},
        {"Cinnamon", Desktop::cinnamon},
        {"MATE", Desktop::mate},
        {"KDE", Desktop::kde},
    };
    for (std::string_view rest = currentDesktop; !rest.empty();) {
        const auto colon = rest.find(':');
        if (const auto found = kNames.find(trimmed(rest.substr(0, colon))); found != kNames.end()) {
            return found->second;
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return Desktop::other;
}

std::optional<Layout> parse(std::string_view value) {
    value = trimmed(value);
    if (value.size() > kValueLimit) return std::nullopt;
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') value = value.substr(1, value.size() - 2);
    const auto colon = value.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    Layout layout;
    std::vector<Button> seen;
    collect(value.substr(0, colon), layout.left, seen);
    collect(value.substr(colon + 1), layout.right, seen);
    return layout;
}

Layout parseKde(std::string_view left, std::string_view right) {
    Layout layout;
    std::vector<Button> seen;
    collectKde(left.substr(0, std::min(left.size(), kValueLimit)), layout.left, seen);
    collectKde(right.substr(0, std::min(right.size(), kValueLimit)), layout.right, seen);
    return layout;
}

Layout defaultFor(Desktop desktop) {
    // GNOME's "appmenu:close"; KWin's "MS" and "HIAX"; Cinnamon's and Marco's
    // "menu:minimize,maximize,close"; elsewhere the same.
    if (desktop == Desktop::gnome) return Layout{{}, {Button::close}};
    return Layout{{}, {Button::minimize, Button::maximize, Button::close}};
}

Environment Environment::live() {
    Environment environment;
    environment.variable = [](const char* name) {
        const char* value = std::getenv(name);
        return std::string(value ? value : "");
    };
    environment.configHome = BaseFolders::ofSession().config;
    environment.gsettings = [](const std::vector<std::string>& arguments) {
        if (::access(kSettingsTool, X_OK) != 0) return CommandRunner::Result{-1, "no gsettings"};
        return CommandRunner::run(kSettingsTool, arguments, 2);
    };
    return environment;
}

Layout expected(const Environment& environment) {
    return defaultFor(desktopOf(environment.variable("XDG_CURRENT_DESKTOP")));
}

Layout read(const Environment& environment) {
    const Desktop desktop = desktopOf(environment.variable("XDG_CURRENT_DESKTOP"));
    switch (desktop) {
        case Desktop::gnome:
        case Desktop::cinnamon:
        case Desktop::mate:
            return readGSettings(desktop, environment);
        case Desktop::kde:
            return readKde(environment);
        case Desktop::other:
            break;
    }
    return defaultFor(desktop);
}

std::string toRaw(Button button) {
    switch (button) {
        case Button::close:
            return "close";
        case Button::minimize:
            return "minimize";
        case Button::maximize:
            return "maximize";
    }
    return "close";
}

}  // namespace sorvanto::platform::WindowButtons
