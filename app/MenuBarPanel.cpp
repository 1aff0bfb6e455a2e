#include "app/MenuBarPanel.h"

#include <QColor>

#include <algorithm>

#include "activity/ActivityCards.h"
#include "model/MacModel.h"
#include "monitor/AppConcernText.h"
#include "monitor/PanelContent.h"
#include "orchestration/ModuleTheme.h"
#include "kit/QtText.h"

namespace sorvanto {

namespace Panel = monitor::PanelContent;

namespace {

QVariantMap tileMap(const Panel::Tile& tile) {
    return {{QStringLiteral("title"), q(tile.title)},
            {QStringLiteral("status"), q(tile.status)},
            {QStringLiteral("tone"), q(Panel::toneName(tile.tone))}};
}

QString kindName(Panel::PageItem::Kind kind) {
    switch (kind) {
        case Panel::PageItem::Kind::row:
            return QStringLiteral("row");
        case Panel::PageItem::Kind::note:
            return QStringLiteral("note");
        case Panel::PageItem::Kind::divider:
            return QStringLiteral("divider");
        case Panel::PageItem::Kind::sparkline:
            return QStringLiteral("sparkline");
        case Panel::PageItem::Kind::empty:
            return QStringLiteral("empty");
    }
    return QStringLiteral("row");
}

}  // namespace

MenuBarPanel::MenuBarPanel(monitor::SystemMonitor& monitor, monitor::RunningAppsMonitor* apps, Actions actions,
                           QObject* parent)
    : QObject(parent), monitor_(monitor), actions_(std::move(actions)) {
    observer_ = monitor_.onChange([this] {
        emit readingsChanged();
        if (!detail_.isEmpty()) emit pageChanged();
    });
    setRunningApps(apps);
}

MenuBarPanel::~MenuBarPanel() {
    monitor_.removeObserver(observer_);
    if (apps_) apps_->removeObserver(appsObserver_);
    setOnScreen(false);
}

void MenuBarPanel::setRunningApps(monitor::RunningAppsMonitor* apps) {
    if (apps == apps_) return;
    if (apps_) {
        apps_->removeObserver(appsObserver_);
        if (onScreen_) apps_->stop();
    }
    apps_ = apps;
    if (apps_) {
        appsObserver_ = apps_->onChange([this] { emit concernsChanged(); });
        if (onScreen_) apps_->start();
    }
    emit concernsChanged();
}

Date MenuBarPanel::now() const { return actions_.now ? actions_.now() : std::chrono::system_clock::now(); }

QVariantList MenuBarPanel::concerns() const {
    QVariantList out;
    if (!apps_) return out;
    const Date at = now();
    for (const auto& concern : apps_->concerns()) {
        out.push_back(
            QVariantMap{{QStringLiteral("id"), q(concern.id)},
                        {QStringLiteral("name"), q(concern.name)},
                        {QStringLiteral("reason"), q(monitor::AppConcernText::reason(concern, at))},
                        {QStringLiteral("notResponding"), concern.isNotResponding()},
                        {QStringLiteral("icon"), concern.bundlePath ? q(*concern.bundlePath) : QString()},
                        {QStringLiteral("question"), q(monitor::AppConcernText::forceQuitQuestion(concern.name))}});
    }
    return out;
}

QVariantMap MenuBarPanel::concernSummary() const {
    if (!apps_ || apps_->concerns().empty()) return {};
    const auto& concerns = apps_->concerns();
    const bool hung =
        std::any_of(concerns.begin(), concerns.end(), [](const auto& concern) { return concern.isNotResponding(); });
    return {{QStringLiteral("headline"), q(monitor::AppConcernText::headline(concerns))},
            {QStringLiteral("detail"), q(monitor::AppConcernText::summaryDetail(concerns, now()))},
            {QStringLiteral("notResponding"), hung}};
}

QString MenuBarPanel::appsAllClear() const {
    return q(monitor::AppConcernText::allClear(apps_ && apps_->canDetectHungApps()));
}

std::optional<monitor::RunningAppsMonitor::Concern> MenuBarPanel::concern(const QString& id) const {
    if (!apps_) return std::nullopt;
    const std::string key = id.toStdString();
    for (const auto& concern : apps_->concerns()) {
        if (concern.id == key) return concern;
    }
    return std::nullopt;
}

void MenuBarPanel::quitApp(const QString& id) {
    if (const auto found = concern(id)) apps_->quit(*found);
}

void MenuBarPanel::forceQuitApp(const QString& id) {
    if (const auto found = concern(id)) apps_->forceQuit(*found);
}

void MenuBarPanel::ignoreApp(const QString& id) {
    static constexpr double kDay = 86'400;
    if (const auto found = concern(id)) apps_->ignore(*found, kDay);
}

QVariantMap MenuBarPanel::health() const {
    if (!actions_.snapshot) return {};
    const ActivitySnapshot snapshot = actions_.snapshot();
    const auto status = ActivityCards::statusColor(snapshot.grade);
    QVariantMap map{{QStringLiteral("title"), q(displayTitle(snapshot.grade))},
                    {QStringLiteral("color"), QColor(status.red, status.green, status.blue)}};
    const bool shows = !actions_.showRecommendations || actions_.showRecommendations();
    if (shows && !snapshot.recommendations.empty()) {
        const auto& first = snapshot.recommendations.front();
        const auto theme = ModuleTheme::of(first.module);
        auto colour = [](const ThemeColor& c) { return QColor::fromRgbF(c.red, c.green, c.blue, c.opacity); };
        map.insert(QStringLiteral("recommendation"),
                   QVariantMap{{QStringLiteral("title"), q(first.title)},
                               {QStringLiteral("detail"), q(first.detail)},
                               {QStringLiteral("symbol"), q(first.symbol)},
                               {QStringLiteral("module"), q(toRaw(first.module))},
                               {QStringLiteral("shape"), QString::fromLatin1(toRaw(theme.shape))},
                               {QStringLiteral("iconTop"), colour(theme.iconTop)},
                               {QStringLiteral("iconBottom"), colour(theme.iconBottom)}});
    }
    return map;
}

QString MenuBarPanel::modelName() const { return q(MacModel::name()); }

QVariantMap MenuBarPanel::deviceArt() const {
    const auto art = Panel::deviceArt(MacModel::family());
    return {{QStringLiteral("symbol"), q(art.symbol)},
            {QStringLiteral("band"), art.band},
            {QStringLiteral("width"), art.width},
            {QStringLiteral("height"), art.height}};
}

QVariantMap MenuBarPanel::storage() const { return tileMap(Panel::storage(monitor_.disk())); }

QVariantMap MenuBarPanel::memory() const {
    auto tile = Panel::memory(monitor_.memory(), monitor::readMemoryPressure(monitor::SystemRoots{}));
    // The tile's "Free Up" found no password prompt: the tile says so (its page says why).
    if (monitor_.memoryProblem()) {
        tile.status = tr("Free Up could not ask for a password").toStdString();
        tile.tone = Panel::Tone::warning;
    }
    return tileMap(tile);
}

QVariantMap MenuBarPanel::cpu() const { return tileMap(Panel::cpu(monitor_.cpuLoad())); }

QVariantMap MenuBarPanel::network() const {
    const auto tile = Panel::network(monitor_.connection(), monitor_.uploadRate(), monitor_.downloadRate());
    return {{QStringLiteral("connection"), tile.connection ? q(*tile.connection) : QString()},
            {QStringLiteral("connectionTone"), q(Panel::toneName(tile.connectionTone))},
            {QStringLiteral("upload"), q(tile.upload)},
            {QStringLiteral("download"), q(tile.download)}};
}

QVariantList MenuBarPanel::devices() const {
    QVariantList out;
    const auto& volumes = monitor_.externalVolumes();
    for (const auto& row : Panel::deviceRows(monitor_.battery(), monitor_.bluetooth(), volumes)) {
        int volumeIndex = -1;
        if (row.volume) {
            for (std::size_t i = 0; i < volumes.size(); ++i) {
                if (volumes[i].url == row.volume->url) volumeIndex = static_cast<int>(i);
            }
        }
        out.push_back(QVariantMap{{QStringLiteral("symbol"), q(row.symbol)},
                                  {QStringLiteral("name"), q(row.name)},
                                  {QStringLiteral("value"), q(row.value)},
                                  {QStringLiteral("tone"), q(Panel::toneName(row.tone))},
                                  {QStringLiteral("y"), row.y},
                                  {QStringLiteral("volumeIndex"), volumeIndex}});
    }
    return out;
}

QVariantMap MenuBarPanel::page() const {
    const auto page = Panel::page(detail_.toStdString(), monitor_);
    if (!page) return {};
    QVariantList items;
    for (const auto& item : page->items) {
        items.push_back(QVariantMap{{QStringLiteral("kind"), kindName(item.kind)},
                                    {QStringLiteral("label"), q(item.label)},
                                    {QStringLiteral("value"), q(item.value)}});
    }
    return {{QStringLiteral("title"), q(page->title)},
            {QStringLiteral("items"), items},
            {QStringLiteral("action"), page->action ? q(*page->action) : QString()},
            {QStringLiteral("actionEnabled"), page->actionEnabled}};
}

QVariantList MenuBarPanel::cpuHistory() const {
    QVariantList out;
    for (const double value : monitor_.cpuHistory()) out.push_back(value);
    return out;
}

void MenuBarPanel::show(const QString& page) {
    const QString next = Panel::page(page.toStdString(), monitor_) ? page : QString();
    if (next == detail_) return;
    detail_ = next;
    emit detailChanged();
    emit pageChanged();
}

QVariantList MenuBarPanel::sparkline(double width, double height) const {
    QVariantList out;
    for (const auto& [x, y] : Panel::sparkline(monitor_.cpuHistory(), width, height)) {
        out.push_back(x);
        out.push_back(y);
    }
    return out;
}

void MenuBarPanel::freeUpMemory() { monitor_.freeUpMemory(); }

void MenuBarPanel::runPageAction() {
    if (detail_ == QLatin1String("storage"))
        monitor_.emptyTrash();
    else if (detail_ == QLatin1String("memory"))
        monitor_.freeUpMemory();
    else if (detail_ == QLatin1String("devices"))
        monitor_.ejectAll();
}

void MenuBarPanel::eject(int volumeIndex) {
    const auto& volumes = monitor_.externalVolumes();
    if (volumeIndex < 0 || static_cast<std::size_t>(volumeIndex) >= volumes.size()) return;
    const VolumeInfo volume = volumes[static_cast<std::size_t>(volumeIndex)];
    monitor_.eject(volume);
}

void MenuBarPanel::openMain(const QString& module) {
    if (!actions_.openMain) return;
    actions_.openMain(module.isEmpty() ? std::nullopt : moduleKindFromRaw(module.toStdString()));
}

void MenuBarPanel::openSettings() {
    if (actions_.settings) actions_.settings();
}

void MenuBarPanel::quit() {
    if (actions_.quit) actions_.quit();
}

void MenuBarPanel::setOnScreen(bool onScreen) {
    if (onScreen == onScreen_) return;
    onScreen_ = onScreen;
    if (onScreen) {
        monitor_.start();
        if (apps_) apps_->start();
    } else {
        monitor_.stop();
        if (apps_) apps_->stop();
    }
}

}  // namespace sorvanto
