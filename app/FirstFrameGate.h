#pragma once
// Work that no first screen needs, held back until the main window has drawn its first frame:
// before then it would only compete with the window's own start (the software renderer compiles
// its shaders on the same cores) and delay what the user sees. The held work runs on the GUI
// thread in the order it was given, once the watched window has swapped a frame or, for a window
// that is never drawn (kept hidden, or left unexposed by the desktop), once the fallback time
// has passed since the watch began; work given after that runs at once.

#include <QObject>
#include <QPointer>

#include <atomic>
#include <functional>
#include <vector>

class QQuickWindow;

namespace sorvanto {

class FirstFrameGate : public QObject {
    Q_OBJECT

public:
    explicit FirstFrameGate(QObject* parent = nullptr);

    // The application's gate. GUI thread only.
    static FirstFrameGate& shared();

    // Runs `work` once the gate is open: at once when it is, else when it opens.
    void whenOpen(std::function<void()> work);
    // Opens the gate on the window's first swapped frame, or `fallbackMs` from now.
    void watch(QQuickWindow& window, int fallbackMs);
    bool isOpen() const { return open_; }

private:
    void open();

    QPointer<QQuickWindow> window_;
    std::vector<std::function<void()>> held_;
    std::atomic_bool swapped_{false};
    bool open_ = false;
};

}  // namespace sorvanto
