#include "ui/flow/SpaceMapScreen.h"

#include <QLocale>
#include <QRegularExpression>

#include "model/CloudFiles.h"
#include "model/FileWalker.h"
#include "model/SafetyGuard.h"
#include "model/ScanAccess.h"
#include "modules/spacemap/SpaceTree.h"
#include "platform/Localization.h"
#include "platform/SizeFormat.h"
#include "platform/UserDefaults.h"
#include "platform/UserHome.h"
#include "kit/QtText.h"

namespace sorvanto {

namespace {

QString sizeText(std::int64_t bytes) { return q(SizeFormat::standard(bytes)); }

QString iconFor(const SpaceMap::Browser& browser, const std::string& path) {
    if (path.rfind("synthetic:", 0) == 0) return QStringLiteral("/System");
    return q(SpaceMap::removalPath(browser.root()->path, path));
}

}  // namespace

QString SpaceMapScreen::compactCount(std::int64_t count) {
    // The short form of a count in the user's locale: 950, 12K, 1.2M.
    const QLocale locale;
    const auto scaled = [&](double value, const char* unit) {
        return locale.toString(value, 'f', value < 10 ? 1 : 0).remove(QRegularExpression(QStringLiteral("[.,]0$"))) +
               QLatin1String(unit);
    };
    if (count < 1000) return locale.toString(static_cast<qlonglong>(count));
    if (count < 1'000'000) return scaled(static_cast<double>(count) / 1e3, "K");
    if (count < 1'000'000'000) return scaled(static_cast<double>(count) / 1e6, "M");
    return scaled(static_cast<double>(count) / 1e9, "B");
}

QString SpaceMapScreen::itemsText(std::int64_t count) {
    if (count == 1) return q(sorvanto::tr("1 item"));
    return q(sorvanto::tr("%@ items")).replace(QStringLiteral("%@"), compactCount(count));
}

SpaceMapScreen::SpaceMapScreen(QObject* parent) : QObject(parent) {}

void SpaceMapScreen::setTree(std::shared_ptr<SpaceNode> root, SpaceMap::Browser::Setup setup) {
    setup.root = std::move(root);
    browser_ = std::make_unique<SpaceMap::Browser>(std::move(setup));
    emit changed();
    emit folderChanged();
}

void SpaceMapScreen::setControllerObject(QObject* controller) {
    auto* typed = qobject_cast<ModuleController*>(controller);
    if (typed == controller_) return;
    controller_ = typed;
    rebuild();
    emit controllerChanged();
}

void SpaceMapScreen::rebuild() {
    browser_.reset();
    if (!controller_) {
        emit changed();
        return;
    }
    const auto& result = controller_->result();
    if (!result || result->categories.empty() || !result->categories.front().tree) {
        emit changed();
        return;
    }
    auto root = result->categories.front().tree;
    SpaceMap::Browser::Setup setup;
    setup.root = root;
    const std::string volumePath = root->path == "/System/Volumes/Data" ? "/" : root->path;
    setup.volume = VolumeInfo::of(volumePath);
    const auto stored = platform::UserDefaults::standard().stringArray("ignoreList");
    setup.ignoreList.paths = stored.value_or(std::vector<std::string>{});
    const std::string home = platform::currentUserHome().value_or(std::string());
    setup.home = home;
    setup.cloud = SpaceMap::CloudCache::shared().locations(root, [&home] {
        const auto access = ScanAccess::current();
        const bool detect = !access.blockedFolder(home + "/Desktop") && !access.blockedFolder(home + "/Documents");
        return CloudLocations::of(home, detect);
    });
    const IgnoreList ignore = setup.ignoreList;
    setup.safetyCheck = [ignore, home](const std::string& path) {
        SafetyGuard::check(path, std::nullopt, ignore, home);
    };
    setup.carriesRootMarker = [](const std::string& path) { return CloudFiles::carriesRootMarker(path); };
    setup.isDirectory = [](const std::string& path) { return FileWalker::isDirectory(path); };
    browser_ = std::make_unique<SpaceMap::Browser>(std::move(setup));
    browser_->setChecked(SpaceMap::Browser::restoredTicks(result, controller_->selection()));
    emit changed();
    emit folderChanged();
}

std::shared_ptr<SpaceNode> SpaceMapScreen::node(const QString& path) const {
    if (!browser_) return nullptr;
    return SpaceMap::find(path.toStdString(), browser_->root());
}

QString SpaceMapScreen::currentPath() const { return browser_ ? q(browser_->current()->path) : QString(); }

QVariantMap SpaceMapScreen::header() const {
    if (!browser_) return {};
    const auto& current = *browser_->current();
    return {{"name", q(current.name)},
            {"icon", iconFor(*browser_, current.path)},
            {"size", sizeText(current.size)},
            {"items", itemsText(current.itemCount)}};
}

QVariantList SpaceMapScreen::rows() const {
    QVariantList out;
    if (!browser_) return out;
    for (const auto& child : SpaceMap::sortedChildren(*browser_->current())) {
        const auto reason = browser_->protectionReason(*child);
        const auto badge = browser_->cloudBadge(*child);
        out.push_back(QVariantMap{{"path", q(child->path)},
                                  {"name", q(child->name)},
                                  {"size", sizeText(child->size)},
                                  {"icon", iconFor(*browser_, child->path)},
                                  {"protection", reason ? q(*reason) : QString()},
                                  {"checked", browser_->isChecked(*child)},
                                  {"badge", badge ? q(badge->symbol) : QString()},
                                  {"badgeHelp", badge ? q(badge->help) : QString()},
                                  {"opens", child->isDirectory && child->hasChildren()}});
    }
    return out;
}

QString SpaceMapScreen::smallerText() const {
    if (!browser_ || browser_->current()->smallFilesSize < 1) return {};
    return sizeText(browser_->current()->smallFilesSize);
}

QVariantList SpaceMapScreen::crumbs() const {
    QVariantList out;
    if (!browser_) return out;
    for (const auto& crumb : browser_->trail().crumbs) {
        out.push_back(QVariantMap{{"path", q(crumb->path)},
                                  {"name", q(crumb->name)},
                                  {"isRoot", crumb->parent.expired()},
                                  {"isCurrent", crumb == browser_->current()},
                                  {"icon", iconFor(*browser_, crumb->path)}});
    }
    return out;
}

bool SpaceMapScreen::crumbsElided() const { return browser_ && browser_->trail().elided; }
bool SpaceMapScreen::canGoBack() const { return browser_ && !browser_->history().empty(); }
bool SpaceMapScreen::canGoForward() const { return browser_ && !browser_->future().empty(); }

QString SpaceMapScreen::selectValue() const {
    if (!browser_) return q(sorvanto::tr("None"));
    switch (browser_->selectValue()) {
        case SpaceMap::SelectValue::none:
            return q(sorvanto::tr("None"));
        case SpaceMap::SelectValue::all:
            return q(sorvanto::tr("All"));
        case SpaceMap::SelectValue::custom:
            return q(sorvanto::tr("Custom"));
    }
    return {};
}

bool SpaceMapScreen::canSelectAll() const { return browser_ && browser_->canSelectAll(); }
bool SpaceMapScreen::canDeselectAll() const { return browser_ && browser_->canDeselectAll(); }

QVariantMap SpaceMapScreen::diskUsage() const {
    if (!browser_) return {};
    const auto& volume = browser_->volume();
    if (!volume) return {{"name", q(browser_->root()->name)}, {"used", QString()}, {"u", 0.0}, {"p", 0.0}};
    const std::int64_t used = std::max<std::int64_t>(0, volume->total - volume->available);
    const double d = volume->total >= 2 ? static_cast<double>(volume->total) : 1.0;
    const double u = static_cast<double>(used) / d;
    const double p =
        static_cast<double>(std::max<std::int64_t>(0, volume->availableForImportantUsage - volume->available)) / d;
    QString text = q(sorvanto::tr("%@ of %@ used"));
    text.replace(text.indexOf(QStringLiteral("%@")), 2, sizeText(used));
    text.replace(text.indexOf(QStringLiteral("%@")), 2, sizeText(volume->total));
    return {{"name", q(volume->name)}, {"used", text}, {"u", u}, {"p", p}};
}

QString SpaceMapScreen::countText() const {
    const std::size_t n = browser_ ? browser_->checked().size() : 0;
    if (n == 0) return q(sorvanto::tr("No Items Selected"));
    if (n == 1) return q(sorvanto::tr("1 Item Selected"));
    return q(sorvanto::tr("%lld Items Selected")).replace(QStringLiteral("%lld"), QString::number(n));
}

QString SpaceMapScreen::totalText() const { return sizeText(controller_ ? controller_->selectionSnapshot().total : 0); }

bool SpaceMapScreen::hasTicks() const { return browser_ && !browser_->checked().empty(); }

void SpaceMapScreen::setHovered(const QString& id) {
    if (hovered_ == id) return;
    hovered_ = id;
    emit hoveredChanged();
}

void SpaceMapScreen::leave(const QString& id) {
    if (hovered_ == id) setHovered(QString());
}

QString SpaceMapScreen::hoveredTooltip() const {
    if (!browser_ || hovered_.isEmpty()) return {};
    if (hovered_ == QLatin1String(BubbleMap::kSmallerID)) {
        return q(sorvanto::tr("Smaller items")) + QStringLiteral(" \u2014 ") +
               sizeText(browser_->current()->smallFilesSize);
    }
    const auto hit = node(hovered_);
    return hit ? q(hit->name) + QStringLiteral(" \u2014 ") + sizeText(hit->size) : QString();
}

void SpaceMapScreen::open(const QString& path) {
    if (!browser_ || !browser_->open(node(path))) return;
    emit changed();
    emit folderChanged();
}

void SpaceMapScreen::jump(const QString& path) {
    if (!browser_ || !browser_->jump(node(path))) return;
    emit changed();
    emit folderChanged();
}

void SpaceMapScreen::back() {
    if (!browser_ || !browser_->back()) return;
    emit changed();
    emit folderChanged();
}

void SpaceMapScreen::forward() {
    if (!browser_ || !browser_->forward()) return;
    emit changed();
    emit folderChanged();
}

void SpaceMapScreen::toggle(const QString& path) {
    const auto hit = node(path);
    if (!hit || !browser_->toggle(*hit)) return;
    ticksChanged();
}

void SpaceMapScreen::selectAll() {
    if (browser_ && browser_->selectAll()) ticksChanged();
}

void SpaceMapScreen::deselectAll() {
    if (browser_ && browser_->deselectAll()) ticksChanged();
}

void SpaceMapScreen::ticksChanged() {
    if (controller_) controller_->stageItems(browser_->stagedItems(), "spaceMap");
    emit changed();
}

void SpaceMapScreen::reviewAndRemove() {
    if (controller_ && hasTicks()) controller_->openManager(std::string("spaceMap"));
}

std::vector<BubbleMap::Entry> SpaceMapScreen::bubbles(double width, double height) const {
    if (!browser_ || width <= 0 || height <= 0) return {};
    return BubbleMap::bubbles(*browser_->current(), width, height);
}

bool SpaceMapScreen::isTicked(const SpaceNode& node) const { return browser_ && browser_->isChecked(node); }

}  // namespace sorvanto
