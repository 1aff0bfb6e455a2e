/*
 * Passes the location picker's questions on to LocationChoices, converting between Qt strings and
 * std::string on the way in and out.
 */
#include "kit/KitLocations.h"

#include <QDir>

#include "platform/UserHome.h"
#include "kit/LocationChoices.h"

namespace sorvanto {
namespace {

QStringList toList(const std::vector<std::string>& paths) {
    QStringList list;
    for (const auto& path : paths) list << QString::fromStdString(path);
    return list;
}

}  // namespace

QString KitLocations::home() const {
    // When no home folder is known the root folder takes its place, so folderShortcuts and
    // iconSymbol, which both start from home(), still get a path to work with.
    return QString::fromStdString(platform::currentUserHome().value_or(QDir::rootPath().toStdString()));
}

QStringList KitLocations::folderShortcuts() const {
    return toList(LocationChoices::folderShortcuts(home().toStdString()));
}

QStringList KitLocations::volumes() const { return toList(LocationChoices::mountedVolumes()); }

QString KitLocations::displayName(const QString& path) const {
    return QString::fromStdString(LocationChoices::displayName(path.toStdString(), platform::MountedVolumes::list()));
}

QString KitLocations::iconSymbol(const QString& path) const {
    return QString::fromStdString(
        LocationChoices::iconSymbol(path.toStdString(), home().toStdString(), LocationChoices::mountedVolumes()));
}

}  // namespace sorvanto
