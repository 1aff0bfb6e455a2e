#include "ui/manager/SimilarImagesView.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThreadPool>
#include <QVariantMap>

#include <memory>

#include "orchestration/ModuleController.h"
#include "platform/Localization.h"
#include "ui/manager/ItemRow.h"
#include "ui/manager/ManagerScreen.h"
#include "ui/manager/SelectionControl.h"
#include "ui/manager/SimilarImagesPane.h"
#include "ui/manager/SimilarPreview.h"
#include "kit/QtText.h"

namespace sorvanto {

SimilarImagesView::SimilarImagesView(QObject* parent)
    : QObject(parent), thumbs_({"id", "itemID", "path", "checked", "focused", "recommended", "tickName"}) {}

SimilarImagesView::FactsLoader SimilarImagesView::liveFactsLoader() {
    return [](const std::string& path, std::function<void(ImageFacts)> done) {
        QThreadPool::globalInstance()->start([path, done = std::move(done)]() mutable {
            auto facts = std::make_shared<ImageFacts>(ImageFacts::read(path));
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [facts, done = std::move(done)] { done(*facts); }, Qt::QueuedConnection);
        });
    };
}

QObject* SimilarImagesView::controllerObject() const { return controller_.data(); }
void SimilarImagesView::setControllerObject(QObject* controller) {
    setController(qobject_cast<ModuleController*>(controller));
}
QObject* SimilarImagesView::screenObject() const { return screen_.data(); }
void SimilarImagesView::setScreenObject(QObject* screen) { setScreen(qobject_cast<ManagerScreen*>(screen)); }

void SimilarImagesView::setController(ModuleController* controller) {
    if (controller_ == controller) return;
    if (controller_) disconnect(controller_, nullptr, this, nullptr);
    controller_ = controller;
    if (controller_) {
        // A bulk change moves the revision more than once: the pane follows once per change.
        connect(controller_, &ModuleController::selectionRevisionChanged, this, [this] {
            if (refreshQueued_) return;
            refreshQueued_ = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (refreshQueued_) refresh();
                },
                Qt::QueuedConnection);
        });
        connect(controller_, &QObject::destroyed, this, &SimilarImagesView::refresh);
    }
    emit controllerChanged();
    refresh();
}

void SimilarImagesView::setScreen(ManagerScreen* screen) {
    if (screen_ == screen) return;
    if (screen_) disconnect(screen_, nullptr, this, nullptr);
    screen_ = screen;
    if (screen_) {
        connect(screen_, &ManagerScreen::changed, this, &SimilarImagesView::refresh);
        connect(screen_, &ManagerScreen::selectionChanged, this, &SimilarImagesView::refresh);
        // The manager may build a new screen for its controller: until it hands the pane the
        // new one, the pane shows nothing rather than items of a screen that is gone.
        connect(screen_, &QObject::destroyed, this, &SimilarImagesView::refresh);
    }
    emit screenChanged();
    refresh();
}

void SimilarImagesView::refresh() {
    refreshQueued_ = false;
    rebuild();
}

