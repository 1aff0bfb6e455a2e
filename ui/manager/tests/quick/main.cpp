// Runs the manager's view tests (tst_*.qml). Each test opens a manager on a demo result through
// `demo.open(module, category)`, which returns a fresh controller in its manager phase whose
// state lives in a temporary folder.

#include <QDir>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QtPlugin>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

#include <memory>
#include <vector>

#include "ui/flow/FlowArtwork.h"
#include "ui/flow/FlowScreen.h"
#include "ui/flow/ResultHighlights.h"
#include "kit/KitSetup.h"
#include "kit/tests/quick/QuickTestMain.h"
#include "ui/manager/ManagerSession.h"
#include "ui/manager/host/DemoResults.h"

Q_IMPORT_QML_PLUGIN(Sorvanto_KitPlugin)
Q_IMPORT_QML_PLUGIN(Sorvanto_FlowPlugin)
Q_IMPORT_QML_PLUGIN(Sorvanto_ManagerPlugin)

namespace {

using namespace sorvanto;

class Demo : public QObject {
    Q_OBJECT

public:
    // A controller of `module` ("clutter", "applications", "cleanup") in its manager phase on
    // `category` (empty: the first).
    Q_INVOKABLE QObject* open(const QString& module, const QString& category) {
        auto folder = std::make_unique<QTemporaryDir>();
        const std::string home = folder->filePath(QStringLiteral("home")).toStdString();
        const Date now = std::chrono::system_clock::now();
        ModuleKind kind = ModuleKind::clutter;
        std::vector<CleanCategory> categories;
        if (module == QLatin1String("applications")) {
            kind = ModuleKind::applications;
            categories = DemoResults::applications(home, now);
        } else if (module == QLatin1String("cleanup")) {
            kind = ModuleKind::cleanup;
            categories = DemoResults::cleanup(home);
        } else {
            categories = DemoResults::clutter(home, now);
        }
        auto demo = std::make_unique<DemoResults::Controller>(kind, std::move(categories),
                                                              folder->filePath(QStringLiteral("state")).toStdString());
        demo->controller().openManager(category.isEmpty() ? std::nullopt
                                                          : std::optional<std::string>(category.toStdString()));
        return keep(std::move(demo), std::move(folder));
    }
    // A Clutter controller in its results phase whose result fills three tiles: the demo's
    // duplicates and large files, and their large files again as Downloads.
    Q_INVOKABLE QObject* openClutterResults() {
        auto folder = std::make_unique<QTemporaryDir>();
        auto categories = DemoResults::clutter(folder->filePath(QStringLiteral("home")).toStdString(),
                                               std::chrono::system_clock::now());
        CleanCategory downloads = categories.back();
        downloads.id = "downloads";
        downloads.title = "Downloads";
        for (auto& group : downloads.groups) {
            for (auto& item : group.items) item.id = "download-" + item.id;
        }
        categories.push_back(std::move(downloads));
        auto demo = std::make_unique<DemoResults::Controller>(ModuleKind::clutter, std::move(categories),
                                                              folder->filePath(QStringLiteral("state")).toStdString());
        return keep(std::move(demo), std::move(folder));
    }
    // Runs what the controllers handed back to the GUI thread.
    Q_INVOKABLE void pump() {
        for (auto& demo : demos_) demo->pump();
    }

private:
    QObject* keep(std::unique_ptr<DemoResults::Controller> demo, std::unique_ptr<QTemporaryDir> folder) {
        demo->pump();
        QObject* controller = &demo->controller();
        // Owned here: an object returned to QML without a parent would otherwise be the engine's.
        QQmlEngine::setObjectOwnership(controller, QQmlEngine::CppOwnership);
        demos_.push_back(std::move(demo));
        folders_.push_back(std::move(folder));
        return controller;
    }

    std::vector<std::unique_ptr<QTemporaryDir>> folders_;
    std::vector<std::unique_ptr<DemoResults::Controller>> demos_;
};

class Setup : public QObject {
    Q_OBJECT

public slots:
    void applicationAvailable() {
        KitSetup::installApplication();
        FlowArtwork::install();
        // The results screen's tiles, as the application chooses them.
        FlowScreen::setHighlightBuilder([](const ModuleController& controller, const ScanResult& result) {
            return ResultHighlights::make(controller, result);
        });
    }
    void qmlEngineAvailable(QQmlEngine* engine) {
        KitSetup::installEngine(*engine);
        ManagerSession::installEngine(*engine);
        engine->rootContext()->setContextProperty(QStringLiteral("demo"), &demo_);
    }

private:
    Demo demo_;
};

}  // namespace

int main(int argc, char** argv) {
    KitSetup::prepareGraphics();
    Setup setup;
    return quicktests::runQuickTests(argc, argv, "ui_manager_quick_tests", QUICK_TEST_SOURCE_DIR, &setup);
}

#include "main.moc"
