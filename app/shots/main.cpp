// Renders the main window in the states of a module's flow, for looking at them: the intro, the
// intro with the Full Disk Access banner, a run confirmation over it, the scanning screen after
// its entry fade, the results, the working screen, the complete screen and its clean log sheet. It is the application
// itself, started as the application starts, on the Mac-shaped tree given, and driven through its own objects:
//   SorvantoFlowShots --system-root DIR --home DIR --output DIR [--module cleanup] [--intro-only]
//                     [--manager CATEGORY]...
// Each picture is saved as <output>/<module>-<state>.png. With --manager the results manager is
// opened on each category named after the results, saved as <module>-manager-<category>.png,
// and the flow ends there. Run it on a virtual display
// (scripts/flow-screenshots builds a demo tree and does so).

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

#include "app/SorvantoApp.h"
#include "orchestration/OrchestrationServices.h"
#include "permissions/PermissionCenter.h"
#include "permissions/Permissions.h"
#include "platform/SystemPaths.h"
#include "platform/UserDefaults.h"
#include "orchestration/RunConfirmationPolicy.h"
#include "platform/concurrency/OnceResult.h"
#include "ui/flow/RunConfirmationAlert.h"
#include "ui/kit/KitSetup.h"

Q_IMPORT_QML_PLUGIN(Sorvanto_KitPlugin)
Q_IMPORT_QML_PLUGIN(Sorvanto_AppPlugin)
Q_IMPORT_QML_PLUGIN(Sorvanto_FlowPlugin)
#ifdef SORVANTO_SHOTS_SHEETS
Q_IMPORT_QML_PLUGIN(Sorvanto_SheetsPlugin)
#endif
#ifdef SORVANTO_SHOTS_MANAGER
Q_IMPORT_QML_PLUGIN(Sorvanto_ManagerPlugin)
#endif

namespace {

using namespace sorvanto;

// Runs the steps one after another on the GUI thread, each after its delay.
class Script : public QObject {
public:
    struct Step {
        int delay;
        std::function<bool()> run;  // false stops the script with a failure
    };

    void add(int delay, std::function<bool()> run) { steps_.push_back({delay, std::move(run)}); }

    // Adds a step that waits (polling) until `done` holds, failing after `limit` milliseconds.
    void waitFor(std::function<bool()> done, const char* what, int limit = 60000) {
        auto timer = std::make_shared<QElapsedTimer>();
        add(0, [this, done, what, limit, timer] {
            if (!timer->isValid()) timer->start();
            if (done()) return true;
            if (timer->elapsed() > limit) {
                std::fprintf(stderr, "flow shots: gave up waiting for %s\n", what);
                return false;
            }
            repeat_ = true;
            return true;
        });
    }

    void start() {
        QTimer::singleShot(0, this, [this] { next(); });
    }

private:
    void next() {
        if (index_ >= steps_.size()) {
            QCoreApplication::exit(0);
            return;
        }
        const auto& step = steps_[index_];
        QTimer::singleShot(repeat_ ? 50 : step.delay, this, [this] {
            repeat_ = false;
            if (!steps_[index_].run()) {
                QCoreApplication::exit(1);
                return;
            }
            if (!repeat_) ++index_;
            next();
        });
    }

    std::vector<Step> steps_;
    std::size_t index_ = 0;
    bool repeat_ = false;
};

// The first visible item of that object name in the item tree (items made by loaders are
// children of their loaders' items, not of their QObject parents).
QQuickItem* findItem(QQuickItem* item, const QString& name) {
    if (item->objectName() == name && item->isVisible()) return item;
    for (QQuickItem* child : item->childItems()) {
        if (QQuickItem* found = findItem(child, name)) return found;
    }
    return nullptr;
}

QQuickItem* findItem(QQuickWindow* window, const char* name) {
    return findItem(window->contentItem(), QString::fromLatin1(name));
}

}  // namespace

