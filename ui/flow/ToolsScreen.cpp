#include "ui/flow/ToolsScreen.h"

#include <QColor>

#include "modules/tools/ToolScanHistory.h"
#include "modules/tools/ToolsGrid.h"
#include "platform/UserFolders.h"
#include "platform/Localization.h"
#include "platform/UserHome.h"
#include "kit/QtText.h"

namespace sorvanto {

namespace {

QColor toolsThemeColor(const ThemeColor& c) { return QColor::fromRgbF(c.red, c.green, c.blue, c.opacity); }

ToolsScreen::Source& toolsDefaultSource() {
    static ToolsScreen::Source source;
    return source;
}

}  // namespace

void ToolsScreen::setDefaultSource(Source source) { toolsDefaultSource() = std::move(source); }

ToolsScreen::ToolsScreen(QObject* parent) : ToolsScreen(toolsDefaultSource(), parent) {}

ToolsScreen::ToolsScreen(Source source, QObject* parent) : QObject(parent), source_(std::move(source)) {
    if (source_.home.empty()) source_.home = platform::currentUserHome().value_or(std::string());
    refresh();
}

ToolsScreen::~ToolsScreen() = default;

platform::UserDefaults& ToolsScreen::defaults() const {
    return source_.defaults ? *source_.defaults : platform::UserDefaults::standard();
}

Date ToolsScreen::now() const { return source_.now ? source_.now() : std::chrono::system_clock::now(); }

bool ToolsScreen::isFolderTool(ToolKind tool) {
    return tool == ToolKind::downloads || tool == ToolKind::duplicateFinder || tool == ToolKind::largeFiles ||
           tool == ToolKind::similarImages;
}

void ToolsScreen::setQuery(const QString& query) {
    if (query_ == query) return;
    query_ = query;
    emit queryChanged();
    refresh();
}

QVariantMap ToolsScreen::card(ToolKind tool, bool favorite) const {
    const auto badge = icon(tool);
    QVariantMap map;
    map.insert(QStringLiteral("id"), q(toRaw(tool)));
    map.insert(QStringLiteral("title"), q(title(tool)));
    map.insert(QStringLiteral("summary"), q(summary(tool)));
    map.insert(QStringLiteral("symbol"), q(badge.symbol));
    map.insert(QStringLiteral("shape"), QString::fromLatin1(toRaw(badge.shape)));
    map.insert(QStringLiteral("iconTop"), toolsThemeColor(badge.top));
    map.insert(QStringLiteral("iconBottom"), toolsThemeColor(badge.bottom));
    map.insert(QStringLiteral("iconSize"), badge.size);
    map.insert(QStringLiteral("isFavorite"), favorite);
    QString lastScan;
    if (const auto at = ToolScanHistory::lastScan(tool, defaults())) {
        lastScan = q(sorvanto::tr("Last scan: ") + ToolScanHistory::relative(*at, now(), source_.timeZoneID));
    }
    map.insert(QStringLiteral("lastScan"), lastScan);
    map.insert(QStringLiteral("folderTool"), isFolderTool(tool));
    map.insert(QStringLiteral("folder"),
               q(tool == ToolKind::downloads ? platform::UserFolders::of(source_.home).downloads : source_.home));
    return map;
}

void ToolsScreen::refresh() {
    const std::string stored = defaults().stringValue(ToolsGrid::kFavoritesKey).value_or(std::string());
    const auto split = ToolsGrid::sections(query_.toStdString(), stored);
    QVariantList favorites;
    for (auto tool : split.favorites) favorites.push_back(card(tool, true));
    QVariantList others;
    for (auto tool : split.others) others.push_back(card(tool, false));
    QVariantMap next;
    next.insert(QStringLiteral("favorites"), favorites);
    next.insert(QStringLiteral("others"), others);
    next.insert(QStringLiteral("showsTitles"), split.showsTitles);
    next.insert(QStringLiteral("empty"), split.isEmpty());
    if (next == sections_) return;
    sections_ = std::move(next);
    emit sectionsChanged();
}

void ToolsScreen::toggleFavorite(const QString& tool) {
    const auto kind = toolKindFromRaw(tool.toStdString());
    if (!kind) return;
    const std::string stored = defaults().stringValue(ToolsGrid::kFavoritesKey).value_or(std::string());
    defaults().setString(ToolsGrid::kFavoritesKey, ToolsGrid::toggled(stored, *kind));
    refresh();
}

void ToolsScreen::recordResults(const QString& tool) {
    const auto kind = toolKindFromRaw(tool.toStdString());
    if (!kind) return;
    ToolScanHistory::record(*kind, now(), defaults());
    refresh();
}

}  // namespace sorvanto
