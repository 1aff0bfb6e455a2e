#pragma once
// The application's faces, embedded at build time: Inter for all text, and "Inter Tabular" for
// numbers that change in place (sizes, percentages, counters). Qt 6.4 cannot turn on an OpenType
// feature per text, so the tabular face is Inter with its own tabular figures ("tnum") made the
// default digits at build time (kit/fonts/make_tabular_font.py). QML: `font.family:
// Fonts.tabular`.

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace sorvanto {

class KitFonts : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Fonts)
    QML_SINGLETON
    Q_PROPERTY(QString sans READ sans CONSTANT)
    Q_PROPERTY(QString tabular READ tabular CONSTANT)
    Q_PROPERTY(QString mono READ mono CONSTANT)

public:
    using QObject::QObject;

    static QString sans() { return QStringLiteral("Inter"); }
    static QString tabular() { return QStringLiteral("Inter Tabular"); }
    // The system's fixed-pitch family, for logs.
    static QString mono();

    // Registers every embedded face with the application's font database; returns the number
    // of faces loaded. Call once after the QGuiApplication exists.
    static int install();
};

}  // namespace sorvanto
