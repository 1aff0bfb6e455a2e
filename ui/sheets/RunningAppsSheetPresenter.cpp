/*
 * Puts the running-apps sheet on screen for a worker thread and hands back the decision. `present`
 * builds a model, queues `show` on the GUI thread, waits for its yes or no, then runs the model
 * until it decides and queues `close`. `show` turns the top-level windows into plain facts, so
 * `chooseHost` and `placement` can pick a host without touching Qt. The model and a `Shown` record
 * are shared by both threads' steps, and a counter property on each host window tells later calls
 * that it already carries a sheet.
 */
#include "ui/sheets/RunningAppsSheetPresenter.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QThread>
#include <QUrl>

#include <memory>

#include "cleaning/RunningAppsSheetModel.h"
#include "platform/concurrency/OnceResult.h"
#include "platform/concurrency/TaskContext.h"
#include "ui/sheets/RunningAppsSheetView.h"
#include "kit/UiLog.h"

namespace sorvanto::RunningAppsSheetPresenter {

namespace {

// How many of our sheets a window carries (a dynamic property of the window).
constexpr const char* kSheetCountProperty = "sorvantoSheetCount";
// Marks our floating panels, which never host a sheet themselves.
constexpr const char* kFloatingProperty = "sorvantoFloatingSheet";

// A guarded pointer, so it turns null when the engine is destroyed and `show` then reports failure
// instead of using a dead engine.
QPointer<QQmlEngine>& engineSlot() {
    static QPointer<QQmlEngine> engine;
    return engine;
}

QUrl qmlFile(const char* file) {
    return QUrl(QStringLiteral("qrc:/qt/qml/Sorvanto/Sheets/") + QString::fromLatin1(file));
}

// What one present call showed; touched on the GUI thread only.
struct Shown {
    // The pointers are guarded because a host window destroyed while the sheet is up takes its
    // child sheet with it; `close` then finds null and skips that part.
    QPointer<QQuickItem> sheet;
    QPointer<QQuickWindow> host;
    QPointer<QQuickWindow> panel;
};

// Hands the new object to the caller, or logs the component's errors and returns null. The
// properties are set at creation, so the QML's bindings already see `view` on their first
// evaluation.
QObject* create(QQmlEngine& engine, const char* file, const QVariantMap& properties) {
    QQmlComponent component(&engine, qmlFile(file));
    QObject* object = component.isError() ? nullptr : component.createWithInitialProperties(properties);
    if (!object) {
        for (const auto& error : component.errors()) qCWarning(uiLog, "%s", qPrintable(error.toString()));
    }
    return object;
}

// On the GUI thread: makes the view and shows it. False when nothing could be shown.
bool show(const std::shared_ptr<RunningAppsSheetModel>& model, Shown& shown) {
    QQmlEngine* engine = engineSlot().data();
    if (!engine) return false;

    std::vector<QQuickWindow*> windows;
    std::vector<WindowFacts> facts;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        auto* quick = qobject_cast<QQuickWindow*>(window);
        if (!quick) continue;
        WindowFacts f;
        f.name = quick->objectName().toStdString();
        // Qt counts a minimized window as visible, so its state is tested as well.
        f.visible = quick->isVisible() && quick->windowState() != Qt::WindowMinimized;
        f.focused = quick == QGuiApplication::focusWindow();
        f.canHost = quick->type() == Qt::Window && !quick->property(kFloatingProperty).toBool() && quick->contentItem();
        f.showsSheet = quick->property(kSheetCountProperty).toInt() > 0;
        // Both lists grow together and skip the same windows, so an index chosen from `facts` is
        // valid in `windows`.
        windows.push_back(quick);
        facts.push_back(std::move(f));
    }
    const auto host = chooseHost(facts);

