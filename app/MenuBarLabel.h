#pragma once
// The label of the menu-bar extra: the application's icon and, when the user asks for it in
// Settings ("menu.showCPU"), the current CPU load as a whole percentage beside it. Apart from
// the open panel it is the system monitor's only subscriber, so it starts and stops the
// monitor's sampling itself: exactly one subscription while it is on screen with the percentage
// on.
//
// The tray of this platform draws an icon only, so the percentage is shown in the icon's
// tooltip ("Sorvanto 42%") — see MenuBarExtra.

#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <string>

#include "platform/UserDefaults.h"
#include "platform/concurrency/MainExecutor.h"

namespace sorvanto {

class MenuBarLabel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool showCPU READ showCPU NOTIFY showCPUChanged)
    // The percentage text while it is shown, else empty.
    Q_PROPERTY(QString cpuText READ cpuText NOTIFY cpuTextChanged)
    Q_PROPERTY(QString accessibilityLabel READ accessibilityLabel CONSTANT)
    Q_PROPERTY(QString toolTip READ toolTip NOTIFY cpuTextChanged)

public:
    static constexpr const char* kShowCPUKey = "menu.showCPU";

    // The system monitor as the label uses it: subscriber counting and the CPU load.
    struct Monitor {
        std::function<void()> start;  // adds one subscriber
        std::function<void()> stop;   // removes one subscriber
        std::function<double()> cpuLoad;
        // Calls the handler on the GUI thread whenever the monitor publishes a new reading.
        std::function<void(std::function<void()> handler)> onChange;
    };

    // Without a monitor the label is the icon alone, whatever the setting says.
    MenuBarLabel(platform::UserDefaults& defaults, concurrency::MainExecutor& main, std::optional<Monitor> monitor,
                 QObject* parent = nullptr);
    ~MenuBarLabel() override;

    // The load in percent, truncated toward zero, with a percent sign: 0.999 is "99%". A reading
    // that is not a number counts as 0, and one outside 0 to 1 as the nearer end.
    static std::string cpuPercentText(double load);

    bool showCPU() const { return showCPU_; }
    QString cpuText() const;
    QString accessibilityLabel() const;
    QString toolTip() const;
    bool isOnScreen() const { return onScreen_; }

    // The extra comes on screen or leaves it (it is inserted or removed).
    void setOnScreen(bool onScreen);

signals:
    void showCPUChanged();
    void cpuTextChanged();

private:
    void showCPUSettingChanged(bool on);
    void readingChanged();

    platform::UserDefaults& defaults_;
    concurrency::MainExecutor& main_;
    std::optional<Monitor> monitor_;
    platform::UserDefaults::ObserverToken observer_ = 0;
    std::shared_ptr<MenuBarLabel*> alive_;
    bool showCPU_ = false;
    bool onScreen_ = false;
    std::string lastText_;
};

}  // namespace sorvanto
