#pragma once
// The fixed colours of the results manager, as QML reads them: `ManagerPalette.selectedRow`.
// Most are the kit's palette under the manager's own names; the secondary text is the manager's
// own, brighter than the kit's.

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace sorvanto {

class ManagerPalette : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // The card's background runs from sheetTop (top-leading) to sheetBottom (bottom-trailing).
    Q_PROPERTY(QColor sheetTop READ sheetTop CONSTANT)
    Q_PROPERTY(QColor sheetBottom READ sheetBottom CONSTANT)
    Q_PROPERTY(QColor footer READ footer CONSTANT)
    Q_PROPERTY(QColor splitter READ splitter CONSTANT)
    Q_PROPERTY(QColor selectedRow READ selectedRow CONSTANT)
    Q_PROPERTY(QColor hoverRow READ hoverRow CONSTANT)
    Q_PROPERTY(QColor primaryText READ primaryText CONSTANT)
    Q_PROPERTY(QColor secondaryText READ secondaryText CONSTANT)
    Q_PROPERTY(QColor footerDetail READ footerDetail CONSTANT)
    Q_PROPERTY(QColor controlFill READ controlFill CONSTANT)
    Q_PROPERTY(QColor accent READ accent CONSTANT)
    Q_PROPERTY(QColor checkbox READ checkbox CONSTANT)
    Q_PROPERTY(QColor badge READ badge CONSTANT)
    Q_PROPERTY(QColor primary READ primary CONSTANT)
    Q_PROPERTY(QColor primaryBottom READ primaryBottom CONSTANT)
    Q_PROPERTY(QColor primaryDisabled READ primaryDisabled CONSTANT)
    Q_PROPERTY(QColor glassStroke READ glassStroke CONSTANT)

public:
    using QObject::QObject;

    static QColor sheetTop();
    static QColor sheetBottom();
    static QColor footer();
    static QColor splitter();
    static QColor selectedRow();
    static QColor hoverRow();
    static QColor primaryText();
    static QColor secondaryText();
    static QColor footerDetail();
    static QColor controlFill();
    static QColor accent();
    static QColor checkbox();
    static QColor badge();
    static QColor primary();
    static QColor primaryBottom();
    static QColor primaryDisabled();
    // The card's border.
    static QColor glassStroke();
};

}  // namespace sorvanto
