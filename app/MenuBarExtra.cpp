#include "app/MenuBarExtra.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QSvgRenderer>
#include <QSystemTrayIcon>

#include "app/AppUpdater.h"
#include "app/MenuBarLabel.h"
#include "platform/Localization.h"
#include "settings/pane/SystemTray.h"

namespace sorvanto {

namespace {

QString text(const std::string& source) { return QString::fromStdString(tr(source)); }

// The template artwork in one colour: light on a dark panel, dark on a light one.
QIcon templateIcon() {
    QSvgRenderer renderer(QStringLiteral(":/sorvanto/app/MenuBarIcon.svg"));
    const QColor window = QApplication::palette().color(QPalette::Window);
    const QColor ink = window.lightnessF() < 0.5 ? QColor(236, 236, 242) : QColor(28, 28, 36);
    QIcon icon;
    for (const int side : {16, 22, 32, 44, 64}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, side, side));
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pixmap.rect(), ink);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace

MenuBarExtra::MenuBarExtra(MenuBarLabel& label, AppUpdater& updater, platform::UserDefaults& defaults,
                           concurrency::MainExecutor& main, Actions actions, QObject* parent)
    : QObject(parent),
      label_(label),
      updater_(updater),
      defaults_(defaults),
      actions_(std::move(actions)),
      alive_(std::make_shared<MenuBarExtra*>(this)),
      menu_(std::make_unique<QMenu>()) {
    QAction* about = menu_->addAction(text("About Sorvanto"));
    connect(about, &QAction::triggered, this, [this] {
        if (actions_.about) actions_.about();
    });
    QAction* check = menu_->addAction(text("Check for Updates…"));
    check->setEnabled(updater_.canCheckForUpdates());
    connect(&updater_, &AppUpdater::canCheckForUpdatesChanged, check,
            [check, this] { check->setEnabled(updater_.canCheckForUpdates()); });
    connect(check, &QAction::triggered, &updater_, &AppUpdater::checkForUpdates);
    menu_->addSeparator();
    QAction* settings = menu_->addAction(text("Settings…"));
    connect(settings, &QAction::triggered, this, [this] {
        if (actions_.settings) actions_.settings();
    });
    menu_->addSeparator();
    QAction* quit = menu_->addAction(text("Quit Sorvanto"));
    connect(quit, &QAction::triggered, this, [this] {
        if (actions_.quit) actions_.quit();
    });

    tray_ = new QSystemTrayIcon(this);
    tray_->setContextMenu(menu_.get());
    updateIcon();
    tray_->setToolTip(label_.toolTip());
    connect(&label_, &MenuBarLabel::cpuTextChanged, this, [this] { tray_->setToolTip(label_.toolTip()); });
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger && actions_.openPanel) actions_.openPanel();
    });

    std::weak_ptr<MenuBarExtra*> weak = alive_;
    observer_ = defaults_.observe(kShowMenuBarIconKey, [weak, &main](const std::string&, const auto& value) {
        const bool on = value && value->template get<bool>() ? *value->template get<bool>() : true;
        main.post([weak, on] {
            if (const auto alive = weak.lock()) (*alive)->setInserted(on);
        });
    });
    setInserted(defaults_.boolValue(kShowMenuBarIconKey).value_or(true));
}

MenuBarExtra::~MenuBarExtra() {
    defaults_.removeObserver(observer_);
    label_.setOnScreen(false);
}

void MenuBarExtra::updateIcon() { tray_->setIcon(templateIcon()); }

bool MenuBarExtra::isShown() const { return inserted_ && SystemTray::available(); }

void MenuBarExtra::setInserted(bool inserted) {
    if (inserted_ == inserted && (tray_->isVisible() == inserted)) return;
    const bool changed = inserted_ != inserted;
    inserted_ = inserted;
    tray_->setVisible(inserted);
    label_.setOnScreen(inserted);
    // Closing the main window leaves the application running only where the tray can bring it
    // back.
    QApplication::setQuitOnLastWindowClosed(!(inserted && SystemTray::available()));
    if (changed) emit shownChanged();
}

}  // namespace sorvanto
