#pragma once
// The menu-bar panel's state for its window (MenuBarPanelWindow.qml): the open detail page and
// every text, tone and row the tiles and pages show, read from the system monitor and computed
// by monitor/PanelContent, and the running applications that need attention (their summary row
// and the "apps" page, texts from monitor/AppConcernText). The panel subscribes to both monitors
// while it is on screen.

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <optional>

#include "activity/ActivitySnapshot.h"
#include "model/ModuleKind.h"
#include "monitor/RunningAppsMonitor.h"
#include "monitor/SystemMonitor.h"

namespace sorvanto {

class MenuBarPanel : public QObject {
    Q_OBJECT
    // "" while the tiles show, else the open page: storage, memory, cpu, network, devices, apps.
    Q_PROPERTY(QString detail READ detail NOTIFY detailChanged)
    Q_PROPERTY(QString modelName READ modelName CONSTANT)
    // The header's picture: {symbol} or, for a drawn box, {symbol: "", band, width, height}.
    Q_PROPERTY(QVariantMap deviceArt READ deviceArt CONSTANT)
    Q_PROPERTY(QVariantMap storage READ storage NOTIFY readingsChanged)
    Q_PROPERTY(QVariantMap memory READ memory NOTIFY readingsChanged)
    Q_PROPERTY(QVariantMap cpu READ cpu NOTIFY readingsChanged)
    Q_PROPERTY(QVariantMap network READ network NOTIFY readingsChanged)
    Q_PROPERTY(QVariantList devices READ devices NOTIFY readingsChanged)
    Q_PROPERTY(QVariantMap page READ page NOTIFY pageChanged)
    Q_PROPERTY(QVariantList cpuHistory READ cpuHistory NOTIFY readingsChanged)
    Q_PROPERTY(bool freeingMemory READ freeingMemory NOTIFY readingsChanged)
    Q_PROPERTY(bool ejecting READ ejecting NOTIFY readingsChanged)
    // The header's grade line and the first recommendation, worked out again with the readings:
    // {title, color, recommendation: {title, detail, symbol, module, shape, iconTop, iconBottom}
    // or absent}; empty without a snapshot source.
    Q_PROPERTY(QVariantMap health READ health NOTIFY readingsChanged)
    // The applications that need attention, in the monitor's order: [{id, name, reason,
    // notResponding, icon (the bundle's path or ""), question (the force-quit confirmation)}].
    Q_PROPERTY(QVariantList concerns READ concerns NOTIFY concernsChanged)
    // The summary row over them: {headline, detail, notResponding}; empty without concerns.
    Q_PROPERTY(QVariantMap concernSummary READ concernSummary NOTIFY concernsChanged)
    // The list's text while nothing needs attention.
    Q_PROPERTY(QString appsAllClear READ appsAllClear NOTIFY concernsChanged)

public:
    struct Actions {
        std::function<void(std::optional<ModuleKind>)> openMain;
        std::function<void()> settings;
        std::function<void()> quit;
        // The activity snapshot of the header and the recommendation row; none: neither shows.
        std::function<ActivitySnapshot()> snapshot;
        // Whether the recommendation row may show ("menu.showRecommendations"); none: it may.
        std::function<bool()> showRecommendations;
        // The time the reason lines are written for; none: the system clock.
        std::function<Date()> now;
    };

    // `apps`: the running-app monitor of the concerns row and the "apps" page; none lists nothing.
    MenuBarPanel(monitor::SystemMonitor& monitor, monitor::RunningAppsMonitor* apps, Actions actions,
                 QObject* parent = nullptr);
    MenuBarPanel(monitor::SystemMonitor& monitor, Actions actions, QObject* parent = nullptr)
        : MenuBarPanel(monitor, nullptr, std::move(actions), parent) {}
    ~MenuBarPanel() override;

    QString detail() const { return detail_; }
    QString modelName() const;
    QVariantMap deviceArt() const;
    QVariantMap storage() const;
    QVariantMap memory() const;
    QVariantMap cpu() const;
    QVariantMap network() const;
    QVariantList devices() const;
    QVariantMap page() const;
    QVariantList cpuHistory() const;
    bool freeingMemory() const { return monitor_.isFreeingMemory(); }
    bool ejecting() const { return monitor_.isEjecting(); }
    QVariantMap health() const;
    QVariantList concerns() const;
    QVariantMap concernSummary() const;
    QString appsAllClear() const;

    // Puts another running-app monitor behind the panel (made-up applications for looking at
    // the panel); a subscription moves over with it.
    void setRunningApps(monitor::RunningAppsMonitor* apps);

    // Opens a page ("" or an unknown name: the tiles).
    Q_INVOKABLE void show(const QString& page);
    // The points of the CPU history's line in a box of that size, as [x, y, x, y, ...].
    Q_INVOKABLE QVariantList sparkline(double width, double height) const;
    Q_INVOKABLE void freeUpMemory();
    // The open page's button.
    Q_INVOKABLE void runPageAction();
    // The eject button of a device row: the volume at that index of the external volumes.
    Q_INVOKABLE void eject(int volumeIndex);
    // The actions of the "apps" page on the concern with that id; an id no longer listed reaches
    // nothing. Quit asks politely and leaves the list to the monitor's next sample; force quit
    // and ignoring (for 24 hours) take the concern off the list at once when they succeed.
    Q_INVOKABLE void quitApp(const QString& id);
    Q_INVOKABLE void forceQuitApp(const QString& id);
    Q_INVOKABLE void ignoreApp(const QString& id);
    // "" for the window as it is; else a module's raw name.
    Q_INVOKABLE void openMain(const QString& module);
    Q_INVOKABLE void openSettings();
    Q_INVOKABLE void quit();
    // The window came on screen or left it: subscribes to the monitors (the system monitor first),
    // or ends the subscriptions.
    Q_INVOKABLE void setOnScreen(bool onScreen);
    bool isOnScreen() const { return onScreen_; }

signals:
    void detailChanged();
    void readingsChanged();
    void pageChanged();
    void concernsChanged();

private:
    std::optional<monitor::RunningAppsMonitor::Concern> concern(const QString& id) const;
    Date now() const;

    monitor::SystemMonitor& monitor_;
    monitor::RunningAppsMonitor* apps_ = nullptr;
    Actions actions_;
    int observer_ = 0;
    int appsObserver_ = 0;
    QString detail_;
    bool onScreen_ = false;
};

}  // namespace sorvanto
