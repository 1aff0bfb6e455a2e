/*
 * Declares the QObject that QML binds to for one ModuleController. Its properties fall into groups
 * by notify signal: changed covers what is listed and how, selectionChanged covers the footer and
 * the select menu, and the search text and error text have signals of their own. User input
 * arrives through the few writable properties and the invokables, while simple getters read cached
 * members that the private refresh and update functions are there to renew. An item is addressed
 * by its row in the visible list, its position in the index, or its selection slot in the
 * controller, and these numbers are not interchangeable.
 */
#pragma once
// The results manager screen of one module controller: the screen's own state (filter row, show
// kind, focused item, search text, sort choice), everything derived from it and from the
// controller, and the list models the QML screen draws. The category, group, scope and selection
// live in the controller; the rest starts fresh with each screen.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orchestration/ModuleController.h"
#include "ui/manager/DataManagerView.h"
#include "ui/manager/FileReveal.h"
#include "ui/manager/ManagerFooter.h"
#include "ui/manager/ItemListModel.h"
#include "ui/manager/RowListModel.h"

namespace sorvanto {

// QML can write only query, filterID, showKind and focusedItemID; category, group, sort and
// selection go through the invokables. The four models are CONSTANT because they are members
// returned by address: the pointer stays the same for the life of the screen and only the content
// changes.
class ManagerScreen : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString layout READ layoutName NOTIFY changed)
    Q_PROPERTY(QString columnsKind READ columnsKind NOTIFY changed)
    Q_PROPERTY(double categoryColumnWidth READ categoryColumnWidth NOTIFY changed)
    Q_PROPERTY(double firstColumnWidth READ firstColumnWidth NOTIFY changed)
    Q_PROPERTY(QString categoryID READ categoryID NOTIFY changed)
    Q_PROPERTY(QVariantMap categoryHeading READ categoryHeading NOTIFY changed)
    Q_PROPERTY(QVariantMap itemHeading READ itemHeading NOTIFY changed)
    Q_PROPERTY(bool hasCurrentGroup READ hasCurrentGroup NOTIFY changed)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(QVariantList sortKeys READ sortKeys NOTIFY changed)
    Q_PROPERTY(QString sortKey READ sortKey NOTIFY changed)
    Q_PROPERTY(QString sortTitle READ sortTitle NOTIFY changed)
    Q_PROPERTY(bool sortAscending READ sortAscending NOTIFY changed)
    Q_PROPERTY(QString filterID READ filterID WRITE setFilterID NOTIFY changed)
    Q_PROPERTY(QString showKind READ showKind WRITE setShowKind NOTIFY changed)
    Q_PROPERTY(QString showValue READ showValue NOTIFY changed)
    Q_PROPERTY(QString focusedItemID READ focusedItemID WRITE setFocusedItemID NOTIFY changed)
    Q_PROPERTY(QVariantMap focusedUpdate READ focusedUpdate NOTIFY changed)
    Q_PROPERTY(QString selectLabel READ selectLabel NOTIFY selectionChanged)
    Q_PROPERTY(QVariantList selectEntries READ selectEntries NOTIFY selectionChanged)
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY changed)
    Q_PROPERTY(QString footerText READ footerText NOTIFY selectionChanged)
    Q_PROPERTY(QString footerSize READ footerSize NOTIFY selectionChanged)
    Q_PROPERTY(QString buttonTitle READ buttonTitle NOTIFY selectionChanged)
    Q_PROPERTY(bool buttonEnabled READ buttonEnabled NOTIFY selectionChanged)
    Q_PROPERTY(QString actionError READ actionError NOTIFY actionErrorChanged)
    Q_PROPERTY(QString module READ module CONSTANT)
    Q_PROPERTY(QObject* categories READ categoriesModel CONSTANT)
    Q_PROPERTY(QObject* groups READ groupsModel CONSTANT)
    Q_PROPERTY(QObject* filters READ filtersModel CONSTANT)
    Q_PROPERTY(QObject* items READ itemsModel CONSTANT)

