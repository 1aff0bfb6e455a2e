#include "app/FirstFrameGate.h"

#include <QCoreApplication>
#include <QQuickWindow>
#include <QTimer>

namespace sorvanto {

FirstFrameGate::FirstFrameGate(QObject* parent) : QObject(parent) {}

FirstFrameGate& FirstFrameGate::shared() {
    // Lives as long as the application object; made on first use.
    static QPointer<FirstFrameGate> gate;
    if (!gate) gate = new FirstFrameGate(QCoreApplication::instance());
    return *gate;
}

void FirstFrameGate::whenOpen(std::function<void()> work) {
    if (!work) return;
    if (open_) {
        work();
        return;
    }
    held_.push_back(std::move(work));
}

void FirstFrameGate::watch(QQuickWindow& window, int fallbackMs) {
    if (open_) return;
    window_ = &window;
    // The frame may be swapped on the render thread: only a flag is set there, the held work
    // runs on this object's thread.
    connect(
        &window, &QQuickWindow::frameSwapped, this,
        [this] {
            if (swapped_.exchange(true)) return;
            QMetaObject::invokeMethod(this, &FirstFrameGate::open, Qt::QueuedConnection);
        },
        Qt::DirectConnection);
    QTimer::singleShot(fallbackMs, this, &FirstFrameGate::open);
}

void FirstFrameGate::open() {
    if (open_) return;
    open_ = true;
    if (window_) disconnect(window_.data(), &QQuickWindow::frameSwapped, this, nullptr);
    // Work that holds more work back runs it at once: the gate is open already.
    auto held = std::move(held_);
    held_.clear();
    for (auto& work : held) work();
}

}  // namespace sorvanto