    // The view has no parent yet: each failure path below deletes it by hand, and on success it
    // becomes a child of the sheet or panel and is freed with it.
    auto* view = new RunningAppsSheetView(model);
    const QVariantMap properties{{QStringLiteral("view"), QVariant::fromValue(static_cast<QObject*>(view))}};
    QWindow* attention = nullptr;
    if (placement(facts, host) == Placement::sheet) {
        QQuickWindow* window = windows[*host];
        auto* item = qobject_cast<QQuickItem*>(create(*engine, "RunningAppsSheetOverlay.qml", properties));
        if (!item) {
            delete view;
            return false;
        }
        // Two parents are needed: the QObject parent settles ownership, the parent item makes the
        // sheet appear in the window.
        item->setParent(window);
        item->setParentItem(window->contentItem());
        view->setParent(item);
        // Raised here and lowered in `close`. While it is above 0, another request that picks this
        // window opens as a floating panel.
        window->setProperty(kSheetCountProperty, window->property(kSheetCountProperty).toInt() + 1);
        item->forceActiveFocus();
        shown.sheet = item;
        shown.host = window;
        attention = window;
    } else {
        auto* panel = qobject_cast<QQuickWindow*>(create(*engine, "RunningAppsSheetWindow.qml", properties));
        if (!panel) {
            delete view;
            return false;
        }
        view->setParent(panel);
        panel->setProperty(kFloatingProperty, true);
        if (QScreen* screen = panel->screen() ? panel->screen() : QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            // Centred within the available area, whose origin need not be 0: with x 100, width
            // 1400 and a panel 400 wide, the panel starts at 100 + 500 = 600.
            panel->setPosition(area.x() + (area.width() - panel->width()) / 2,
                               area.y() + (area.height() - panel->height()) / 2);
        }
        panel->show();
        panel->raise();
        panel->requestActivate();
        shown.panel = panel;
        attention = panel;
    }
    // In the background, the user is told once that the application needs them.
    if (QGuiApplication::applicationState() != Qt::ApplicationActive) attention->alert(1000);
    return true;
}

// On the GUI thread: closes what show made.
void close(Shown& shown) {
    if (shown.sheet) {
        if (shown.host) {
            shown.host->setProperty(kSheetCountProperty,
                                    std::max(0, shown.host->property(kSheetCountProperty).toInt() - 1));
        }
        // Hidden at once, since `deleteLater` only takes effect when control is back in the event
        // loop.
        shown.sheet->setVisible(false);
        shown.sheet->deleteLater();
    }
    if (shown.panel) {
        shown.panel->close();
        shown.panel->deleteLater();
    }
}

}  // namespace

// One pass per rule, so an earlier rule wins whatever the window order. With a minimized main
// window at 0 and a focused window that can host at 1, the first pass finds nothing and the second
// returns 1.
std::optional<std::size_t> chooseHost(const std::vector<WindowFacts>& windows) {
    for (std::size_t i = 0; i < windows.size(); ++i) {
        if (windows[i].name == kMainWindowName && windows[i].visible && windows[i].canHost) return i;
    }
    for (std::size_t i = 0; i < windows.size(); ++i) {
        if (windows[i].focused && windows[i].canHost) return i;
    }
    for (std::size_t i = 0; i < windows.size(); ++i) {
        if (windows[i].visible && windows[i].canHost) return i;
    }
    return std::nullopt;
}

Placement placement(const std::vector<WindowFacts>& windows, std::optional<std::size_t> host) {
    // The tests run left to right, so `windows[*host]` is read only for an index that exists and
    // is in range.
    if (!host || *host >= windows.size() || windows[*host].showsSheet) return Placement::floating;
    return Placement::sheet;
}

void setEngine(QQmlEngine* engine) { engineSlot() = engine; }

RunningAppsGate::Decision present(const RunningAppsGate::Request& request, const RunningAppsGate::Runtime& runtime) {
    using namespace RunningAppsGate::Decisions;
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!application) return Unavailable{};
    // `show` is queued to this very thread, so waiting here would block the event loop that has to
    // run it.
    if (QThread::currentThread() == application->thread()) return Unavailable{};

    auto model = std::make_shared<RunningAppsSheetModel>(request, runtime, kForceQuitDelay);
    // Shared with the queued calls, which can still run after `present` has returned.
    auto shown = std::make_shared<Shown>();
    auto ready = std::make_shared<concurrency::OnceResult<bool>>();
    QMetaObject::invokeMethod(
        application, [model, shown, ready] { ready->set(show(model, *shown)); }, Qt::QueuedConnection);
    const auto closeShown = [application, shown] {
        QMetaObject::invokeMethod(
            application, [shown] { close(*shown); }, Qt::QueuedConnection);
    };

    bool ok = false;
    try {
        ok = ready->wait();
    } catch (const concurrency::CancellationError&) {
        // Cancelled before the sheet came up: it closes as soon as it has.
        model->cancel();
        // Queued after `show` from the same thread to the same receiver, so it runs second and
        // finds whatever `show` made.
        closeShown();
        return Cancel{};
    }
    // A failed `show` has already deleted its view and left `Shown` empty, so there is nothing to
    // close.
    if (!ok) return Unavailable{};

    // Cancelling the calling task decides cancel within one refresh period.
    const RunningAppsGate::Decision decision = model->run();
    closeShown();
    return decision;
}

RunningAppsGate::Presenter live() {
    return RunningAppsGate::Presenter{
        [](const RunningAppsGate::Request& request, const RunningAppsGate::Runtime& runtime) {
            return present(request, runtime);
        }};
}

}  // namespace sorvanto::RunningAppsSheetPresenter