public:
    // Adds an exception for a threat finding; throws with the user-facing text on failure.
    using ExcludeFinding = std::function<void(const CleanItem&)>;
    using Now = std::function<Date()>;

    // Keeps a reference to the controller without owning it, so the controller has to outlive the
    // screen. ManagerSession creates the screen without a parent and owns it through a unique_ptr;
    // a parent as well would mean two owners.
    explicit ManagerScreen(ModuleController& controller, QObject* parent = nullptr);

    // Takes a function rather than a fixed date, so the time can be read anew at each call.
    void setNow(Now now);
    // This header gives exclude_ no default, and calling an empty std::function throws
    // std::bad_function_call.
    void setExcludeFinding(ExcludeFinding exclude) { exclude_ = std::move(exclude); }
    // Replaces the live runtime that reveal_ starts with.
    void setRevealRuntime(FileReveal::Runtime runtime) { reveal_ = std::move(runtime); }

    QString title() const;
    QString layoutName() const;
    QString columnsKind() const;
    double categoryColumnWidth() const { return columns_.categoryWidth; }
    double firstColumnWidth() const { return columns_.firstWidth; }
    QString categoryID() const;
    QVariantMap categoryHeading() const;
    QVariantMap itemHeading() const;
    bool hasCurrentGroup() const;
    QString query() const { return QString::fromStdString(query_); }
    void setQuery(const QString& query);
    QVariantList sortKeys() const;
    QString sortKey() const;
    QString sortTitle() const;
    bool sortAscending() const;
    QString filterID() const { return QString::fromStdString(filterID_); }
    void setFilterID(const QString& id);
    // No kind chosen reads as an empty string in QML, so an empty stored kind could not be told
    // apart from none.
    QString showKind() const { return QString::fromStdString(showKind_.value_or(std::string())); }
    void setShowKind(const QString& kind);
    QString showValue() const;
    QString focusedItemID() const { return QString::fromStdString(focusedID_.value_or(std::string())); }
    void setFocusedItemID(const QString& id);
    QVariantMap focusedUpdate() const;
    QString selectLabel() const { return selectLabel_; }
    QVariantList selectEntries() const { return selectEntries_; }
    QString emptyText() const;
    // The four footer getters read one Summary, so text, size and button state change together
    // when footer_ is replaced.
    QString footerText() const { return QString::fromStdString(footer_.text); }
    QString footerSize() const { return QString::fromStdString(footer_.sizeText); }
    QString buttonTitle() const { return QString::fromStdString(footer_.buttonTitle); }
    bool buttonEnabled() const { return footer_.buttonEnabled; }
    QString actionError() const { return actionError_; }
    QString module() const;
    // The models are exposed as property getters, not as invokables: an invokable that returns a
    // parentless QObject hands its ownership to the QML engine, which could then delete a member
    // of this class.
    QObject* categoriesModel() { return &categoriesModel_; }
    QObject* groupsModel() { return &groupsModel_; }
    QObject* filtersModel() { return &filtersModel_; }
    QObject* itemsModel() { return &itemsModel_; }
    ItemListModel& items() { return itemsModel_; }
    RowListModel& categoryRows() { return categoriesModel_; }
    RowListModel& groupRows() { return groupsModel_; }
    RowListModel& filterRows() { return filtersModel_; }

    // The visible items as the lists show them (search, filter and sort applied).
    const std::vector<const CleanItem*>& visible() const { return visible_; }
    // Dereferences the shared pointer without a check, so categories_ must be set before the first
    // call. The reference lasts only as long as that list: once categories_ is replaced, it
    // dangles unless another owner keeps the old list.
    const std::vector<CleanCategory>& categories() const { return *categories_; }

    Q_INVOKABLE void chooseCategory(const QString& id);
    Q_INVOKABLE void chooseGroup(const QString& id);
    Q_INVOKABLE void chooseSortKey(const QString& raw);
    Q_INVOKABLE void chooseAscending(bool ascending);
    Q_INVOKABLE QVariantList showMenu() const;
    Q_INVOKABLE void toggle(int row);
    Q_INVOKABLE void applySelection(const QString& entryID);
    Q_INVOKABLE void primary();
    Q_INVOKABLE void back();
    Q_INVOKABLE void reveal(const QString& path);
    Q_INVOKABLE void revealItem(int row);
    Q_INVOKABLE void excludeFinding(int row);
    Q_INVOKABLE void dismissError();

