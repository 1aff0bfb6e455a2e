#pragma once
// The menu-bar extra of this platform: an icon in the desktop's system tray, inserted while
// "showMenuBarIcon" is on (a change of the setting inserts or removes it at once). Its label is
// the MenuBarLabel: the template icon, tinted for the panel, with the CPU percentage in the
// tooltip. Activating it opens the menu-bar panel; its context menu is the application menu:
// About, "Check for Updates…" (enabled while the updater can check), Settings… and Quit.
//
// While the extra is shown, closing the main window leaves the application running in the tray.

#include <QObject>

#include <functional>
#include <memory>

#include "platform/UserDefaults.h"
#include "platform/concurrency/MainExecutor.h"

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace sorvanto {

class AppUpdater;
class MenuBarLabel;

class MenuBarExtra : public QObject {
    Q_OBJECT

public:
    static constexpr const char* kShowMenuBarIconKey = "showMenuBarIcon";

    struct Actions {
        std::function<void()> openPanel;
        std::function<void()> about;
        std::function<void()> settings;
        std::function<void()> quit;
    };

    MenuBarExtra(MenuBarLabel& label, AppUpdater& updater, platform::UserDefaults& defaults,
                 concurrency::MainExecutor& main, Actions actions, QObject* parent = nullptr);
    ~MenuBarExtra() override;

    bool isInserted() const { return inserted_; }
    // Whether the icon is in a system tray the desktop shows: inserted, and a tray exists
    // (SystemTray::available, which tests set).
    bool isShown() const;
    // The application menu the extra offers.
    const QMenu& menu() const { return *menu_; }

signals:
    void shownChanged();

private:
    void setInserted(bool inserted);
    void updateIcon();

    MenuBarLabel& label_;
    AppUpdater& updater_;
    platform::UserDefaults& defaults_;
    Actions actions_;
    platform::UserDefaults::ObserverToken observer_ = 0;
    std::shared_ptr<MenuBarExtra*> alive_;
    std::unique_ptr<QMenu> menu_;
    QSystemTrayIcon* tray_ = nullptr;
    bool inserted_ = false;
};

}  // namespace sorvanto
