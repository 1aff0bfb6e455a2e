#pragma once
// Whether this desktop has a system tray for the menu-bar icon to sit in. The menu-bar extra and
// the Menu page of Settings ask the same question; tests replace the answer to show either case.
// GUI thread only.

#include <functional>

namespace sorvanto::SystemTray {

// The question itself: live, whether a tray exists on the desktop now.
std::function<bool()>& probe();
// The probe's answer (false while no probe is set).
bool available();

}  // namespace sorvanto::SystemTray
