#pragma once
// Turns the windows the QML engine creates into the application's own: the main window is
// frameless (the window draws its own close and minimise buttons and is moved by dragging its
// background), fixed at 1200 x 720 with its top-left corner kept where it opened, and cannot be
// resized or made full screen; the Settings window is drawn dark in the panel surface colour.
//
// QML reaches it as the WindowChrome singleton: `WindowChrome.configureMainWindow(window)`.

#include <QColor>
#include <QObject>
#include <QWindow>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace sorvanto {

class WindowChrome : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(WindowChrome)
    QML_SINGLETON

public:
    using QObject::QObject;

    // Idempotent: configuring a configured window changes nothing.
    Q_INVOKABLE static void configureMainWindow(QWindow* window);
    Q_INVOKABLE static void configureSettingsWindow(QWindow* window);

    // The corner radius the window system gives its windows, when it tells one and it lies
    // from 4 to 40; otherwise -1 and the window keeps its own default. This platform's window
    // systems tell none.
    Q_INVOKABLE static double cornerRadius(QWindow* window);
    static std::optional<double> systemCornerRadius(const QWindow& window);
};

}  // namespace sorvanto
