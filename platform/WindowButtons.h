#pragma once
// The buttons the desktop puts in its windows' title bars, and on which side: GNOME's
// org.gnome.desktop.wm.preferences button-layout, read through gsettings. The value names the
// buttons left of a colon and right of it ("appmenu:minimize,maximize,close"); names this
// application has no button for (appmenu, icon, menu, spacer) are left out. Where no desktop
// says, close alone at the right, as most desktops put it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvanto::platform::WindowButtons {

enum class Button { close, minimize, maximize };

struct Layout {
    std::vector<Button> left;
    std::vector<Button> right;
    bool operator==(const Layout&) const = default;
};

// The layout a button-layout value gives, quoted as gsettings prints it or bare; nothing for a
// value without a colon or beyond 256 characters. Each button counts once, the first time it is
// named.
std::optional<Layout> parse(std::string_view value);

// Close alone at the right.
Layout fallback();

// The desktop's layout, read once (a bounded run of gsettings), the fallback when gsettings is
// missing, fails or gives a value that cannot be read.
const Layout& current();

// "close", "minimize", "maximize".
std::string toRaw(Button button);

}  // namespace sorvanto::platform::WindowButtons
