// Runs the kit's view tests (tst_*.qml) with the kit installed in the test engine.

#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QtPlugin>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

#include "kit/KitSetup.h"
#include "kit/tests/quick/QuickTestMain.h"

Q_IMPORT_QML_PLUGIN(Sorvanto_KitPlugin)

namespace {

// `kitSetup.applyPalette(window)`: a test gives its window the palette the application gives
// each of its windows, where stock controls and dialogs drawn in it are looked at.
class WindowSetup : public QObject {
    Q_OBJECT

public:
    Q_INVOKABLE void applyPalette(QObject* window) const {
        if (auto* quickWindow = qobject_cast<QQuickWindow*>(window)) sorvanto::KitSetup::applyPalette(*quickWindow);
    }
};

class Setup : public QObject {
    Q_OBJECT

public slots:
    void applicationAvailable() { sorvanto::KitSetup::installApplication(); }
    void qmlEngineAvailable(QQmlEngine* engine) {
        sorvanto::KitSetup::installEngine(*engine);
        engine->rootContext()->setContextProperty(QStringLiteral("kitSetup"), &windowSetup_);
    }

private:
    WindowSetup windowSetup_;
};

}  // namespace

int main(int argc, char** argv) {
    sorvanto::KitSetup::prepareGraphics();
    Setup setup;
    return sorvanto::quicktests::runQuickTests(argc, argv, "ui_kit_quick_tests", QUICK_TEST_SOURCE_DIR, &setup);
}

#include "main.moc"
