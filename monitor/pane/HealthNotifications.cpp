/*
 * Sends health issues to the desktop's notification client and routes the user's answers back to
 * the responder. Two maps carry the state: posted_ goes from notification id to a prepared answer,
 * and latest_ from issue id to the notification now showing it. deliver() fills both once the
 * client reports an id, the action handler reads posted_, and the closed handler clears both, so
 * they have to be changed together.
 */
#include "monitor/pane/HealthNotifications.h"

#include "monitor/HealthAlertLimits.h"
#include "platform/LocalizedText.h"
#include "platform/Localization.h"

namespace sorvanto {

namespace {

using monitor::HealthIssueKind;
using monitor::HealthSnoozes;

QString text(const std::string& utf8) { return QString::fromStdString(utf8); }

}  // namespace

HealthNotifications::HealthNotifications(DesktopNotifications& client, QObject* parent)
    : QObject(parent), client_(client) {
    connect(&client_, &DesktopNotifications::actionInvoked, this, [this](uint id, const QString& action) {
        const auto found = posted_.find(id);
        if (found == posted_.end()) return;  // another subsystem's notification
        // Only the action name is taken from the signal; issue and process come from what
        // deliver() stored. Working on a copy leaves the entry unchanged for further answers until
        // the notification is closed.
        Response response = found->second;
        response.action = action.toStdString();
        if (responder_) responder_(response);
    });
    connect(&client_, &DesktopNotifications::closed, this, [this](uint id) {
        const auto found = posted_.find(id);
        if (found == posted_.end()) return;
        if (found->second.issueID) {
            // The issue's link is dropped only if it still names this notification, so a close
            // cannot unlink a different one that has taken over the issue.
            const auto latest = latest_.find(*found->second.issueID);
            if (latest != latest_.end() && latest->second == id) latest_.erase(latest);
        }
        // Erased last, because the issue id above is read through this iterator.
        posted_.erase(found);
    });
}

QString HealthNotifications::category(HealthIssueKind kind) {
    return kind == HealthIssueKind::hungApp ? QStringLiteral("sorvanto.health.hungApp")
                                            : QStringLiteral("sorvanto.health");
}

QStringList HealthNotifications::actions(HealthIssueKind kind) {
    // One flat list of identifier, label, identifier, label: every addition must be a pair. That
    // makes 10 entries, or 12 with the force quit.
    QStringList list{QStringLiteral("default"), text(sorvanto::tr("Open Sorvanto"))};
    if (kind == HealthIssueKind::hungApp)
        list << QString::fromLatin1(monitor::HealthAlerts::kForceQuitAction) << text(sorvanto::tr("Force Quit\u2026"));
    for (auto duration : {HealthSnoozes::Duration::untilTomorrow, HealthSnoozes::Duration::threeDays,
                          HealthSnoozes::Duration::oneWeek, HealthSnoozes::Duration::forever}) {
        // The title is lowered to sit inside a sentence, as in "Snooze for 3 days", while the
        // forever title stands alone as "Don't Remind Me". Identifiers join prefix and raw value,
        // as in "snooze.threeDays".
        const QString title = text(HealthSnoozes::title(duration));
        list << QString::fromLatin1(monitor::HealthAlerts::kSnoozeActionPrefix) +
                    text(HealthSnoozes::rawValue(duration))
             << (duration == HealthSnoozes::Duration::forever
                     ? title
                     : text(localizedText("Snooze %@", {title.toLower().toStdString()})));
    }
    return list;
}

std::pair<std::string, std::string> HealthNotifications::forceQuitQuestion(const std::string& name) {
    return {localizedText("Force quit %@?", {name}), localizedText("Unsaved changes in %@ will be lost.", {name})};
}

void HealthNotifications::deliver(const monitor::HealthIssue& issue, std::function<void(bool)> done) {
    const std::string id = issue.id();
    DesktopNotifications::Notification notification;
    // Set only while an earlier notification of this issue is still remembered; once that was
    // closed, a new one is posted.
    if (const auto latest = latest_.find(id); latest != latest_.end()) notification.replacesID = latest->second;
    notification.summary = text(issue.title);
    notification.body = text(issue.body);
    notification.actions = actions(issue.kind);
    notification.hints.insert(QStringLiteral("category"), category(issue.kind));
    // Prepared now with an empty action, so the callback does not depend on the caller's `issue`
    // still existing.
    Response answer{{}, id, issue.processIdentifier, issue.bundleIdentifier, issue.processStartTime};
    client_.post(notification, [this, id, answer = std::move(answer), done = std::move(done)](uint given) {
        // An id of 0 means nothing was shown: both maps stay as they are, so an earlier
        // notification of the issue can still be answered.
        if (given != 0) {
            // The replaced notification is gone from the screen, and so are its answers.
            if (const auto latest = latest_.find(id); latest != latest_.end() && latest->second != given)
                posted_.erase(latest->second);
            // If the service hands back the replaced id, the erase above is skipped and these
            // lines overwrite the old answer in place.
            latest_[id] = given;
            posted_[given] = answer;
        }
        if (done) done(given != 0);
    });
}

}  // namespace sorvanto
