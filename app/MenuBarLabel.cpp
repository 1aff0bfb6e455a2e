#include "app/MenuBarLabel.h"

#include <cmath>
#include <cstdint>

#include "platform/Localization.h"

namespace sorvanto {

MenuBarLabel::MenuBarLabel(platform::UserDefaults& defaults, concurrency::MainExecutor& main,
                           std::optional<Monitor> monitor, QObject* parent)
    : QObject(parent),
      defaults_(defaults),
      main_(main),
      monitor_(std::move(monitor)),
      alive_(std::make_shared<MenuBarLabel*>(this)) {
    showCPU_ = defaults_.boolValue(kShowCPUKey).value_or(false);
    std::weak_ptr<MenuBarLabel*> weak = alive_;
    // Writes may come from any thread; the label follows them on the GUI thread.
    observer_ = defaults_.observe(kShowCPUKey, [weak, &main](const std::string&, const auto& value) {
        const bool on = value && value->template get<bool>() ? *value->template get<bool>() : false;
        main.post([weak, on] {
            if (const auto alive = weak.lock()) (*alive)->showCPUSettingChanged(on);
        });
    });
    if (monitor_ && monitor_->onChange) {
        monitor_->onChange([weak] {
            if (const auto alive = weak.lock()) (*alive)->readingChanged();
        });
    }
    lastText_ = cpuText().toStdString();
}

MenuBarLabel::~MenuBarLabel() {
    defaults_.removeObserver(observer_);
    setOnScreen(false);
}

std::string MenuBarLabel::cpuPercentText(double load) {
    double clamped = std::isnan(load) ? 0.0 : load;
    if (clamped < 0) clamped = 0;
    if (clamped > 1) clamped = 1;
    const auto percent = static_cast<long long>(std::trunc(clamped * 100));
    std::string format = sorvanto::tr("%lld%");
    const auto at = format.find("%lld");
    if (at != std::string::npos) format.replace(at, 4, std::to_string(percent));
    return format;
}

QString MenuBarLabel::cpuText() const {
    if (!showCPU_ || !monitor_ || !monitor_->cpuLoad) return {};
    return QString::fromStdString(cpuPercentText(monitor_->cpuLoad()));
}

QString MenuBarLabel::accessibilityLabel() const { return QString::fromStdString(sorvanto::tr("Sorvanto")); }

QString MenuBarLabel::toolTip() const {
    const QString text = cpuText();
    return text.isEmpty() ? accessibilityLabel() : accessibilityLabel() + QLatin1Char(' ') + text;
}

void MenuBarLabel::setOnScreen(bool onScreen) {
    if (onScreen_ == onScreen) return;
    onScreen_ = onScreen;
    if (!showCPU_ || !monitor_) return;
    if (onScreen)
        monitor_->start();
    else
        monitor_->stop();
}

void MenuBarLabel::showCPUSettingChanged(bool on) {
    if (showCPU_ == on) return;
    showCPU_ = on;
    if (onScreen_ && monitor_) {
        if (on)
            monitor_->start();
        else
            monitor_->stop();
    }
    emit showCPUChanged();
    readingChanged();
}

void MenuBarLabel::readingChanged() {
    const std::string text = cpuText().toStdString();
    if (text == lastText_) return;
    lastText_ = text;
    emit cpuTextChanged();
}

}  // namespace sorvanto
