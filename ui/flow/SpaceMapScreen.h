#pragma once
// The Space Map results screen as QML reads it: the folder shown with its breadcrumb trail and
// back and forward arrows, the list of its children with their ticks, protection notes and cloud
// badges, the select menu, the disk-usage strip and the selection summary. Every change of the
// ticks stages the removal items in the module controller; "Review and Remove" opens the results
// manager on them. The rules themselves live in modules/spacemap (SpaceMap::Browser).

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

#include "modules/spacemap/CirclePacking.h"
#include "modules/spacemap/SpaceMapBrowser.h"
#include "orchestration/ModuleController.h"

namespace sorvanto {

class SpaceMapScreen : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* controller READ controllerObject WRITE setControllerObject NOTIFY controllerChanged)
    Q_PROPERTY(bool ready READ ready NOTIFY changed)
    Q_PROPERTY(QString currentPath READ currentPath NOTIFY changed)
    Q_PROPERTY(QVariantMap header READ header NOTIFY changed)
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    Q_PROPERTY(QString smallerText READ smallerText NOTIFY changed)
    Q_PROPERTY(QVariantList crumbs READ crumbs NOTIFY changed)
    Q_PROPERTY(bool crumbsElided READ crumbsElided NOTIFY changed)
    Q_PROPERTY(bool canGoBack READ canGoBack NOTIFY changed)
    Q_PROPERTY(bool canGoForward READ canGoForward NOTIFY changed)
    Q_PROPERTY(QString selectValue READ selectValue NOTIFY changed)
    Q_PROPERTY(bool canSelectAll READ canSelectAll NOTIFY changed)
    Q_PROPERTY(bool canDeselectAll READ canDeselectAll NOTIFY changed)
    Q_PROPERTY(QVariantMap diskUsage READ diskUsage NOTIFY changed)
    Q_PROPERTY(QString countText READ countText NOTIFY changed)
    Q_PROPERTY(QString totalText READ totalText NOTIFY changed)
    Q_PROPERTY(bool hasTicks READ hasTicks NOTIFY changed)
    Q_PROPERTY(QString hovered READ hovered WRITE setHovered NOTIFY hoveredChanged)
    Q_PROPERTY(QString hoveredTooltip READ hoveredTooltip NOTIFY hoveredChanged)

public:
    explicit SpaceMapScreen(QObject* parent = nullptr);

    // For tests and the demo: a screen over a tree without a controller.
    void setTree(std::shared_ptr<SpaceNode> root, SpaceMap::Browser::Setup setup);

    QObject* controllerObject() const { return controller_; }
    void setControllerObject(QObject* controller);

    bool ready() const { return browser_ != nullptr; }
    QString currentPath() const;
    QVariantMap header() const;
    QVariantList rows() const;
    QString smallerText() const;
    QVariantList crumbs() const;
    bool crumbsElided() const;
    bool canGoBack() const;
    bool canGoForward() const;
    QString selectValue() const;
    bool canSelectAll() const;
    bool canDeselectAll() const;
    QVariantMap diskUsage() const;
    QString countText() const;
    QString totalText() const;
    bool hasTicks() const;
    QString hovered() const { return hovered_; }
    void setHovered(const QString& id);
    // Clears the hover only when `id` still holds it (a later enter may have taken it already).
    Q_INVOKABLE void leave(const QString& id);
    QString hoveredTooltip() const;

    Q_INVOKABLE void open(const QString& path);
    Q_INVOKABLE void jump(const QString& path);
    Q_INVOKABLE void back();
    Q_INVOKABLE void forward();
    Q_INVOKABLE void toggle(const QString& path);
    Q_INVOKABLE void selectAll();
    Q_INVOKABLE void deselectAll();
    Q_INVOKABLE void reviewAndRemove();

    // The bubbles of the current folder in a view of that size, for the bubble map.
    std::vector<BubbleMap::Entry> bubbles(double width, double height) const;
    bool isTicked(const SpaceNode& node) const;
    // An item count in the short form of the user's locale ("950", "12K", "1.2M").
    static QString compactCount(std::int64_t count);
    // The header's count of a folder's items: "1 item", else the short count ("12K items").
    static QString itemsText(std::int64_t count);
    const SpaceMap::Browser* browser() const { return browser_.get(); }

signals:
    void controllerChanged();
    void changed();
    void hoveredChanged();
    // The folder shown changed (the bubble map animates).
    void folderChanged();

private:
    void rebuild();
    void ticksChanged();
    std::shared_ptr<SpaceNode> node(const QString& path) const;

    QPointer<ModuleController> controller_;
    std::unique_ptr<SpaceMap::Browser> browser_;
    QString hovered_;
};

}  // namespace sorvanto
