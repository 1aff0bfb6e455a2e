// Renders every kit component on one window and saves it as a PNG, for review:
//   SorvantoKitGallery OUTPUT.png [X Y WIDTH HEIGHT FACTOR ZOOMED.png]
// The optional second image is the given part of the window enlarged, to look at details.
// Run it under a virtual X server (scripts/gallery does).

#include <QGuiApplication>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "kit/KitSetup.h"

Q_IMPORT_QML_PLUGIN(Sorvanto_KitPlugin)

int main(int argc, char** argv) {
    sorvanto::KitSetup::prepareGraphics();
    QGuiApplication app(argc, argv);
    if (argc != 2 && argc != 8) {
        std::fprintf(stderr, "usage: SorvantoKitGallery OUTPUT.png [X Y WIDTH HEIGHT FACTOR ZOOMED.png]\n");
        return 2;
    }
    const QString output = QString::fromLocal8Bit(argv[1]);
    sorvanto::KitSetup::installApplication();
    QQmlApplicationEngine engine;
    sorvanto::KitSetup::installEngine(engine);
    engine.load(QUrl(QStringLiteral("qrc:/gallery/Gallery.qml")));
    if (engine.rootObjects().isEmpty()) return 1;
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    if (!window) return 1;
    // Give images, effects and the ambient clock a moment to settle, then grab the frame.
    QTimer::singleShot(2500, &app, [&]() {
        const QImage frame = window->grabWindow();
        if (frame.isNull() || !frame.save(output)) {
            std::fprintf(stderr, "gallery: could not write %s\n", argv[1]);
            QCoreApplication::exit(1);
            return;
        }
        std::printf("gallery: wrote %s (%dx%d)\n", argv[1], frame.width(), frame.height());
        if (argc == 8) {
            const QRect part(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
            const int factor = std::max(1, std::atoi(argv[6]));
            const QImage zoomed =
                frame.copy(part).scaled(part.size() * factor, Qt::IgnoreAspectRatio, Qt::FastTransformation);
            if (!zoomed.save(QString::fromLocal8Bit(argv[7]))) {
                QCoreApplication::exit(1);
                return;
            }
        }
        QCoreApplication::exit(0);
    });
    return app.exec();
}
