#pragma once
// The similar-images pane as QML draws it, over the manager screen's visible items and focused
// id and the module controller's selection: the strip's cells, the Select menu over the pane's
// items, and the preview of the focused picture with its assessment and facts.
//
// The facts of a preview are read off the GUI thread each time another picture is previewed;
// a reading that comes back after the focus moved on is dropped.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/CleanItem.h"
#include "ui/manager/FileReveal.h"
#include "ui/manager/ImageFacts.h"
#include "ui/manager/RowListModel.h"

namespace sorvanto {
class ManagerScreen;
class ModuleController;

class SimilarImagesView : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* controller READ controllerObject WRITE setControllerObject NOTIFY controllerChanged)
    Q_PROPERTY(QObject* screen READ screenObject WRITE setScreenObject NOTIFY screenChanged)
    // Cells: id and itemID (the same), path, checked, focused, recommended, tickName ("Selected" / "Not selected").
    Q_PROPERTY(QObject* thumbs READ thumbsModel CONSTANT)
    Q_PROPERTY(QString selectLabel READ selectLabel NOTIFY selectionChanged)
    Q_PROPERTY(QVariantList selectEntries READ selectEntries NOTIFY selectionChanged)
    Q_PROPERTY(bool hasPreview READ hasPreview NOTIFY previewChanged)
    Q_PROPERTY(QString previewID READ previewID NOTIFY previewChanged)
    Q_PROPERTY(QString previewName READ previewName NOTIFY previewChanged)
    Q_PROPERTY(QString previewPath READ previewPath NOTIFY previewChanged)
    Q_PROPERTY(QString previewLocation READ previewLocation NOTIFY previewChanged)
    Q_PROPERTY(QString assessment READ assessment NOTIFY previewChanged)
    Q_PROPERTY(bool factsLoaded READ factsLoaded NOTIFY factsChanged)
    // Rows: label, value.
    Q_PROPERTY(QVariantList facts READ facts NOTIFY factsChanged)

public:
    // Reads the facts of a path off the GUI thread and hands them to `done` on the GUI thread.
    using FactsLoader = std::function<void(const std::string& path, std::function<void(ImageFacts)> done)>;

    explicit SimilarImagesView(QObject* parent = nullptr);

    void setController(ModuleController* controller);
    void setScreen(ManagerScreen* screen);
    void setFactsLoader(FactsLoader loader) { loader_ = std::move(loader); }
    void setRevealRuntime(FileReveal::Runtime runtime) { reveal_ = std::move(runtime); }
    static FactsLoader liveFactsLoader();

    QObject* controllerObject() const;
    void setControllerObject(QObject* controller);
    QObject* screenObject() const;
    void setScreenObject(QObject* screen);
    QObject* thumbsModel() { return &thumbs_; }
    RowListModel& thumbs() { return thumbs_; }

    QString selectLabel() const { return selectLabel_; }
    QVariantList selectEntries() const { return selectEntries_; }
    bool hasPreview() const { return preview_.has_value(); }
    QString previewID() const;
    QString previewName() const;
    QString previewPath() const;
    QString previewLocation() const;
    QString assessment() const;
    bool factsLoaded() const { return facts_.has_value(); }
    QVariantList facts() const;

    // The items the pane shows, in display order.
    const std::vector<CleanItem>& items() const { return items_; }

    // Flips the selection of one item; the focus stays.
    Q_INVOKABLE void toggle(const QString& id);
    // Makes the item the focused one of the manager screen.
    Q_INVOKABLE void focus(const QString& id);
    Q_INVOKABLE void applySelection(const QString& entryID);
    Q_INVOKABLE void revealPreview();
    // Re-reads the screen and the controller (also done on their change signals).
    Q_INVOKABLE void refresh();

signals:
    void controllerChanged();
    void screenChanged();
    void selectionChanged();
    void previewChanged();
    void factsChanged();

private:
    void rebuild();

    QPointer<ModuleController> controller_;
    QPointer<ManagerScreen> screen_;
    FactsLoader loader_ = liveFactsLoader();
    FileReveal::Runtime reveal_ = FileReveal::Runtime::live();
    RowListModel thumbs_;
    std::vector<CleanItem> items_;
    QString selectLabel_;
    QVariantList selectEntries_;
    std::optional<CleanItem> preview_;
    std::string previewPath_;
    std::optional<ImageFacts> facts_;
    std::uint64_t factsRequest_ = 0;
    bool refreshQueued_ = false;
};

}  // namespace sorvanto
