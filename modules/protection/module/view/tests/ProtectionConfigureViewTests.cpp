// The Protection intro's configuration popover: the three scan switches on a fresh
// installation, a switch writing its setting at once, the depth text following "scanDepth", and
// the real-time switches below.

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>

#include <gtest/gtest.h>

#include "modules/protection/module/ProtectionModule.h"
#include "platform/UserHome.h"
#include "modules/protection/realtime/ProtectionMonitor.h"
#include "platform/UserDefaults.h"
#include "tests/support/FakeMac.h"

// Each macro refers to a statically linked QML plugin, so the linker keeps it and the import in
// show() can find its types. They have to stand outside any namespace.
Q_IMPORT_QML_PLUGIN(Sorvanto_ProtectionModulePlugin)
Q_IMPORT_QML_PLUGIN(Sorvanto_ProtectionPanePlugin)
Q_IMPORT_QML_PLUGIN(Sorvanto_KitPlugin)

namespace sorvanto {
namespace {

// Made on the first call and never deleted, so its destructor does not run among the other statics
// at exit. QGuiApplication keeps references to argc and argv, which is why those are static too.
QGuiApplication& application() {
    static int argc = 1;
    static char name[] = "protection_module_view_tests";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* made = new QGuiApplication(argc, argv);
    return *made;
}

class ConfigureView : public ::testing::Test {
protected:
    // The application has to exist before the QML engine is made. Setting runningUnderTests makes
    // ProtectionMonitorService::launch() return without starting the monitor.
    void SetUp() override {
        platform::setCurrentUserHome(mac.home());
        ProtectionMonitor::runningUnderTests() = true;
        clear();
        application();
        engine = std::make_unique<QQmlEngine>();
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    }
    void TearDown() override { clear(); }
    // Runs before and after each test, so that one starts with the four scan keys unset and leaves
    // none behind. The two real-time keys are not removed.
    static void clear() {
        for (const char* key : {ProtectionScanOptions::kMalwareKey, ProtectionScanOptions::kPrivacyKey,
                                ProtectionScanOptions::kPermissionsKey, ProtectionScanOptions::kDepthKey}) {
            platform::UserDefaults::standard().remove(key);
        }
    }
    // Returns null when the QML does not load, with the errors recorded by the expectation;
    // callers then stop with ASSERT_TRUE. The view has to be destroyed before the engine, which
    // holds here because views are locals of the test body.
    std::unique_ptr<QObject> show() {
        QQmlComponent component(engine.get());
        component.setData("import QtQuick\nimport Sorvanto.ProtectionModule\nProtectionConfigureView {}",
                          QUrl::fromLocalFile(QStringLiteral("/view.qml")));
        std::unique_ptr<QObject> view(component.create());
        EXPECT_TRUE(view) << component.errorString().toStdString();
        return view;
    }
    static bool checked(QObject* view, const char* name) {
        return view->findChild<QQuickItem*>(name)->property("checked").toBool();
    }
    static std::string description(QObject* view) {
        return view->findChild<QQuickItem*>("depthDescription")->property("text").toString().toStdString();
    }

    testsupport::FakeMac mac;
    std::unique_ptr<QQmlEngine> engine;
};

TEST_F(ConfigureView, SwitchesWriteTheirSettingsAndTheTextFollowsTheDepth) {
    {
        auto view = show();
        ASSERT_TRUE(view);
        EXPECT_EQ(view->property("width").toInt(), 300);
        for (const char* name : {"malwareSwitch", "privacySwitch", "permissionsSwitch"})
            EXPECT_TRUE(checked(view.get(), name));
        EXPECT_TRUE(description(view.get()).starts_with("Balanced malware scan:"));
        // The real-time switches sit below.
        EXPECT_NE(view->findChild<QQuickItem*>("watchSwitch"), nullptr);

        auto* malware = view->findChild<QQuickItem*>("malwareSwitch");
        malware->setProperty("checked", false);
        // Setting the property from code is not a user's toggle, so the signal is invoked by name
        // to run the handler that stores the value.
        QMetaObject::invokeMethod(malware, "toggled");
        EXPECT_EQ(platform::UserDefaults::standard().boolValue(ProtectionScanOptions::kMalwareKey), false);
    }
    // Written straight to the defaults, which emits no changed signal, so a new view is made to
    // read the depth.
    platform::UserDefaults::standard().setString(ProtectionScanOptions::kDepthKey, "quick");
    auto view = show();
    ASSERT_TRUE(view);
    EXPECT_FALSE(checked(view.get(), "malwareSwitch"));
    EXPECT_TRUE(description(view.get()).starts_with("Quick malware scan:"));
    // This depth is expected to give the same balanced text as an unset one.
    platform::UserDefaults::standard().setString(ProtectionScanOptions::kDepthKey, "thorough");
    EXPECT_TRUE(description(show().get()).starts_with("Balanced malware scan:"));
}

}  // namespace
}  // namespace sorvanto
