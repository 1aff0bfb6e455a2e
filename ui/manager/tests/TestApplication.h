#pragma once
// The one GUI application object of the manager's test binary, made by whichever test needs it
// first (Qt allows one per process).

#include <QCoreApplication>
#include <QGuiApplication>

namespace sorvanto {

inline QGuiApplication& managerTestApplication() {
    if (auto* existing = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return *existing;
    static int argc = 1;
    static char name[] = "ui_manager_tests";
    static char* argv[] = {name, nullptr};
    return *new QGuiApplication(argc, argv);
}

}  // namespace sorvanto
