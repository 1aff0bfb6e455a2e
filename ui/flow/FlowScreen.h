#pragma once
// The module flow screen of one controller, as the QML flow view reads it: which phase screen to
// show, the overlays over it, and every text and number the scanning, results, working and
// complete screens draw. The view's buttons call back into the controller through it.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <vector>

#include "orchestration/ModuleController.h"
#include "model/ModuleKind.h"
#include "ui/flow/ResultHighlight.h"

namespace sorvanto {

class FlowScreen : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* controller READ controllerObject WRITE setControllerObject NOTIFY controllerChanged)
    Q_PROPERTY(QString fullDiskAccess READ fullDiskAccess WRITE setFullDiskAccess NOTIFY changed)
    Q_PROPERTY(QString module READ module NOTIFY controllerChanged)
    Q_PROPERTY(QString moduleTitle READ moduleTitle NOTIFY controllerChanged)
    Q_PROPERTY(QVariantMap theme READ theme NOTIFY controllerChanged)
    Q_PROPERTY(QString screen READ screen NOTIFY changed)
    Q_PROPERTY(bool transitionScales READ transitionScales NOTIFY changed)
    Q_PROPERTY(bool showsStartOver READ showsStartOver NOTIFY changed)
    Q_PROPERTY(bool showsTitle READ showsTitle NOTIFY changed)
    Q_PROPERTY(bool showsBanner READ showsBanner NOTIFY changed)
    Q_PROPERTY(bool showsError READ showsError NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(QString scanningTitle READ scanningTitle NOTIFY controllerChanged)
    Q_PROPERTY(QString workingTitle READ workingTitle NOTIFY controllerChanged)
    Q_PROPERTY(QString progressDetail READ progressDetail NOTIFY changed)
    Q_PROPERTY(QString percentText READ percentText NOTIFY changed)
    Q_PROPERTY(QString headingText READ headingText NOTIFY changed)
    Q_PROPERTY(QString reviewAllTitle READ reviewAllTitle NOTIFY controllerChanged)
    Q_PROPERTY(QString emptyTitle READ emptyTitle NOTIFY changed)
    Q_PROPERTY(QString emptySubtitle READ emptySubtitle NOTIFY changed)
    // The empty result says why it is empty (its folder is missing) rather than that all is tidy.
    Q_PROPERTY(bool emptyForAReason READ emptyForAReason NOTIFY changed)
    Q_PROPERTY(QVariantList tiles READ tiles NOTIFY changed)
    Q_PROPERTY(QVariantMap complete READ complete NOTIFY changed)
    Q_PROPERTY(QString logText READ logText NOTIFY changed)
    Q_PROPERTY(QVariantMap intro READ intro NOTIFY controllerChanged)
    Q_PROPERTY(QString heroSymbol READ heroSymbol NOTIFY controllerChanged)

public:
    // The highlights of a result, at most three shown; each module's builder is installed by the
    // subsystem that writes them. Without one the results screen shows its heading alone.
    using HighlightBuilder = std::function<std::vector<ResultHighlight>(const ModuleController&, const ScanResult&)>;
    static void setHighlightBuilder(HighlightBuilder builder);

    explicit FlowScreen(QObject* parent = nullptr);

    QObject* controllerObject() const { return controller_; }
    void setControllerObject(QObject* controller);
    ModuleController* controller() const { return controller_; }

    QString fullDiskAccess() const { return fullDiskAccess_; }
    void setFullDiskAccess(const QString& state);

    QString module() const;
    QString moduleTitle() const;
    QVariantMap theme() const;
    QString screen() const;
    bool transitionScales() const;
    bool showsStartOver() const;
    bool showsTitle() const;
    bool showsBanner() const;
    bool showsError() const;
    QString errorText() const;
    QString scanningTitle() const;
    QString workingTitle() const;
    QString progressDetail() const;
    QString percentText() const;
    QString headingText() const;
    QString reviewAllTitle() const;
    QString emptyTitle() const;
    QString emptySubtitle() const;
    bool emptyForAReason() const;
    QVariantList tiles() const;
    QVariantMap complete() const;
    // The clean log sheet's text: the last report's log lines (none without a report).
    QString logText() const;
    // The intro's title, subtitle, features (title, symbol, id), accessory name, hero caption
    // (empty when none) and whether the Checkup signature shows.
    QVariantMap intro() const;
    QString heroSymbol() const;

    // The results layout for a screen width and the number of tiles shown (that of `tiles`, at
    // most three): columns, placement and the tiles' widths. The view passes the count of the
    // tiles it draws, so its layout changes with them.
    Q_INVOKABLE QVariantMap resultsLayout(double width, int tileCount) const;

    Q_INVOKABLE void startOver();
    Q_INVOKABLE void startScan();
    Q_INVOKABLE void reviewAll();
    Q_INVOKABLE void reviewTile(int index);
    // Narrows the selection to the tile's items, then starts the run.
    Q_INVOKABLE void runTile(int index);
    Q_INVOKABLE void reviewRemaining();

signals:
    void controllerChanged();
    void changed();

private:
    std::vector<ResultHighlight> highlights() const;

    QPointer<ModuleController> controller_;
    QString fullDiskAccess_ = QStringLiteral("granted");
    std::vector<QMetaObject::Connection> connections_;
};

// The symbol at the heart of a module's hero artwork.
std::string heroSymbol(ModuleKind module);

// Narrows the controller's selection to the given ids (a new selection revision) and starts
// its run.
void runWithin(ModuleController& controller, const std::set<std::string>& itemIDs);

}  // namespace sorvanto
