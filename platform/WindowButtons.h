#pragma once
// The buttons the desktop puts in its windows' title bars, and on which side, as the desktop of
// the session (XDG_CURRENT_DESKTOP) sets them:
// - GNOME and the desktops built on its settings (Unity, Budgie, Pantheon): GNOME's
//   org.gnome.desktop.wm.preferences button-layout; Cinnamon and MATE keep the same value in
//   their own schemas. Read through gsettings. The value names the buttons left of a colon and
//   right of it ("appmenu:minimize,maximize,close").
// - KDE Plasma: kwinrc's [org.kde.kdecoration2] ButtonsOnLeft and ButtonsOnRight, one letter a
//   button ("X" close, "I" minimise, "A" maximise), the user's file before the system's.
// Names and letters this application has no button for (menus, spacers, help) are left out.
// Where a desktop says nothing, its own default; on any other desktop minimise, maximise and
// close at the right, as most desktops put them.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/CommandRunner.h"

namespace sorvanto::platform::WindowButtons {

enum class Button { close, minimize, maximize };

struct Layout {
    std::vector<Button> left;
    std::vector<Button> right;
    bool operator==(const Layout&) const = default;
};

enum class Desktop { gnome, cinnamon, mate, kde, other };

// The desktop an XDG_CURRENT_DESKTOP value names: its first entry this knows ("ubuntu:GNOME" is
// GNOME's); `other` for none.
Desktop desktopOf(std::string_view currentDesktop);

// The layout a button-layout value gives, quoted as gsettings prints it or bare; nothing for a
// value without a colon or beyond 256 characters. Each button counts once, the first time it is
// named.
std::optional<Layout> parse(std::string_view value);

// The layout KDE's two button strings give; each button counts once, the first time it is named.
Layout parseKde(std::string_view left, std::string_view right);

// The desktop's own layout where its settings say nothing.
Layout defaultFor(Desktop desktop);

// What the layout is read from; tests give their own.
struct Environment {
    // An environment variable; "" when unset.
    std::function<std::string(const char*)> variable;
    // The user's configuration folder (XDG_CONFIG_HOME of the session).
    std::string configHome;
    // gsettings run with these arguments.
    std::function<CommandRunner::Result(const std::vector<std::string>&)> gsettings;

    static Environment live();
};

// The default of the session's desktop, from its name alone: nothing is run or read.
Layout expected(const Environment& environment);

// The layout the session's desktop sets. Runs gsettings (bounded at 2 s) on GNOME's family:
// never on the interface thread.
Layout read(const Environment& environment);

// "close", "minimize", "maximize".
std::string toRaw(Button button);

}  // namespace sorvanto::platform::WindowButtons
