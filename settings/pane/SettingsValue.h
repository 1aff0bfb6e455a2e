#pragma once
// One preference as a pane binds it: `SettingsValue { key: "dryRun"; fallback: false }`. `value`
// is the key's effective value, or `fallback` when the key is absent or of another type than
// the fallback; setting it writes the key at once. A change of the key made anywhere through
// the same store (another pane, the menu-bar panel) shows at once.

#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include "platform/UserDefaults.h"

namespace sorvanto {

class SettingsValue : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString key READ key WRITE setKey NOTIFY keyChanged)
    Q_PROPERTY(QVariant fallback READ fallback WRITE setFallback NOTIFY valueChanged)
    Q_PROPERTY(QVariant value READ value WRITE setValue NOTIFY valueChanged)

public:
    explicit SettingsValue(QObject* parent = nullptr);
    ~SettingsValue() override;

    // The store every SettingsValue made afterwards reads and writes (null: the standard one).
    static void setStore(platform::UserDefaults* store);
    static platform::UserDefaults& store();

    QString key() const { return key_; }
    void setKey(const QString& key);
    QVariant fallback() const { return fallback_; }
    void setFallback(const QVariant& fallback);
    QVariant value() const;
    void setValue(const QVariant& value);

signals:
    void keyChanged();
    void valueChanged();

private:
    void unobserve();

    platform::UserDefaults& store_;
    QString key_;
    QVariant fallback_;
    platform::UserDefaults::ObserverToken token_ = 0;
};

}  // namespace sorvanto
