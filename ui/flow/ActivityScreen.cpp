/*
 * Turns the state of a statistics store into one map of ready-made texts, colours and lists that
 * QML binds to. The store calls back on a change, a new snapshot is taken and described, and QML
 * is notified when the resulting map differs from the last one. Two things depend on the size of
 * the view and so stay outside the map: the storage bar and the time curve are computed on request
 * from the stored snapshot. The source that default-built screens read is a process-wide setting,
 * so it has to be set before those screens are created.
 */
#include "ui/flow/ActivityScreen.h"

#include <QColor>
#include <QLocale>

#include "activity/ActivityCards.h"
#include "activity/DurationText.h"
#include "model/MacModel.h"
#include "orchestration/ModuleTheme.h"
#include "platform/LocalizedText.h"
#include "platform/Localization.h"
#include "platform/SizeFormat.h"
#include "kit/QtText.h"

namespace sorvanto {

namespace {

// QColor's integer constructor takes components from 0 to 255, while the theme colours below are
// fractions from 0 to 1 with an opacity; mixing up the two helpers would give wrong colours.
QColor rgb(const ActivityCards::Rgb& c) { return QColor(c.red, c.green, c.blue); }
QColor themeColor(const ThemeColor& c) { return QColor::fromRgbF(c.red, c.green, c.blue, c.opacity); }

// The module's badge colours and shape, as the icon of a card draws them.
void addTheme(QVariantMap& map, ModuleKind module) {
    const auto theme = ModuleTheme::of(module);
    map.insert(QStringLiteral("module"), q(toRaw(module)));
    map.insert(QStringLiteral("shape"), QString::fromLatin1(toRaw(theme.shape)));
    map.insert(QStringLiteral("iconTop"), themeColor(theme.iconTop));
    map.insert(QStringLiteral("iconBottom"), themeColor(theme.iconBottom));
}

// The one shared source, built on first use and returned by reference so that the setter and the
// constructor work on the same object.
ActivityScreen::Source& activityDefaultSource() {
    static ActivityScreen::Source source;
    return source;
}

}  // namespace

// Screens that already exist keep the store reference and runtime they were built with. The store
// is held by pointer and not owned here, so it must outlive the screens made from it.
void ActivityScreen::setDefaultSource(Source source) { activityDefaultSource() = std::move(source); }

// The store pointer decides for both arguments: when it is null, the runtime of the source is
// ignored too and the live one is used.
ActivityScreen::ActivityScreen(QObject* parent)
    : ActivityScreen(
          activityDefaultSource().store ? *activityDefaultSource().store : StatsStore::shared(),
          activityDefaultSource().store ? activityDefaultSource().runtime : ActivitySnapshot::Runtime::live(), parent) {
}

ActivityScreen::ActivityScreen(StatsStore& store, ActivitySnapshot::Runtime runtime, QObject* parent)
    : QObject(parent), store_(store), runtime_(std::move(runtime)) {
    // The callback captures this, which is why the destructor must remove the observer. The
    // property that changed is ignored, since the snapshot is rebuilt as a whole.
    token_ = store_.observe([this](StatsStore::Property) { refresh(); });
    refresh();
}

ActivityScreen::~ActivityScreen() { store_.removeObserver(token_); }

// The map is made before the snapshot is moved into current_, as next must not be read afterwards.
// current_ is replaced even when the map is unchanged, so the size-dependent methods work from the
// newest snapshot, while equal maps cause no signal and no QML update.
void ActivityScreen::refresh() {
    ActivitySnapshot next = ActivitySnapshot::live(store_, runtime_);
    QVariantMap view = describe(next);
    current_ = std::move(next);
    if (view == view_) return;
    view_ = std::move(view);
    emit changed();
}

QVariantMap ActivityScreen::describe(const ActivitySnapshot& s) {
    QVariantMap map;
    map.insert(QStringLiteral("since"), q(ActivityCards::sinceText(s.since, QLocale().name().toStdString())));
    map.insert(QStringLiteral("grade"), q(toRaw(s.grade)));
    map.insert(QStringLiteral("gradeTitle"), q(displayTitle(s.grade)));
    map.insert(QStringLiteral("statusColor"), rgb(ActivityCards::statusColor(s.grade)));
    map.insert(QStringLiteral("glowColor"), rgb(ActivityCards::glowColor(s.grade)));
    map.insert(QStringLiteral("deviceName"), q(s.deviceName));
    map.insert(QStringLiteral("deviceSymbol"), q(ActivityCards::deviceSymbol(MacModel::familyOf(s.deviceName))));
    map.insert(QStringLiteral("volumeName"), q(s.volumeName));
    // The sentence is joined from separately translated pieces, so the order of used size and
    // total is fixed and the pieces carry their own spaces.
    map.insert(QStringLiteral("usage"), q(SizeFormat::standard(s.volumeUsed) + sorvanto::tr(" of ") +
                                          SizeFormat::standard(s.volumeTotal) + sorvanto::tr(" used")));
    map.insert(QStringLiteral("usedFraction"), s.usedFraction());
    // The key is present in both cases; an empty text means there is nothing to warn about.
    map.insert(QStringLiteral("findingsNote"),
               s.findingsKnown ? QString()
                               : q(sorvanto::tr("No recent scan is known: threats and junk are not counted yet.")));

    map.insert(QStringLiteral("cleanedTotal"), q(SizeFormat::standard(s.cleanedTotal())));
    map.insert(QStringLiteral("cleanedLast30Days"), q(SizeFormat::standard(s.cleanedLast30Days)));
    QVariantList rows;
    for (const auto& row : ActivityCards::storageRows(s)) {
        rows.append(QVariantMap{{QStringLiteral("title"), q(row.title)},
                                {QStringLiteral("size"), q(SizeFormat::standard(row.bytes))},
                                {QStringLiteral("color"), rgb(row.color)}});
    }
    map.insert(QStringLiteral("storageRows"), rows);

    map.insert(QStringLiteral("timeSavedTotal"), q(DurationText::shortText(s.timeSavedTotal())));
    map.insert(QStringLiteral("timeSavedLast30Days"), q(DurationText::shortText(s.timeSavedLast30Days)));
    QVariantList saved;
    for (const auto& entry : s.timeSaved) {
        saved.append(
            QVariantMap{{QStringLiteral("id"), q(entry.id)},
                        {QStringLiteral("title"), q(entry.title)},
                        {QStringLiteral("text"), q(sorvanto::tr("+ ") + DurationText::shortText(entry.seconds))}});
    }
    map.insert(QStringLiteral("timeSaved"), saved);

    QVariantList recommendations;
    for (const auto& r : s.recommendations) {
        QVariantMap item{{QStringLiteral("id"), q(r.id)},
                         {QStringLiteral("title"), q(r.title)},
                         {QStringLiteral("detail"), q(r.detail)},
                         {QStringLiteral("symbol"), q(r.symbol)}};
        addTheme(item, r.module);
        recommendations.append(item);
    }
    map.insert(QStringLiteral("recommendations"), recommendations);
    // The cast gives the count the type that %lld in the plural text expects.
    map.insert(QStringLiteral("recommendationCount"), q(countedText(static_cast<long long>(s.recommendations.size()),
                                                                    "1 Recommendation", "%lld Recommendations")));
    map.insert(QStringLiteral("pileDepth"), ActivityCards::pileDepth(s.recommendations.size()));

    QVariantList shortcuts;
    for (const auto& card : ActivityCards::shortcutCards()) {
        QVariantMap item{{QStringLiteral("symbol"), q(card.symbol)},
                         {QStringLiteral("text"), q(card.text)},
                         {QStringLiteral("cta"), q(card.cta)}};
        addTheme(item, card.module);
        shortcuts.append(item);
    }
    map.insert(QStringLiteral("shortcuts"), shortcuts);
    return map;
}

// kept holds indices into rows, while widths runs parallel to kept. If rows 0 and 2 of three are
// kept, widths[1] belongs to rows[2], hence the colour lookup through kept[k]. A bar 300 wide
// shares out 292.
QVariantList ActivityScreen::storageSegments(double width) const {
    const auto rows = ActivityCards::storageRows(current_);
    std::vector<double> values;
    for (const auto& row : rows) values.push_back(static_cast<double>(row.bytes));
    const auto kept = ActivityCards::drawnSegments(values);
    std::vector<double> keptValues;
    for (auto i : kept) keptValues.push_back(values[i]);
    const auto widths = ActivityCards::segmentWidths(keptValues, width - 8);
    QVariantList segments;
    for (std::size_t k = 0; k < kept.size(); ++k) {
        segments.append(
            QVariantMap{{QStringLiteral("width"), widths[k]}, {QStringLiteral("color"), rgb(rows[kept[k]].color)}});
    }
    return segments;
}

// Point k sits at positions 2k and 2k + 1 of the flat list.
QVariantList ActivityScreen::curvePoints(double width, double height) const {
    QVariantList list;
    for (const auto& p : ActivityCards::curvePoints(current_.timeCurve, width, height)) {
        list.append(p.x);
        list.append(p.y);
    }
    return list;
}

}  // namespace sorvanto
