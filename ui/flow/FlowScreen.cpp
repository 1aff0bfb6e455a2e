/*
 * Presents one ModuleController to QML as texts, flags, colours and maps, and passes the view's
 * button presses back to it. The getters compute their value at the time of reading from the
 * controller's definition, phase, result and report, so nothing here has to be kept in step. Seven
 * controller signals are funnelled into one changed signal that makes QML read again, and a new
 * controller also announces the properties that depend only on its definition. Result tiles come
 * from a highlight builder shared by the screens, and the tile actions find their tile by its
 * position in that same list. A screen may have no controller, and the getters then return neutral
 * values.
 */
#include "ui/flow/FlowScreen.h"

#include <QColor>

#include <algorithm>

#include "orchestration/IntroContent.h"
#include "orchestration/ModuleTheme.h"
#include "ui/flow/CleanLogSheet.h"
#include "ui/flow/CompleteView.h"
#include "ui/flow/IntroView.h"
#include "ui/flow/ModuleFlowView.h"
#include "ui/flow/ResultsView.h"
#include "ui/flow/ScanningView.h"
#include "kit/QtText.h"

namespace sorvanto {

namespace {

// A function-local static is created on first use, so a builder can be installed even while other
// static objects are still being set up. The reference lets the setter replace it in place.
FlowScreen::HighlightBuilder& builder() {
    static FlowScreen::HighlightBuilder instance;
    return instance;
}

// QColor's float components run from 0 to 1, where 1 is full intensity or fully opaque.
QColor color(const ThemeColor& c) {
    return QColor::fromRgbF(static_cast<float>(c.red), static_cast<float>(c.green), static_cast<float>(c.blue),
                            static_cast<float>(c.opacity));
}

// Reverses toRaw by trying the listed states, so the text must match exactly, including case. A
// new state has to be added to this list too, or its text counts as unknown.
std::optional<PermissionState> permissionFromRaw(const QString& raw) {
    for (auto state : {PermissionState::granted, PermissionState::denied, PermissionState::notDetermined,
                       PermissionState::needsApproval, PermissionState::unavailable}) {
        if (q(toRaw(state)) == raw) return state;
    }
    // An unknown text gives no state, which makes showsBanner answer false.
    return std::nullopt;
}

}  // namespace

// Replaces the builder for the screens as a whole and emits no signal, so install it before a
// result is shown.
void FlowScreen::setHighlightBuilder(HighlightBuilder b) { builder() = std::move(b); }

void runWithin(ModuleController& controller, const std::set<std::string>& itemIDs) { controller.run(itemIDs); }

FlowScreen::FlowScreen(QObject* parent) : QObject(parent) {}

void FlowScreen::setControllerObject(QObject* object) {
    // QML can assign an object of another type. The cast turns it into null, which leaves the
    // screen without a controller.
    auto* controller = qobject_cast<ModuleController*>(object);
    // Assigning the same controller again keeps its connections and emits nothing, so QML does not
    // read everything anew.
    if (controller == controller_) return;
    // Without this, the former controller would go on refreshing a screen that no longer shows it.
    // The stored handles limit the cut to the connections made below.
    for (const auto& c : connections_) disconnect(c);
    connections_.clear();
    controller_ = controller;
    if (controller_) {
        // The signals can stand in one braced list only while they share a signature; one with
        // other parameters would need its own connect call.
        for (auto signal : {&ModuleController::phaseChanged, &ModuleController::progressChanged,
                            &ModuleController::progressDetailChanged, &ModuleController::resultChanged,
                            &ModuleController::reportChanged, &ModuleController::lastErrorChanged,
                            &ModuleController::selectionRevisionChanged}) {
            connections_.push_back(connect(controller_, signal, this, &FlowScreen::changed));
        }
    }
    // Both signals are needed, since properties such as theme and intro listen to the first, and
    // screen and tiles to the second. They come after the pointer and connections are in place, so
    // QML reads the new controller.
    emit controllerChanged();
    emit changed();
}

void FlowScreen::setFullDiskAccess(const QString& state) {
    if (state == fullDiskAccess_) return;
    fullDiskAccess_ = state;
    emit changed();
}

QString FlowScreen::module() const { return controller_ ? q(toRaw(controller_->definition().module)) : QString(); }
QString FlowScreen::moduleTitle() const {
    if (!controller_) return {};
    const auto& definition = controller_->definition();
    // A flow title in the definition takes precedence; an empty one falls back to the module's
    // general title.
    return q(definition.flowTitle.empty() ? title(definition.module) : definition.flowTitle);
}

QVariantMap FlowScreen::theme() const {
    if (!controller_) return {};
    // The colours reach QML as QColor values, and the shape and module as raw text.
    const auto t = ModuleTheme::of(controller_->definition().module);
    return {{"ring", color(t.ring)},
            {"tint", color(t.tint)},
            {"iconTop", color(t.iconTop)},
            {"iconBottom", color(t.iconBottom)},
            {"accentDark", color(t.accentDark)},
            {"shape", QString::fromLatin1(toRaw(t.shape))},
            {"module", q(toRaw(controller_->definition().module))}};
}

QString FlowScreen::screen() const {
    // With no controller the screen rests on the intro.
    if (!controller_) return QStringLiteral("intro");
    return q(ModuleFlowView::toRaw(
        ModuleFlowView::screen(controller_->phase(), controller_->definition().module, controller_->result())));
}

bool FlowScreen::transitionScales() const {
    // The one flag that is true without a controller; the overlay flags below are false then.
    return !controller_ || ModuleFlowView::transitionScales(controller_->phase());
}
bool FlowScreen::showsStartOver() const { return controller_ && ModuleFlowView::showsStartOver(controller_->phase()); }
bool FlowScreen::showsTitle() const { return controller_ && ModuleFlowView::showsTitle(controller_->phase()); }
bool FlowScreen::showsBanner() const {
    if (!controller_) return false;
    const auto state = permissionFromRaw(fullDiskAccess_);
    // The state is dereferenced only after the test on its left has passed, so the order of the
    // two matters.
    return state && ModuleFlowView::showsFullDiskAccessBanner(controller_->definition().wantsFullDiskAccess, *state,
                                                              controller_->phase());
}
bool FlowScreen::showsError() const {
    return controller_ && ModuleFlowView::showsError(controller_->lastError(), controller_->phase());
}
QString FlowScreen::errorText() const { return controller_ ? controller_->lastErrorText() : QString(); }
QString FlowScreen::scanningTitle() const {
    return controller_ ? q(controller_->definition().scanningTitle) : QString();
}
QString FlowScreen::workingTitle() const { return controller_ ? q(controller_->definition().workingTitle) : QString(); }
QString FlowScreen::progressDetail() const { return controller_ ? controller_->progressDetailText() : QString(); }
QString FlowScreen::percentText() const {
    // Without a controller this formats a progress of 0 rather than returning an empty text.
    return q(ScanningView::percentText(controller_ ? controller_->progress() : 0));
}

QString FlowScreen::headingText() const {
    if (!controller_ || !controller_->result()) return {};
    const auto& definition = controller_->definition();
    const auto& result = *controller_->result();
    // The headline and subheadline functions are optional in a definition. Each is tested before
    // it is called, and a missing one counts as empty text.
    const std::string headline = definition.headline ? definition.headline(result) : std::string();
    const std::string subheadline = definition.subheadline ? definition.subheadline(result) : std::string();
    return q(ResultsView::headingText(headline, subheadline));
}
QString FlowScreen::reviewAllTitle() const {
    return controller_ ? q(controller_->definition().reviewAllTitle) : QString();
}
// An empty result may carry a category that explains why it is empty (a scanned folder that is
// missing, an update check that could not run, a scan that failed): its title and note then stand
// for the module's texts.
static const CleanCategory* reasonForEmptiness(const ModuleController* controller) {
    // A result that holds something never yields a reason, even if one of its categories has a
    // note. The pointer returned leads into the controller's own result, so use it at once and do
    // not store it.
    if (!controller || !controller->result() || !controller->result()->isEmpty()) return nullptr;
    for (const auto& category : controller->result()->categories) {
        // The first category with both the flag and a note wins, so the order of categories
        // matters. Callers rely on the note being present.
        if (category.explainsResult && category.note) return &category;
    }
    return nullptr;
}
QString FlowScreen::emptyTitle() const {
    if (const auto* reason = reasonForEmptiness(controller_.data())) return q(reason->title);
    return controller_ ? q(controller_->definition().emptyTitle) : QString();
}
bool FlowScreen::emptyForAReason() const { return reasonForEmptiness(controller_.data()) != nullptr; }
QString FlowScreen::emptySubtitle() const {
    // The note can be dereferenced without a test because reasonForEmptiness returns only
    // categories that have one.
    if (const auto* reason = reasonForEmptiness(controller_.data())) return q(*reason->note);
    return controller_ ? q(controller_->definition().emptySubtitle) : QString();
}

std::vector<ResultHighlight> FlowScreen::highlights() const {
    // The builder is tested as well, because calling an empty std::function throws.
    if (!controller_ || !controller_->result() || !builder()) return {};
    // The builder runs again on each call, for tiles and for the tile actions alike. It must
    // return the same order for the same result, or an index from QML would point at another tile.
    auto list = builder()(*controller_, *controller_->result());
    // Keeps the first three, so with five highlights the last two are dropped. Builders should put
    // the most important first.
    if (list.size() > 3) list.resize(3);
    return list;
}

QVariantList FlowScreen::tiles() const {
    QVariantList out;
    const auto list = highlights();
    // Since highlights stops at three, this means exactly three. Only then is the first tile tall;
    // with one or two tiles none is.
    const bool three = list.size() >= 3;
    int index = 0;
    for (const auto& tile : list) {
        const bool tall = three && index == 0;
        // The loop below uses this count to index tile.icons, so it must not exceed the number of
        // icons the tile has.
        const int shown = ResultsView::shownIconCount(static_cast<int>(tile.icons.size()));
        const auto padding = ResultsView::textPadding(tile.isStatus, tall, shown);
        // Depends on the controller's current selection, which is why a selection revision also
        // triggers changed.
        const bool selected = ResultsView::tileSelected(tile.items, controller_->selection());
        QVariantList icons;
        for (int i = 0; i < shown; ++i) {
            const auto& icon = tile.icons[static_cast<std::size_t>(i)];
            // An icon is either a file or a symbol, and QML tells them apart by kind. With a
            // further alternative in the variant, the std::get below would throw for it.
            if (const auto* file = std::get_if<ItemIcons::File>(&icon))
                icons.append(QVariantMap{{"kind", "file"}, {"value", q(file->path)}});
            else
                icons.append(QVariantMap{{"kind", "symbol"}, {"value", q(std::get<ItemIcons::Symbol>(icon).name)}});
        }
        // hasAction is sent separately because a missing action title becomes an empty text, which
        // QML could not tell from a title that is present but empty.
        out.append(QVariantMap{{"id", q(tile.id)},
                               {"title", q(tile.title)},
                               {"description", q(tile.description)},
                               {"isStatus", tile.isStatus},
                               {"isWarning", tile.isWarning},
                               {"tall", tall},
                               {"hasAction", tile.actionTitle.has_value()},
                               {"actionTitle", q(tile.actionTitle.value_or(std::string()))},
                               {"selected", selected},
                               {"tooltip", q(ResultsView::actionTooltip(selected))},
                               {"icons", icons},
                               {"artworkWidth", ResultsView::artworkWidth(shown)},
                               {"padLeading", padding.leading},
                               {"padTop", padding.top},
                               {"padTrailing", padding.trailing},
                               {"descriptionLines", ResultsView::descriptionLines(tall)}});
        ++index;
    }
    return out;
}

QVariantMap FlowScreen::resultsLayout(double width, int tileCount) const {
    const auto columns = ResultsView::columns(width);
    // The count comes from QML, so it is held to the range the layout knows: -1 becomes 0 and 5
    // becomes 3, the same limit that highlights applies.
    const int count = std::clamp(tileCount, 0, 3);
    const auto p = ResultsView::placement(count);
    QVariantList widths;
    // The widths are copied one by one into a QVariantList, which QML can index like an array.
    for (double w : ResultsView::tileWidths(count, columns)) widths.append(w);
    return {{"area", columns.area},
            {"left", columns.left},
            {"right", columns.right},
            {"threeTiles", p.threeTiles},
            {"showsHero", p.showsHero},
            {"heroSide", p.heroSide},
            {"heroCenterY", p.heroCenterY},
            {"headingCenterY", p.headingCenterY},
            {"tilesX", p.tilesX},
            {"tilesY", p.tilesY},
            {"tileWidths", widths},
            {"tallHeight", ResultsView::kTallTileHeight},
            {"tileHeight", ResultsView::kTileHeight},
            {"gap", ResultsView::kGap}};
}

QVariantMap FlowScreen::complete() const {
    if (!controller_) return {};
    // The summary draws on the report, the definition and the performed items together, since the
    // report alone does not carry the module's wording.
    const auto s =
        CompleteView::summarize(controller_->report(), controller_->definition(), controller_->performedItems());
    // Notes that do not apply become empty texts, so QML tests for emptiness rather than for a
    // missing key. Whether items remain is not part of the summary and is worked out from the
    // result and the report.
    return {{"title", q(s.title)},
            {"success", s.success},
            {"outcome", q(s.outcome)},
            {"deferredNote", q(s.deferredNote.value_or(std::string()))},
            {"keptNote", q(s.keptNote.value_or(std::string()))},
            {"failureNote", q(s.failureNote.value_or(std::string()))},
            {"administratorNote", q(s.administratorNote.value_or(std::string()))},
            {"reasonNote", q(s.reasonNote.value_or(std::string()))},
            {"hasRemainingItems", CompleteView::hasRemainingItems(controller_->result(), controller_->report())}};
}

QString FlowScreen::logText() const { return controller_ ? q(CleanLogSheet::text(controller_->report())) : QString(); }

QVariantMap FlowScreen::intro() const {
    if (!controller_) return {};
    // The qualifier is needed because the member intro hides the free function of the same name
    // inside this class.
    const auto content = sorvanto::intro(controller_->definition().module);
    QVariantList features;
    for (const auto& feature : content.features)
        features.append(
            QVariantMap{{"title", q(feature.title)}, {"symbol", q(feature.symbol)}, {"id", q(feature.id())}});
    return {{"title", q(content.title)},
            {"subtitle", q(content.subtitle)},
            {"features", features},
            {"accessory", q(IntroView::accessoryName(content.accessory))},
            {"heroCaption", q(content.heroCaption.value_or(std::string()))},
            {"showsSignature", content.showsSignature}};
}

// The switch has no default, so a compiler that warns about unhandled enumerators will point here
// when a module is added.
std::string heroSymbol(ModuleKind module) {
    switch (module) {
        case ModuleKind::checkup:
            return "sparkles";
        case ModuleKind::cleanup:
            return "trash.fill";
        case ModuleKind::protection:
            return "checkmark.shield.fill";
        case ModuleKind::performance:
            return "bolt.fill";
        case ModuleKind::applications:
            return "app.badge";
        case ModuleKind::clutter:
            return "folder.fill";
        case ModuleKind::spaceMap:
            return "chart.pie.fill";
        // These two have no symbol of their own and leave the switch for the shared fallback
        // below.
        case ModuleKind::myTools:
        case ModuleKind::myActivity:
            break;
    }
    return "sparkles";
}

QString FlowScreen::heroSymbol() const {
    // Qualified so that it reaches the free function and not this member. Without a controller the
    // module counts as checkup, which gives "sparkles".
    return q(sorvanto::heroSymbol(controller_ ? controller_->definition().module : ModuleKind::checkup));
}

void FlowScreen::startOver() {
    if (controller_) controller_->startOver();
}
void FlowScreen::startScan() {
    if (controller_) controller_->startScan();
}
void FlowScreen::reviewAll() {
    // Called without arguments, so no category or group is singled out, unlike in reviewTile.
    if (controller_) controller_->openManager();
}
void FlowScreen::reviewTile(int index) {
    const auto list = highlights();
    // The list is rebuilt at the time of the press and may be shorter than the one QML drew. With
    // two tiles left, index 2 is ignored, as is -1. The sign is tested before the index is cast to
    // an unsigned type.
    if (!controller_ || index < 0 || index >= static_cast<int>(list.size())) return;
    const auto& tile = list[static_cast<std::size_t>(index)];
    // The tile's category and group tell the manager where to open; the last argument stays unset.
    controller_->openManager(tile.categoryID, tile.groupID, std::nullopt);
}
void FlowScreen::runTile(int index) {
    const auto list = highlights();
    if (!controller_ || index < 0 || index >= static_cast<int>(list.size())) return;
    // Hands over the ids of this tile alone, so the other tiles' items stay out of the run.
    runWithin(*controller_, list[static_cast<std::size_t>(index)].itemIDs());
}
void FlowScreen::reviewRemaining() {
    if (controller_) controller_->reviewRemaining();
}

}  // namespace sorvanto
