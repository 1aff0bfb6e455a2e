#pragma once
// The Protection scan settings as the intro's configuration popover shows them: the three scan
// switches and the scan depth's description, read from and written to the standard user
// defaults at once (the scan reads them when it starts).

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace sorvanto {

class ProtectionScanSettings : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool malware READ malware WRITE setMalware NOTIFY changed)
    Q_PROPERTY(bool privacy READ privacy WRITE setPrivacy NOTIFY changed)
    Q_PROPERTY(bool permissions READ permissions WRITE setPermissions NOTIFY changed)
    Q_PROPERTY(QString depthDescription READ depthDescription NOTIFY changed)

public:
    explicit ProtectionScanSettings(QObject* parent = nullptr);

    bool malware() const;
    bool privacy() const;
    bool permissions() const;
    QString depthDescription() const;
    void setMalware(bool on);
    void setPrivacy(bool on);
    void setPermissions(bool on);

signals:
    void changed();
};

}  // namespace sorvanto
