#include "ui/manager/FileReveal.h"

#include <QDesktopServices>
#include <QUrl>

#include "platform/FileManager.h"

namespace sorvanto::FileReveal {

std::string fileURL(const std::string& path) {
    return QUrl::fromLocalFile(QString::fromStdString(path)).toString(QUrl::FullyEncoded).toStdString();
}

std::string parentURL(const std::string& path) {
    const QString text = QString::fromStdString(path);
    const int slash = text.lastIndexOf(QLatin1Char('/'));
    const QString parent = slash < 0 ? QStringLiteral(".") : slash == 0 ? QStringLiteral("/") : text.left(slash);
    return QUrl::fromLocalFile(parent).toString(QUrl::FullyEncoded).toStdString();
}

Runtime Runtime::live() {
    Runtime runtime;
    runtime.showItems = [](const std::string& url) { return platform::FileManager::showItems({url}); };
    runtime.openFolder = [](const std::string& url) {
        return QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode));
    };
    return runtime;
}

bool reveal(const std::string& path, const Runtime& runtime) {
    if (path.empty()) return false;
    if (runtime.showItems && runtime.showItems(fileURL(path))) return true;
    return runtime.openFolder && runtime.openFolder(parentURL(path));
}

}  // namespace sorvanto::FileReveal
