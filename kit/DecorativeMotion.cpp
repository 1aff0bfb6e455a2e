/*
 * Keeps two flags, software rendering and resting, and emits a change signal when either flips.
 * Input seen by an application-wide event filter clears resting and restarts a single-shot timer,
 * while a probe on each watched window's render thread posts its finding back to the application's
 * thread, where the flag is written.
 */
#include "kit/DecorativeMotion.h"

#include <QCoreApplication>
#include <QEvent>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

namespace sorvanto {

DecorativeMotion::DecorativeMotion(QObject* parent) : QObject(parent) {
    idle_.setSingleShot(true);
    idle_.setInterval(kRestAfterMilliseconds);
    connect(&idle_, &QTimer::timeout, this, &DecorativeMotion::idleTimeout);
    // Asked for by the environment: known before any window draws.
    const char* forced = std::getenv("LIBGL_ALWAYS_SOFTWARE");
    // Only the exact value "1" counts; "true" leaves the flag alone.
    if (forced && std::string_view(forced) == "1") software_ = true;
}

DecorativeMotion& DecorativeMotion::shared() {
    static auto* motion = new DecorativeMotion;
    return *motion;
}

bool DecorativeMotion::isSoftwareRenderer(std::string_view renderer) {
    std::string lower(renderer);
    // Taken as unsigned char because tolower is undefined for negative values.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char* name : {"llvmpipe", "softpipe", "swrast", "software rasterizer", "software renderer"}) {
        if (lower.find(name) != std::string::npos) return true;
    }
    return false;
}

void DecorativeMotion::setSoftwareRendering(bool on) {
    if (software_ == on) return;
    software_ = on;
    // The flag is already off here, so listeners woken by this call see the new value; if resting
    // was on, the signal fires twice.
    if (!on) setResting(false);
    emit changed();
}

void DecorativeMotion::setResting(bool on) {
    if (resting_ == on) return;
    resting_ = on;
    emit changed();
}

// On a running timer this starts the countdown again with the new length.
void DecorativeMotion::setRestAfter(int milliseconds) { idle_.setInterval(milliseconds); }

void DecorativeMotion::install() {
    if (auto* application = QCoreApplication::instance()) application->installEventFilter(this);
    noteInput();
}

void DecorativeMotion::noteInput() {
    setResting(false);
    // Starting a running timer restarts it, so the timeout needs one whole quiet interval.
    idle_.start();
}

void DecorativeMotion::watch(QQuickWindow* window) {
    if (!window) return;
    QPointer<DecorativeMotion> self(this);
    // On the render thread, with the window's context current.
    connect(
        window, &QQuickWindow::sceneGraphInitialized, window,
        [self, window] {
            bool software = false;
            if (auto* renderer = window->rendererInterface();
                renderer && renderer->graphicsApi() == QSGRendererInterface::Software) {
                software = true;
            } else if (QOpenGLContext* context = QOpenGLContext::currentContext()) {
                const auto* text = context->functions()->glGetString(GL_RENDERER);
                software = text && isSoftwareRenderer(reinterpret_cast<const char*>(text));
            }
            QMetaObject::invokeMethod(
                qApp,
                [self, software] {
                    // The old value is or-ed in, so a second window on hardware never clears what
                    // the first window or the environment set. The pointer is tested here because
                    // the object may have gone while the call was queued.
                    if (self) self->setSoftwareRendering(software || self->software_);
                },
                Qt::QueuedConnection);
        },
        Qt::DirectConnection);
}

bool DecorativeMotion::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseMove:
        case QEvent::MouseButtonPress:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::TouchBegin:
        case QEvent::WindowActivate:
        case QEvent::ApplicationStateChange:
            // Many objects see one pointer movement; restarting the timer once per event is enough.
            noteInput();
            break;
        default:
            break;
    }
    // The base class returns false, so watched events still reach their receivers.
    return QObject::eventFilter(watched, event);
}

}  // namespace sorvanto
