#pragma once
// How much the decorative motion (the heroes' sway, the ambient glows) may cost. Without a GPU
// every frame of the window is drawn by the processor, so there the motion runs at a lower frame
// rate and comes to rest once nobody has touched the application for a few seconds; the next
// pointer movement, key or activation sets it going again from where it stood. With a GPU
// nothing changes: the motion runs at its own rate while its window is shown and active.
//
// One per process (shared()); the application installs it on itself and tells it its windows,
// whose scene graphs say which renderer draws them. Views read it through the Kit singleton.

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <string_view>

class QQuickWindow;

namespace sorvanto {

class DecorativeMotion : public QObject {
    Q_OBJECT

public:
    // Seconds without input after which motion rests under software rendering.
    static constexpr int kRestAfterMilliseconds = 8000;
    static constexpr int kFrameRate = 30;
    static constexpr int kSoftwareFrameRate = 15;

    explicit DecorativeMotion(QObject* parent = nullptr);

    static DecorativeMotion& shared();

    // Whether an OpenGL renderer string names a renderer that draws on the processor (Mesa's
    // llvmpipe, softpipe and swrast, and other software rasterisers).
    static bool isSoftwareRenderer(std::string_view renderer);

    bool softwareRendering() const { return software_; }
    void setSoftwareRendering(bool on);
    // True while motion should stand still to save the processor.
    bool resting() const { return resting_; }
    // Frames per second decorative motion may draw.
    int frameRate() const { return software_ ? kSoftwareFrameRate : kFrameRate; }

    // Watches the application's input (pointer, keys, wheel, activation) from now on.
    void install();
    // Learns from the window's scene graph whether it is drawn in software.
    void watch(QQuickWindow* window);
    // Someone used the application: motion runs again, and rests again after the interval.
    void noteInput();
    void setRestAfter(int milliseconds);
    // The interval passed without input: motion rests, under software rendering only.
    void idleTimeout() { setResting(software_); }

signals:
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setResting(bool on);

    QTimer idle_;
    bool software_ = false;
    bool resting_ = false;
};

}  // namespace sorvanto
