#include "app/WindowChrome.h"

#include <QVariant>

#include "app/ShellLayout.h"
#include "kit/Palette.h"

namespace sorvanto {

void WindowChrome::configureMainWindow(QWindow* window) {
    if (!window) return;
    const QSize fixed(static_cast<int>(ShellLayout::kWindowWidth), static_cast<int>(ShellLayout::kWindowHeight));
    Qt::WindowFlags flags = window->flags();
    flags |= Qt::Window | Qt::FramelessWindowHint;
    flags &= ~(Qt::WindowMaximizeButtonHint | Qt::WindowFullscreenButtonHint);
    if (flags != window->flags()) window->setFlags(flags);
    window->setMinimumSize(fixed);
    window->setMaximumSize(fixed);
    // The top-left corner stays where it is (Qt's y axis points down).
    if (window->size() != fixed) window->resize(fixed);
    if (window->windowStates() & (Qt::WindowFullScreen | Qt::WindowMaximized))
        window->setWindowStates(Qt::WindowNoState);
}

void WindowChrome::configureSettingsWindow(QWindow* window) {
    if (!window) return;
    window->setProperty("color", Palette::surfaceTop());
}

std::optional<double> WindowChrome::systemCornerRadius(const QWindow&) {
    return ShellLayout::acceptedCornerRadius(std::nullopt);
}

double WindowChrome::cornerRadius(QWindow* window) {
    if (!window) return -1;
    return systemCornerRadius(*window).value_or(-1);
}

}  // namespace sorvanto
