#pragma once
// What the My Tools page draws, for QML: the search text, the favourites (the defaults key
// "favoriteTools") and the scan history ("tools.lastScan") turned into the grid's two sections
// of cards, each card's texts, icon, last-scan line and initial folder. Toggling a star writes
// the favourites; reaching a tool's results records its scan time. The page builds a new screen
// each time the grid is shown, so the stored values are read then and after its own writes.

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>

#include "modules/tools/ToolKind.h"
#include "platform/Dates.h"
#include "platform/UserDefaults.h"

namespace sorvanto {

class ToolsScreen : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    // {favorites: [card], others: [card], showsTitles: bool, empty: bool}
    Q_PROPERTY(QVariantMap sections READ sections NOTIFY sectionsChanged)

public:
    struct Source {
        platform::UserDefaults* defaults = nullptr;  // null: the standard store
        std::function<Date()> now;                   // empty: the system clock
        std::string home;                            // empty: the user's home folder
        std::string timeZoneID;                      // empty: the current zone
    };
    // What screens made from QML read from now on; an empty source restores the live one.
    static void setDefaultSource(Source source);

    explicit ToolsScreen(QObject* parent = nullptr);
    ToolsScreen(Source source, QObject* parent = nullptr);
    ~ToolsScreen() override;

    QString query() const { return query_; }
    void setQuery(const QString& query);
    QVariantMap sections() const { return sections_; }

    Q_INVOKABLE void toggleFavorite(const QString& tool);
    // The tool's flow reached its results: its scan time is now.
    Q_INVOKABLE void recordResults(const QString& tool);
    // Rebuilds the sections from the stored values (the last-scan lines are drawn afresh).
    Q_INVOKABLE void refresh();

    // One card: {id, title, summary, symbol, shape, iconTop, iconBottom, isFavorite, lastScan
    // (the line, or empty), folderTool, folder}.
    QVariantMap card(ToolKind tool, bool favorite) const;
    static bool isFolderTool(ToolKind tool);

signals:
    void queryChanged();
    void sectionsChanged();

private:
    platform::UserDefaults& defaults() const;
    Date now() const;

    Source source_;
    QString query_;
    QVariantMap sections_;
};

}  // namespace sorvanto
