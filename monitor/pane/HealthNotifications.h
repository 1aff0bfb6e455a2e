#pragma once
// The health alerts shown through the desktop's notification service: one notification per
// issue, each with its snooze actions (and, for a hung application, "Force Quit…" first), a
// newer one taking the place of an older one of the same issue. What an answer needs (the
// issue, and for a hung application its process, bundle identifier and start time) stays here
// by notification id; an answer is heard only for an id this object was given, from the
// service's current owner, and goes to the responder.
//
// Lives on the GUI thread.

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <string>

#include "monitor/HealthAlerts.h"
#include "monitor/HealthRules.h"
#include "permissions/DesktopNotifications.h"

namespace sorvanto {

class HealthNotifications : public QObject {
    Q_OBJECT

public:
    using Response = monitor::HealthAlerts::Response;

    explicit HealthNotifications(DesktopNotifications& client, QObject* parent = nullptr);

    // Where the answers go (the health alerts' handle).
    void setResponder(std::function<void(const Response&)> responder) { responder_ = std::move(responder); }

    // Shows the issue; `done` hears once whether it was delivered.
    void deliver(const monitor::HealthIssue& issue, std::function<void(bool delivered)> done);

    // "sorvanto.health.hungApp" for hung applications, else "sorvanto.health".
    static QString category(monitor::HealthIssueKind kind);
    // Identifier and label pairs: a click ("default"), then "forceQuit" for hung applications,
    // then the four offered snoozes.
    static QStringList actions(monitor::HealthIssueKind kind);
    // The force-quit question about the named application: the message and the detail.
    static std::pair<std::string, std::string> forceQuitQuestion(const std::string& name);

    std::size_t remembered() const { return posted_.size(); }

private:
    DesktopNotifications& client_;
    std::function<void(const Response&)> responder_;
    // Our notifications still shown, and what an answer to each needs.
    std::map<uint, Response> posted_;
    // The latest notification of each issue, which a newer one replaces.
    std::map<std::string, uint> latest_;
};

}  // namespace sorvanto