signals:
    // One emission makes QML read again every binding on the many properties that name this
    // signal. ManagerSession also passes it on as layoutChanged.
    void changed();
    void queryChanged();
    // Kept apart from changed so that ticking an item need not re-evaluate the headings, sort and
    // filter bindings.
    void selectionChanged();
    void actionErrorChanged();

private:
    void reloadCategories();
    void refresh(bool listShapeMayChange = true);
    void refreshSelection();
    void changeSelection(const std::function<void()>& change);
    void updateRows();
    void updateFooter();
    void updateSelectMenu();
    SelectionState visibleState() const;
    // The position counts in the index, not in the visible list, and is not range checked. If
    // visiblePositions_ is {4, 0}, visible row 0 is position 4, and its state is asked of the
    // controller under slots_[4], not slots_[0].
    bool selectedAt(std::size_t position) const { return controller_.isSelected(slots_[position]); }
    SelectionState stateOf(const CleanItem& item) const;
    void updateVisible();
    std::string primaryTitle(const CleanCategory* current, std::int64_t count) const;
    const CleanCategory* category() const;
    DataManagerView::VisibleInputs inputs() const;

    // A reference cannot be pointed at another controller, which is why ManagerSession builds a
    // new screen when the controller changes.
    ModuleController& controller_;
    Now now_;
    ExcludeFinding exclude_;
    FileReveal::Runtime reveal_ = FileReveal::Runtime::live();

    // The controller's manager categories as the screen lists them, and what the lists need of
    // their items, gathered once per result: the index, each position's selection slot in the
    // controller, and which slots the manager's categories hold.
    // The controller's list (ModuleController::managerCategoryList), replaced on every change of
    // the result or the scope.
    std::shared_ptr<const std::vector<CleanCategory>> categories_;
    DataManagerView::ItemIndex index_;
    std::vector<std::uint32_t> slots_;
    // One char per slot rather than vector<bool>, whose packed bits cannot be handed out as
    // ordinary references.
    std::vector<char> shownSlots_;
    // The primary title with nothing selected, per category index (asked of the module once).
    mutable std::map<std::size_t, std::string> idleTitles_;
    // A fresh screen starts on this id, so it has to match a filter id the lists know.
    std::string filterID_ = "all";
    std::optional<std::string> showKind_;
    std::optional<std::string> focusedID_;
    std::string query_;
    // Unset at the start: a new screen has no sort choice of its own until one is stored here.
    std::optional<DataManagerView::SortChoice> sortOverride_;
    std::optional<std::string> lastCategoryID_;
    std::optional<std::string> lastGroupID_;

    DataManagerView::Columns columns_;
    // These pointers own nothing. When the list holding the items is replaced they must be rebuilt
    // before anyone reads them again, and visiblePositions_ must be rebuilt with them to keep the
    // same order and length.
    std::vector<const CleanItem*> visible_;
    std::vector<std::uint32_t> visiblePositions_;  // the same items as positions of the index
    ManagerFooter::Summary footer_;
    QString actionError_;
    QString selectLabel_;
    QVariantList selectEntries_;
    bool batching_ = false;
    bool refreshQueued_ = false;

    // Members are destroyed in reverse order of declaration, so the models go first, while the
    // item list and the caches above still exist.
    RowListModel categoriesModel_;
    RowListModel groupsModel_;
    RowListModel filtersModel_;
    ItemListModel itemsModel_;
};

}  // namespace sorvanto
