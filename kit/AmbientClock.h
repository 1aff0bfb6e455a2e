#pragma once
// The clock of the ambient decorations. Its time runs only while the decoration can be seen and
// may move: it sits in a window, the window is visible, the application is active, and reduced
// motion is off. Otherwise it stands still on its current value and later continues from that
// same value, so every animation driven by it freezes on its frame and resumes without a jump.
// While running it ticks at 30 frames per second, or the rate it is given; it never takes input
// of any kind.

#include <QObject>
#include <QQmlParserStatus>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace sorvanto {

class AmbientClock : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(bool hasWindow READ hasWindow WRITE setHasWindow NOTIFY inputsChanged)
    Q_PROPERTY(bool windowVisible READ windowVisible WRITE setWindowVisible NOTIFY inputsChanged)
    Q_PROPERTY(bool applicationActive READ applicationActive WRITE setApplicationActive NOTIFY inputsChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY inputsChanged)
    // Frames per second while running (30 unless set).
    Q_PROPERTY(int frameRate READ frameRate WRITE setFrameRate NOTIFY inputsChanged)
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)
    Q_PROPERTY(double time READ time NOTIFY timeChanged)

public:
    // Monotonic seconds.
    using Now = std::function<double()>;

    explicit AmbientClock(QObject* parent = nullptr);
    AmbientClock(Now now, QObject* parent);

    // Whether a decoration with these facts may animate.
    static bool shouldRun(bool hasWindow, bool windowVisible, bool applicationActive, bool reduceMotion);

    bool hasWindow() const { return hasWindow_; }
    bool windowVisible() const { return windowVisible_; }
    bool applicationActive() const { return applicationActive_; }
    bool reduceMotion() const { return reduceMotion_; }
    void setHasWindow(bool value);
    void setWindowVisible(bool value);
    void setApplicationActive(bool value);
    void setReduceMotion(bool value);
    int frameRate() const;
    void setFrameRate(int value);

    bool running() const { return running_; }
    double time() const { return time_; }

    // Recomputes whether the clock runs from the four facts.
    Q_INVOKABLE void updateRunning();
    // Reads the time source now (the frame timer does this 30 times a second while running).
    Q_INVOKABLE void tick();

    void classBegin() override {}
    void componentComplete() override { updateRunning(); }

signals:
    void inputsChanged();
    void runningChanged();
    void timeChanged();

private:
    void setRunning(bool wanted);
    void setInput(bool& field, bool value);

    Now now_;
    QTimer frames_;
    bool hasWindow_ = false;
    bool windowVisible_ = false;
    bool applicationActive_ = false;
    bool reduceMotion_ = false;
    // A new clock runs until the first recomputation says otherwise.
    bool running_ = true;
    double base_ = 0;  // time source value at which the clock's time was 0 (while running)
    double time_ = 0;
};

}  // namespace sorvanto
