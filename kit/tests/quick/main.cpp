// Runs the kit's view tests (tst_*.qml) with the kit installed in the test engine.

#include <QQmlEngine>
#include <QtPlugin>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

#include "kit/KitSetup.h"
#include "kit/tests/quick/QuickTestMain.h"

Q_IMPORT_QML_PLUGIN(Sorvanto_KitPlugin)

namespace {

class Setup : public QObject {
    Q_OBJECT

public slots:
    void applicationAvailable() { sorvanto::KitSetup::installApplication(); }
    void qmlEngineAvailable(QQmlEngine* engine) { sorvanto::KitSetup::installEngine(*engine); }
};

}  // namespace

int main(int argc, char** argv) {
    sorvanto::KitSetup::prepareGraphics();
    Setup setup;
    return sorvanto::quicktests::runQuickTests(argc, argv, "ui_kit_quick_tests", QUICK_TEST_SOURCE_DIR, &setup);
}

#include "main.moc"
