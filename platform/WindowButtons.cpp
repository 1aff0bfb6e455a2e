#include "platform/WindowButtons.h"

#include <unistd.h>

#include <algorithm>

#include "platform/CommandRunner.h"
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

void collect(std::string_view side, std::vector<Button>& into, std::vector<Button>& seen) {
    while (!side.empty()) {
        const auto comma = side.find(',');
        const std::string_view name = side.substr(0, comma);
        if (const auto found = button(name); found && std::find(seen.begin(), seen.end(), *found) == seen.end()) {
            into.push_back(*found);
            seen.push_back(*found);
        }
        if (comma == std::string_view::npos) break;
        side.remove_prefix(comma + 1);
    }
}

}  // namespace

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

Layout fallback() { return Layout{{}, {Button::close}}; }

const Layout& current() {
    static const Layout layout = [] {
        if (::access(kSettingsTool, X_OK) != 0) return fallback();
        const auto read =
            CommandRunner::run(kSettingsTool, {"get", "org.gnome.desktop.wm.preferences", "button-layout"}, 2);
        if (read.status != 0) {
            logging::debug(logging::platform, "the desktop's window buttons could not be read: {}", read.output);
            return fallback();
        }
        if (auto parsed = parse(read.output)) return *parsed;
        logging::info(logging::platform, "the desktop's window button layout is not one this reads: {}", read.output);
        return fallback();
    }();
    return layout;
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