void SimilarImagesView::rebuild() {
    // The screen's visible items point into its own copy of the result, which a later refresh
    // replaces: the pane keeps copies.
    items_.clear();
    std::optional<std::string> focusedID;
    if (screen_) {
        for (const auto* item : screen_->visible()) items_.push_back(*item);
        const QString id = screen_->focusedItemID();
        if (!id.isEmpty()) focusedID = id.toStdString();
    }
    std::vector<const CleanItem*> pointers;
    for (const auto& item : items_) pointers.push_back(&item);
    const CleanItem* focused = SimilarImagesPane::focused(pointers, focusedID);

    static const std::set<std::string> kNone;
    const auto& selection = controller_ ? controller_->selection() : kNone;
    QList<QVariantMap> cells;
    for (const auto& item : items_) {
        const bool checked = selection.count(item.id) > 0;
        cells.append(QVariantMap{
            {"id", q(item.id)},
            {"itemID", q(item.id)},
            {"path", q(SimilarPreview::imagePath(item))},
            {"checked", checked},
            {"focused", focused && focused->id == item.id},
            {"recommended", item.tags.count("recommended-keep") > 0},
            {"tickName", q(checked ? sorvanto::tr("Selected") : sorvanto::tr("Not selected"))},
        });
    }
    thumbs_.update(cells);

    QString label;
    QVariantList entries;
    if (controller_) {
        const bool smart = SelectionControl::isSmart(pointers, controller_->selection());
        const auto state = controller_->selectionState(items_);
        label = q(SelectionControl::label(smart, state));
        for (const auto& entry : SelectionControl::entries(pointers, smart, state)) {
            entries.append(QVariantMap{{"id", q(entry.id)}, {"title", q(entry.title)}, {"enabled", entry.enabled}});
        }
    }
    if (label != selectLabel_ || entries != selectEntries_) {
        selectLabel_ = label;
        selectEntries_ = entries;
        emit selectionChanged();
    }

    // A preview belongs to one item and its file: another item or another path starts a fresh
    // preview with no facts; the same item with changed tags or name is only redrawn.
    const bool sameItem =
        focused && preview_ && preview_->id == focused->id && previewPath_ == SimilarPreview::imagePath(*focused);
    if (sameItem) {
        if (!(*preview_ == *focused)) {
            const bool sizeMoved = preview_->size != focused->size;
            preview_ = *focused;
            emit previewChanged();
            if (sizeMoved && facts_) emit factsChanged();
        }
        return;
    }
    if (!focused && !preview_) return;
    const bool hadFacts = facts_.has_value();
    facts_.reset();
    ++factsRequest_;
    if (focused) {
        preview_ = *focused;
        previewPath_ = SimilarPreview::imagePath(*focused);
        if (loader_) {
            QPointer<SimilarImagesView> self(this);
            const std::uint64_t request = factsRequest_;
            loader_(previewPath_, [self, request](ImageFacts facts) {
                if (!self || self->factsRequest_ != request) return;
                self->facts_ = std::move(facts);
                emit self->factsChanged();
            });
        }
    } else {
        preview_.reset();
        previewPath_.clear();
    }
    emit previewChanged();
    if (hadFacts) emit factsChanged();
}

QString SimilarImagesView::previewID() const { return preview_ ? q(preview_->id) : QString(); }
QString SimilarImagesView::previewName() const { return preview_ ? q(preview_->name) : QString(); }

QString SimilarImagesView::previewPath() const { return preview_ ? q(previewPath_) : QString(); }

QString SimilarImagesView::previewLocation() const {
    return preview_ ? q(ItemRow::breadcrumb(previewPath_)) : QString();
}

QString SimilarImagesView::assessment() const {
    if (!preview_) return {};
    return q(SimilarPreview::assessment(*preview_).value_or(std::string()));
}

QVariantList SimilarImagesView::facts() const {
    QVariantList rows;
    if (!facts_ || !preview_) return rows;
    for (const auto& row : SimilarPreview::factRows(*facts_, preview_->size)) {
        rows.append(QVariantMap{{"label", q(row.label)}, {"value", q(row.value)}});
    }
    return rows;
}

void SimilarImagesView::toggle(const QString& id) {
    if (!controller_) return;
    const std::string itemID = id.toStdString();
    const bool shown =
        std::any_of(items_.begin(), items_.end(), [&](const CleanItem& item) { return item.id == itemID; });
    if (shown) SimilarImagesPane::toggle(itemID, *controller_);
}

void SimilarImagesView::focus(const QString& id) {
    if (screen_) screen_->setFocusedItemID(id);
}

void SimilarImagesView::applySelection(const QString& entryID) {
    if (!controller_) return;
    std::vector<const CleanItem*> pointers;
    for (const auto& item : items_) pointers.push_back(&item);
    SelectionControl::apply(entryID.toStdString(), pointers, *controller_);
}

void SimilarImagesView::revealPreview() {
    if (preview_) FileReveal::reveal(previewPath_, reveal_);
}

}  // namespace sorvanto
