#pragma once
// Made-up running applications that need attention, for looking at the menu-bar panel's
// concerns row and its "apps" page (the application's --with-app-concerns option and the
// screenshots): a running-app monitor over a listing of three applications that exist nowhere,
// sampled by hand until they count as a hung application, a CPU-heavy one and a memory-heavy
// one. No quit reaches a process, and ignoring one writes to a preferences file of its own that
// goes with the object.

#include <QTemporaryDir>

#include <functional>
#include <memory>

#include "monitor/RunningAppsMonitor.h"
#include "platform/UserDefaults.h"
#include "platform/concurrency/Clock.h"
#include "platform/concurrency/MainExecutor.h"

namespace sorvanto {

class AppConcernsDemo {
public:
    AppConcernsDemo();
    ~AppConcernsDemo();
    AppConcernsDemo(const AppConcernsDemo&) = delete;
    AppConcernsDemo& operator=(const AppConcernsDemo&) = delete;

    monitor::RunningAppsMonitor& monitor() { return *monitor_; }

private:
    QTemporaryDir folder_;
    concurrency::ManualExecutor main_;
    concurrency::ManualClock clock_;
    std::unique_ptr<platform::UserDefaults> defaults_;
    std::function<void()> tick_;
    std::unique_ptr<monitor::RunningAppsMonitor> monitor_;
};

}  // namespace sorvanto