int main(int argc, char** argv) {
    KitSetup::prepareGraphics();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Sorvanto"));

    QCommandLineParser options;
    options.addHelpOption();
    const QCommandLineOption systemRoot(QStringLiteral("system-root"), QStringLiteral("The Mac-shaped system tree."),
                                        QStringLiteral("DIR"));
    const QCommandLineOption home(QStringLiteral("home"), QStringLiteral("The home folder."), QStringLiteral("DIR"));
    const QCommandLineOption output(QStringLiteral("output"), QStringLiteral("Where the pictures go."),
                                    QStringLiteral("DIR"));
    const QCommandLineOption moduleOption(QStringLiteral("module"), QStringLiteral("The module (cleanup)."),
                                          QStringLiteral("MODULE"), QStringLiteral("cleanup"));
    const QCommandLineOption introOnly(QStringLiteral("intro-only"), QStringLiteral("Take the intro screen only."));
    const QCommandLineOption managerOption(QStringLiteral("manager"),
                                           QStringLiteral("Open the results manager on CATEGORY after the results."),
                                           QStringLiteral("CATEGORY"));
    for (const auto& option : {systemRoot, home, output, moduleOption, introOnly, managerOption}) {
        options.addOption(option);
    }
    options.process(application);
    if (!options.isSet(home) || !options.isSet(output)) {
        std::fprintf(stderr, "flow shots: --home and --output are needed\n");
        return 2;
    }
    const auto module = moduleKindFromRaw(options.value(moduleOption).toStdString());
    if (!module || !hasScanFlow(*module)) {
        std::fprintf(stderr, "flow shots: no module with a scan flow named %s\n",
                     qPrintable(options.value(moduleOption)));
        return 2;
    }
    if (options.isSet(systemRoot)) platform::SystemPaths::setCurrent({options.value(systemRoot).toStdString()});
    ::setenv("HOME", options.value(home).toLocal8Bit().constData(), 1);
    const QString out = options.value(output);
    QDir().mkpath(out);
    const QString prefix = out + QLatin1Char('/') + options.value(moduleOption) + QLatin1Char('-');

    // The permission setup is done: the pictures show the module's own screens.
    platform::UserDefaults::standard().setBool(PermissionCenter::kSetupCompletedKey, true);

    KitSetup::installApplication();
    QQmlApplicationEngine engine;
    KitSetup::installEngine(engine);
    SorvantoApp app(engine);
    if (!app.start()) return 1;
    QQuickWindow* window = app.mainWindow();

    // The run waits at its start until the working screen has been taken, so that a fast run
    // shows that screen at all. Controllers take the services installed when they are made.
    auto gate = std::make_shared<concurrency::OnceResult<bool>>();
    {
        auto services = OrchestrationServices::installed();
        auto perform = services.perform;
        services.perform = [perform, gate](const std::vector<CleanItem>& items, const PerformOptions& runOptions,
                                           const ModuleDefinition::CustomAction& custom,
                                           const ProgressCallback& progress) {
            gate->wait();
            return perform(items, runOptions, custom, progress);
        };
        OrchestrationServices::install(services);
    }

    auto save = [window, prefix](const char* state) {
        const QString file = prefix + QString::fromLatin1(state) + QStringLiteral(".png");
        const bool saved = window->grabWindow().save(file);
        std::fprintf(saved ? stdout : stderr, "%s %s\n", saved ? "saved" : "could not save", qPrintable(file));
        return saved;
    };
    auto controller = [&app, module]() -> ModuleController& { return app.appState().controller(*module); };
    using Phase = ModuleController::Phase;

    Script script;
    script.add(300, [&] {
        app.appState().select(*module);
        return true;
    });
    script.add(1500, [&] { return save("intro"); });
    if (options.isSet(introOnly)) {
        script.start();
        return application.exec();
    }
    // Full Disk Access missing: the banner fades in over the intro.
    script.add(0, [&] {
        auto runtime = Permissions::runtime();
        runtime.privacyControls = true;
        runtime.open = [](const std::string&) { return EPERM; };
        Permissions::setRuntime(runtime);
        PermissionCenter::shared().refreshFullDiskAccess();
        return true;
    });
    script.add(900, [&] { return save("banner"); });
    // The question asked before removing items of a cloud-synced folder, as a run would ask it.
    script.add(0, [&] {
        CleanItem item;
        item.id = "shots:cloud";
        item.name = "Holiday photos";
        item.tags = {"cloud-synced", "drive:iCloud Drive"};
        const auto questions = RunConfirmationPolicy::confirmations({item}, std::nullopt);
        if (questions.empty()) return false;
        RunConfirmationAlert::shared().present(questions.front(), [](bool) {});
        return true;
    });
    script.add(600, [&] { return save("alert"); });
    script.add(0, [&] {
        RunConfirmationAlert::shared().answer(false, false);
        return true;
    });
    script.add(0, [&] {
        auto runtime = Permissions::runtime();
        runtime.privacyControls = false;
        Permissions::setRuntime(runtime);
        PermissionCenter::shared().refreshFullDiskAccess();
        controller().startScan();
        return true;
    });
    script.add(700, [&] { return save("scanning"); });
    script.waitFor([&] { return controller().phase() == Phase::results; }, "the results");
    script.add(800, [&] { return save("results"); });
    const QStringList managerCategories = options.values(managerOption);
    if (!managerCategories.isEmpty()) {
        for (const QString& category : managerCategories) {
            script.add(0, [&, category] {
                controller().openManager(category.toStdString());
                return true;
            });
            script.waitFor([&] { return controller().phase() == Phase::manager; }, "the results manager");
            script.add(4000, [&, category] {
                const QByteArray state = (QStringLiteral("manager-") + category).toUtf8();
                return save(state.constData());
            });
            script.add(0, [&] {
                controller().closeManager();
                return true;
            });
            script.waitFor([&] { return controller().phase() == Phase::results; }, "the results");
        }
        script.start();
        const int status = application.exec();
        gate->set(true);
        return status;
    }
    script.add(0, [&] {
        controller().run();
        return true;
    });
    script.waitFor([&] { return controller().phase() == Phase::working; }, "the working screen");
    script.add(800, [&] { return save("working"); });
    script.add(0, [&] {
        gate->set(true);
        return true;
    });
    script.waitFor([&] { return controller().phase() == Phase::complete; }, "the complete screen");
    script.add(1200, [&] { return save("complete"); });
    script.add(0, [&] {
        QQuickItem* button = findItem(window, "viewLog");
        if (!button) {
            std::fprintf(stderr, "flow shots: no View Log button\n");
            return false;
        }
        return QMetaObject::invokeMethod(button, "clicked");
    });
    script.add(600, [&] { return save("log"); });
    script.start();
    const int status = application.exec();
    gate->set(true);
    return status;
}
