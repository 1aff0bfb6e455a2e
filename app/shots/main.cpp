// Renders the main window in the states of a module's flow, for looking at them: the intro, the
// intro's scan configuration popover where it has one (<module>-configure, then closed by Escape:
// <module>-configure-closed), the intro with the Full Disk Access banner,
// a run confirmation over it, the scanning screen after its entry fade, the results, the working screen, the complete
// screen and its clean log sheet. It is the application itself, started as the application starts, on the Mac-shaped
// tree given, and driven through its own objects:
//   SorvantoFlowShots --system-root DIR --home DIR --output DIR [--module cleanup] [--intro-only]
// Each picture is saved as <output>/<module>-<state>.png. Run it on a virtual display
// (scripts/flow-screenshots builds a demo tree and does so). --manager CATEGORY,... adds the
// results manager on those categories, --expand ITEM-ID-END the manager with that row opened,
// --select-category CATEGORY selects a category before the run.

#include <QApplication>
#include <QCommandLineParser>
#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMetaObject>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <memory>

#include "app/SorvantoApp.h"
#include "platform/UserHome.h"
#include "orchestration/OrchestrationServices.h"
#include "permissions/PermissionCenter.h"
#include "permissions/Permissions.h"
#include "platform/SystemPaths.h"
#include "platform/UserDefaults.h"
#include "orchestration/RunConfirmationPolicy.h"
#include "platform/concurrency/OnceResult.h"
#include "ui/flow/RunConfirmationAlert.h"
#include "ui/flow/SpaceMapScreen.h"
#include "kit/KitSetup.h"

Q_IMPORT_QML_PLUGIN(Sorvanto_KitPlugin)
Q_IMPORT_QML_PLUGIN(Sorvanto_AppPlugin)
Q_IMPORT_QML_PLUGIN(Sorvanto_FlowPlugin)
Q_IMPORT_QML_PLUGIN(Sorvanto_ProtectionModulePlugin)
Q_IMPORT_QML_PLUGIN(Sorvanto_ProtectionPanePlugin)
#ifdef SORVANTO_SHOTS_SHEETS
Q_IMPORT_QML_PLUGIN(Sorvanto_SheetsPlugin)
#endif
#ifdef SORVANTO_SHOTS_MANAGER
#include "ui/manager/ManagerSession.h"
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

// Every visible item whose object name begins with `prefix`.
void findItems(QQuickItem* item, const QString& prefix, std::vector<QQuickItem*>& found) {
    if (!item->isVisible()) return;
    if (item->objectName().startsWith(prefix)) found.push_back(item);
    for (QQuickItem* child : item->childItems()) findItems(child, prefix, found);
}

// Whether no picture of a file is still loading under `item` (FileThumbnail's images are named
// "picture"; hidden ones count too, as some are drawn through a mask), so that a picture of the
// manager shows thumbnails rather than their placeholders.
bool picturesSettled(QQuickItem* item) {
    if (item->objectName() == QLatin1String("picture") && item->property("status").toInt() == 2) return false;
    const auto children = item->childItems();
    return std::all_of(children.begin(), children.end(), [](QQuickItem* child) { return picturesSettled(child); });
}

// One step of opening the manager's row of `itemID` and then its kind groups, as clicks on
// their chevrons would; true once all of it is open. The rows are built lazily, so it is called
// again until then.
bool expandStep(QQuickWindow* window, const QString& itemID, std::set<QString>& opened) {
    QQuickItem* list = findItem(window, "itemList");
    if (!list) return false;
    const int count = list->property("count").toInt();
    QQuickItem* row = nullptr;
    for (int i = 0; i < count && !row; ++i) {
        QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, i), Q_ARG(int, 3));  // Contain
        QQuickItem* candidate = nullptr;
        QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, candidate), Q_ARG(int, i));
        if (candidate && candidate->property("itemID").toString() == itemID) {
            QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, i), Q_ARG(int, 1));  // Beginning
            row = candidate;
        }
    }
    if (!row) return false;
    if (!row->property("expanded").toBool()) {
        QMetaObject::invokeMethod(row, "expansionToggled");
        return false;
    }
    std::vector<QQuickItem*> groups;
    findItems(row, QStringLiteral("resource-group:"), groups);
    bool all = !groups.empty();
    for (QQuickItem* group : groups) {
        const QString kind = group->property("kind").toString();
        if (!group->property("expanded").toBool()) {
            all = false;
            if (opened.insert(kind).second) {
                if (auto* view = group->property("view").value<QObject*>())
                    QMetaObject::invokeMethod(view, "toggleExpanded", Q_ARG(QString, kind));
            }
        }
    }
    return all;
}

}  // namespace

