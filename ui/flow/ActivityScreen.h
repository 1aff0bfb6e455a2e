#pragma once
// What the My Activity screen draws, for QML: one activity snapshot built afresh from the
// statistics store whenever the store changes, turned into texts, colours and lists. The
// screen writes nothing; its buttons only change the main window's selected module.

#include <QObject>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "activity/ActivitySnapshot.h"
#include "model/StatsStore.h"

namespace sorvanto {

class ActivityScreen : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantMap snapshot READ snapshot NOTIFY changed)

public:
    // Over the default source: the process's shared store and the live startup volume, unless
    // a test set another one.
    explicit ActivityScreen(QObject* parent = nullptr);
    ActivityScreen(StatsStore& store, ActivitySnapshot::Runtime runtime, QObject* parent = nullptr);
    ~ActivityScreen() override;

    QVariantMap snapshot() const { return view_; }

    // The storage bar's segment widths in a bar of that width (its inner width is 8 less), one
    // per drawn segment, with the segment's colour: [{width, color}].
    Q_INVOKABLE QVariantList storageSegments(double width) const;
    // The time curve's points in a box of that size, as [x, y, x, y, ...].
    Q_INVOKABLE QVariantList curvePoints(double width, double height) const;

    struct Source {
        StatsStore* store = nullptr;
        ActivitySnapshot::Runtime runtime;
    };
    // What screens made from QML read from now on; an empty source restores the live one.
    static void setDefaultSource(Source source);

    // The texts and lists of a snapshot, as the view reads them.
    static QVariantMap describe(const ActivitySnapshot& snapshot);

signals:
    void changed();

private:
    void refresh();

    StatsStore& store_;
    ActivitySnapshot::Runtime runtime_;
    StatsStore::ObserverToken token_ = 0;
    ActivitySnapshot current_;
    QVariantMap view_;
};

}  // namespace sorvanto
