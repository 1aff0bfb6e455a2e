#pragma once
// The location picker's choices for QML: `Locations.folderShortcuts()`, `Locations.volumes()`,
// `Locations.displayName(path)`, `Locations.iconSymbol(path)`. Lists are computed anew at each
// call; nothing is cached.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace sorvanto {

class KitLocations : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Locations)
    QML_SINGLETON

public:
    using QObject::QObject;

    Q_INVOKABLE QString home() const;
    Q_INVOKABLE QStringList folderShortcuts() const;
    Q_INVOKABLE QStringList volumes() const;
    Q_INVOKABLE QString displayName(const QString& path) const;
    Q_INVOKABLE QString iconSymbol(const QString& path) const;
};

}  // namespace sorvanto
