#pragma once
// The texts of the running applications that need attention, as the menu-bar panel shows them:
// the one-line headline over all of them, the reason line of one, and the few fixed sentences
// of the list. Times are passed in, so a reason line reads the same for the same `now`.

#include <string>
#include <vector>

#include "monitor/RunningAppsMonitor.h"
#include "platform/Dates.h"

namespace sorvanto::monitor::AppConcernText {

using Concern = RunningAppsMonitor::Concern;

// "Mail is not responding", "Mail uses a lot of CPU", "3 apps need attention, 1 not
// responding", ...; empty for no concerns.
std::string headline(const std::vector<Concern>& concerns);

// Up to three parts joined by " · ": how long it has not responded, its CPU share over the last
// minute, its memory. Empty when none of them is known.
std::string reason(const Concern& concern, Date now);

// The summary row's second line: the one concern's reason, else a prompt to review them.
std::string summaryDetail(const std::vector<Concern>& concerns, Date now);

// The list's text when nothing needs attention.
std::string allClear(bool canDetectHungApps);

// The question of the inline force-quit confirmation.
std::string forceQuitQuestion(const std::string& name);

}  // namespace sorvanto::monitor::AppConcernText
