/*
 * Supplies the panes with texts and facts through static functions; the only state held here is
 * the replaceable function behind folderShower(). Strings are converted between QString and
 * std::string at this boundary. showCleanupLogs() works in a fixed order: find the folder, create
 * it, then pass its file URL to that function.
 */
#include "settings/pane/SettingsSupport.h"

#include <QColor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QUrl>

#include "model/ModuleKind.h"
#include "orchestration/CleanLogWriter.h"
#include "orchestration/ModuleTheme.h"
#include "permissions/Permissions.h"
#include "platform/SoundPlayer.h"
#include "platform/UserHome.h"
#include "settings/ScanningFacts.h"
#include "settings/pane/SystemTray.h"

namespace sorvanto {

QString SettingsSupport::depthLabel(const QString& raw) {
    return QString::fromStdString(ScanningFacts::depthLabel(raw.toStdString()));
}

QString SettingsSupport::photoLabel(const QString& raw) {
    return QString::fromStdString(ScanningFacts::photoLabel(raw.toStdString()));
}

QString SettingsSupport::depthSizes(const QString& raw) {
    return QString::fromStdString(ScanningFacts::sizesText(ScanningFacts::depthFacts(raw.toStdString())));
}

QString SettingsSupport::depthPurpose(const QString& raw) {
    return QString::fromStdString(ScanningFacts::depthFacts(raw.toStdString()).purpose);
}

// Returns a reference to one static function, so assigning to it replaces the behaviour for all
// later callers.
std::function<bool(const QString& folderURL)>& SettingsSupport::folderShower() {
    // The freedesktop file manager interface on the session bus: a file manager that is
    // installed answers (the bus starts it if needed); without one the call fails.
    static std::function<bool(const QString&)> shower = [](const QString& folderURL) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) return false;
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowFolders"));
        // The order is the method's signature: an array of URIs, then the startup id.
        call << QStringList{folderURL} << QString();
        // Blocks the caller for at most 5000 ms. An error or a timeout comes back as an error
        // message, not a reply, and so gives false.
        return bus.call(call, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
    };
    return shower;
}

QString SettingsSupport::showCleanupLogs() {
    const std::string folder = CleanLogWriter::directory();
    if (folder.empty()) return tr("The cleanup logs have no folder: the home folder could not be found.");
    ScanningFacts::createLogsFolder(folder);  // a failure is not reported; the file manager says so
    const QString path = QString::fromStdString(folder);
    // An empty function counts as no answer, since calling it would throw std::bad_function_call.
    if (folderShower() && folderShower()(QUrl::fromLocalFile(path).toString())) return {};
    return tr("No file manager answered on this desktop. The cleanup logs are in %1").arg(path);
}

// Without a slash the whole path is returned; "/srv/notes.txt" gives "notes.txt", and a path
// ending in a slash gives an empty string.
QString SettingsSupport::lastComponent(const QString& path) {
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

QString SettingsSupport::parentText(const QString& path) {
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    // A slash at index 0 means the parent is the root: "/srv" gives "/", where left(0) would give
    // an empty text. A path without a slash gives "/" too.
    QString parent = slash <= 0 ? QStringLiteral("/") : path.left(slash);
    const auto home = platform::currentUserHome();
    if (home && !home->empty()) {
        const QString h = QString::fromStdString(*home);
        if (parent == h) return QStringLiteral("~");
        // The slash added to the home folder makes the match end at a whole component. With the
        // home "/home/u", "/home/u/docs/a.txt" shows "~/docs", while the parent "/home/u2" stays
        // as it is.
        if (parent.startsWith(h + QLatin1Char('/'))) return QStringLiteral("~") + parent.mid(h.size());
    }
    return parent;
}

QVariantMap SettingsSupport::iconTheme(const QString& module) {
    const auto kind = moduleKindFromRaw(module.toStdString());
    // A module name that is not recognised gets the cleanup theme, so the map is filled in either
    // case.
    const ModuleTheme theme = ModuleTheme::of(kind.value_or(ModuleKind::cleanup));
    const auto color = [](const ThemeColor& c) {
        return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.opacity));
    };
    return {{QStringLiteral("shape"), QString::fromLatin1(toRaw(theme.shape))},
            {QStringLiteral("iconTop"), color(theme.iconTop)},
            {QStringLiteral("iconBottom"), color(theme.iconBottom)}};
}

bool SettingsSupport::hasSystemTray() { return SystemTray::available(); }

bool SettingsSupport::hasPrivacyControls() { return Permissions::runtime().privacyControls; }

QString SettingsSupport::soundNote() {
    return QString::fromStdString(platform::SoundPlayer::settingsNote(platform::SoundPlayer::installed()));
}

}  // namespace sorvanto
