#pragma once
// The Checkup pane's model: the task switches that can apply on this system (of the nineteen) in
// their two sections, whether every one of them is off, and whether applications quit for a
// cleaning are opened again. The switched-off list is
// read when the model is made and after each of its own writes, not observed otherwise.

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <set>
#include <string>

#include "platform/UserDefaults.h"

namespace sorvanto {

class CheckupSettings : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantList sections READ sections NOTIFY changed)
    Q_PROPERTY(bool allOff READ allOff NOTIFY changed)
    Q_PROPERTY(bool reopenApps READ reopenApps WRITE setReopenApps NOTIFY changed)

public:
    static constexpr const char* kReopenKey = "reopenAppsAfterCleaning";

    // Over the standard user defaults, or the given ones.
    explicit CheckupSettings(QObject* parent = nullptr);
    explicit CheckupSettings(platform::UserDefaults& defaults, QObject* parent = nullptr);

    // [{title, tasks: [{raw, title, on}]}], "Cleanup" then "Other checks".
    QVariantList sections() const;
    bool allOff() const;
    bool reopenApps() const;
    void setReopenApps(bool on);

    Q_INVOKABLE void setTaskEnabled(const QString& raw, bool on);

signals:
    void changed();

private:
    platform::UserDefaults& defaults_;
    std::set<std::string> disabled_;
};

}  // namespace sorvanto
