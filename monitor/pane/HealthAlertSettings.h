#pragma once
// The health alerts' settings: the master switch, the conditions watched with their two size
// thresholds, and the count of snoozed alerts with the way to end them all. Every control reads
// and writes its user-defaults key at once; the checks read the same keys at each tick.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/Dates.h"
#include "platform/UserDefaults.h"

namespace sorvanto {

class HealthAlertSettings : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY changed)
    Q_PROPERTY(bool lowDisk READ lowDisk WRITE setLowDisk NOTIFY changed)
    Q_PROPERTY(bool trash READ trash WRITE setTrash NOTIFY changed)
    Q_PROPERTY(bool externalDisk READ externalDisk WRITE setExternalDisk NOTIFY changed)
    Q_PROPERTY(bool heavyMemory READ heavyMemory WRITE setHeavyMemory NOTIFY changed)
    Q_PROPERTY(bool hungApps READ hungApps WRITE setHungApps NOTIFY changed)
    Q_PROPERTY(int lowDiskGB READ lowDiskGB WRITE setLowDiskGB NOTIFY changed)
    Q_PROPERTY(int trashGB READ trashGB WRITE setTrashGB NOTIFY changed)
    Q_PROPERTY(QVariantList lowDiskChoices READ lowDiskChoices NOTIFY changed)
    Q_PROPERTY(QVariantList trashChoices READ trashChoices NOTIFY changed)
    Q_PROPERTY(QStringList lowDiskLabels READ lowDiskLabels NOTIFY changed)
    Q_PROPERTY(QStringList trashLabels READ trashLabels NOTIFY changed)
    Q_PROPERTY(int snoozedCount READ snoozedCount NOTIFY snoozedChanged)
    Q_PROPERTY(QString snoozedText READ snoozedText NOTIFY snoozedChanged)
    Q_PROPERTY(bool canDetectHungApps READ canDetectHungApps NOTIFY detectionChanged)

public:
    struct Runtime {
        platform::UserDefaults* defaults = nullptr;  // the standard ones when not given
        std::function<Date()> now;
        // Whether unresponsive applications can be detected (asked at every refresh).
        std::function<bool()> canDetectHungApps;
        // Asked when the master switch turns on: the notification permission, refreshed then
        // requested through the permission centre.
        std::function<void()> requestNotifications;

        static Runtime live();
    };

    // Over the runtime set with setDefaultRuntime (else the live one): what QML makes.
    explicit HealthAlertSettings(QObject* parent = nullptr);
    HealthAlertSettings(Runtime runtime, QObject* parent = nullptr);
    static void setDefaultRuntime(Runtime runtime);

    bool enabled() const;
    bool lowDisk() const;
    bool trash() const;
    bool externalDisk() const;
    bool heavyMemory() const;
    bool hungApps() const;
    int lowDiskGB() const;
    int trashGB() const;
    void setEnabled(bool on);
    void setLowDisk(bool on);
    void setTrash(bool on);
    void setExternalDisk(bool on);
    void setHeavyMemory(bool on);
    void setHungApps(bool on);
    void setLowDiskGB(int gigabytes);
    void setTrashGB(int gigabytes);

    QVariantList lowDiskChoices() const;
    QVariantList trashChoices() const;
    QStringList lowDiskLabels() const;
    QStringList trashLabels() const;
    int snoozedCount() const { return snoozedCount_; }
    QString snoozedText() const;
    bool canDetectHungApps() const { return canDetectHungApps_; }

    // Counts the snoozes again and asks again whether hangs can be detected: each time the pane
    // is shown.
    Q_INVOKABLE void refresh();
    // Ends every snooze: the whole table goes (the rate limit's stays).
    Q_INVOKABLE void showSnoozedAgain();
    // "10 GB".
    static QString choiceLabel(int gigabytes);

    // The offered thresholds with the current one, unique and ascending.
    static std::vector<int> choices(const std::vector<int>& offered, int current);
    // "No alerts are snoozed.", "1 alert is snoozed.", "3 alerts are snoozed.".
    static std::string snoozedText(int count);
    // The active snoozes in the store: entries that end after `now`; a value that is not a
    // table of numbers counts as none.
    static int activeSnoozes(const platform::UserDefaults& defaults, Date now);

signals:
    void changed();
    void snoozedChanged();
    void detectionChanged();

private:
    bool flag(const char* key, bool fallback) const;
    void setFlag(const char* key, bool on);

    Runtime runtime_;
    int snoozedCount_ = 0;
    bool canDetectHungApps_ = false;
};

}  // namespace sorvanto