int main(int argc, char** argv) {
    // The windows ask for multisampling themselves, as in the application (SorvantoApp).
    KitSetup::prepareGraphics(/*multisampleEveryWindow=*/false);
    QApplication application(argc, argv);
    // Named as the application names itself (its caches lie in its own folder).
    QApplication::setApplicationName(QStringLiteral("sorvanto"));
    QApplication::setApplicationDisplayName(QStringLiteral("Sorvanto"));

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
    const QCommandLineOption managerOption(
        QStringLiteral("manager"), QStringLiteral("After the results, take the manager on each of these categories."),
        QStringLiteral("CATEGORY,..."));
    const QCommandLineOption selectOption(
        QStringLiteral("select-category"),
        QStringLiteral("Before the run, select every item of this category (for modules that select nothing)."),
        QStringLiteral("CATEGORY"));
    const QCommandLineOption expandOption(
        QStringLiteral("expand"),
        QStringLiteral("After the manager pictures, open in the manager the row of the item whose id ends with this "
                       "text and take it (manager-expanded)."),
        QStringLiteral("ITEM-ID-END"));
    const QCommandLineOption remainingOption(
        QStringLiteral("review-remaining"),
        QStringLiteral("After the log, take Review Remaining Items (remaining-manager) and Done (remaining-results)."));
    for (const auto& option : {systemRoot, home, output, moduleOption, introOnly, managerOption, selectOption,
                               expandOption, remainingOption})
        options.addOption(option);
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
    platform::setCurrentUserHome(options.value(home).toLocal8Bit().toStdString());
    const QString out = options.value(output);
    QDir().mkpath(out);
    const QString prefix = out + QLatin1Char('/') + options.value(moduleOption) + QLatin1Char('-');

    // The permission setup is done: the pictures show the module's own screens.
    platform::UserDefaults::standard().setBool(PermissionCenter::kSetupCompletedKey, true);

    KitSetup::installApplication();
    QQmlApplicationEngine engine;
    KitSetup::installEngine(engine);
#ifdef SORVANTO_SHOTS_MANAGER
    // The manager's pictures of image files come through its thumbnail provider, as in the app.
    ManagerSession::installEngine(engine);
#endif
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
        // The Space Map scans the demo's home rather than this machine's whole disk.
        if (*module == ModuleKind::spaceMap) app.appState().setSpaceMapTarget(options.value(home).toStdString());
        app.appState().select(*module);
        return true;
    });
    script.add(1500, [&] { return save("intro"); });
    // The Protection intro's "Configure Scan" popover opened, as a click would, then closed.
    if (*module == ModuleKind::protection) {
        script.add(0, [&] {
            QQuickItem* button = findItem(window, "configureScan");
            if (!button) return false;
            // The window in front, as after the click that opens the popover: keys reach it.
            window->requestActivate();
            button->setProperty("showing", true);
            return true;
        });
        script.add(900, [&] { return save("configure"); });
        // Escape, as the keyboard sends it to the window, closes it (<module>-configure-closed).
        script.add(0, [&] {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
            QCoreApplication::sendEvent(window, &press);
            QCoreApplication::sendEvent(window, &release);
            return true;
        });
        script.add(900, [&] { return save("configure-closed"); });
        script.add(0, [&] {
            if (QQuickItem* button = findItem(window, "configureScan")) button->setProperty("showing", false);
            return true;
        });
    }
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
    // The results manager on the categories asked for, as "manager-<category>".
    for (const QString& category :
         options.values(managerOption).join(QLatin1Char(',')).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        script.add(0, [&, category] {
            controller().openManager(category.toStdString());
            return true;
        });
        script.add(1500, [] { return true; });
        script.waitFor([&] { return picturesSettled(window->contentItem()); }, "the manager's pictures", 20000);
        script.add(300, [&, category] {
            const std::string name = "manager-" + category.toStdString();
            return save(name.c_str());
        });
    }
    // The row of one item opened to its files, in the manager on the item's category.
    std::set<QString> openedGroups;
    if (options.isSet(expandOption)) {
        const std::string end = options.value(expandOption).toStdString();
        auto itemID = std::make_shared<QString>();
        script.add(0, [&, end, itemID] {
            if (!controller().result()) return false;
            for (const auto& category : controller().result()->categories) {
                for (const auto& item : category.allItems()) {
                    if (item.id.size() < end.size() ||
                        item.id.compare(item.id.size() - end.size(), end.size(), end) != 0)
                        continue;
                    *itemID = QString::fromStdString(item.id);
                    // The pointer of a fresh virtual display sits over some row and would show
                    // its hover background: it goes to the screen's corner.
                    if (QScreen* screen = window->screen()) QCursor::setPos(screen, screen->geometry().bottomRight());
                    controller().openManager(category.id);
                    return true;
                }
            }
            (void)std::fprintf(stderr, "flow shots: no item ending with %s\n", end.c_str());
            return false;
        });
        script.waitFor([&, itemID] { return expandStep(window, *itemID, openedGroups); }, "the opened row", 20000);
        script.add(900, [&] { return save("manager-expanded"); });
    }
    if (options.isSet(managerOption) || options.isSet(expandOption)) {
        script.add(0, [&] {
            controller().closeManager();
            return true;
        });
    }
    if (*module == ModuleKind::spaceMap) {
        // The map of the largest folder, with two of its items ticked and a third under the pointer.
        const auto spaceMap = [window]() -> SpaceMapScreen* {
            QQuickItem* results = findItem(window, "spaceMapResults");
            return results ? qobject_cast<SpaceMapScreen*>(results->property("model").value<QObject*>()) : nullptr;
        };
        script.add(0, [&, spaceMap] {
            auto* screen = spaceMap();
            if (!screen || screen->rows().isEmpty()) return false;
            screen->open(screen->rows().front().toMap().value(QStringLiteral("path")).toString());
            return true;
        });
        script.add(1200, [&] { return save("folder"); });
        script.add(0, [&, spaceMap] {
            auto* screen = spaceMap();
            if (!screen) return false;
            const auto rows = screen->rows();
            for (int i = 0; i < std::min<int>(2, rows.size()); ++i) {
                screen->toggle(rows[i].toMap().value(QStringLiteral("path")).toString());
            }
            if (rows.size() > 2) screen->setHovered(rows[2].toMap().value(QStringLiteral("path")).toString());
            return true;
        });
        script.add(600, [&] { return save("ticked"); });
    }
    script.add(0, [&] {
        if (options.isSet(selectOption) && controller().result()) {
            std::vector<std::string> ids;
            for (const auto& category : controller().result()->categories) {
                if (category.id != options.value(selectOption).toStdString()) continue;
                for (const auto& item : category.allItems()) ids.push_back(item.id);
            }
            controller().setSelected(ids, true);
        }
        if (controller().selection().empty()) {
            // A module that selects nothing after its scan has no run to show: the pictures end
            // at the results (and the manager, when asked for).
            std::fprintf(stderr, "flow shots: nothing is selected, so no run is shown\n");
            QCoreApplication::exit(0);
            return true;
        }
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
    if (options.isSet(remainingOption)) {
        // What the run left: the manager on it, then its results again, as Done leaves them.
        script.add(0, [&] {
            if (QQuickItem* close = findItem(window, "cleanLogClose")) QMetaObject::invokeMethod(close, "clicked");
            controller().reviewRemaining();
            return true;
        });
        script.add(1200, [&] { return save("remaining-manager"); });
        script.add(0, [&] {
            if (controller().phase() == Phase::manager) controller().closeManager();
            return true;
        });
        script.add(1200, [&] { return save("remaining-results"); });
    }
    script.start();
    const int status = application.exec();
    gate->set(true);
    return status;
}
