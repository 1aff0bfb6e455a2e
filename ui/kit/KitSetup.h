#pragma once
// Prepares an application and its QML engine for the kit. Every executable that shows kit views
// links sorvanto_ui_kitplugin, imports it once with Q_IMPORT_QML_PLUGIN(Sorvanto_KitPlugin), and
// calls these:
//   KitSetup::prepareGraphics();          before the QGuiApplication is created
//   KitSetup::installApplication();       after it is created
//   KitSetup::installEngine(engine);      before loading QML

class QQmlEngine;

namespace sorvanto::KitSetup {

// Multisampled windows, so that shapes are drawn with smooth edges.
void prepareGraphics();

// The embedded faces, and Inter as the default font.
void installApplication();

// The module import path inside the resources and the "symbol", "artwork" and "fileicon" image providers.
void installEngine(QQmlEngine& engine);

}  // namespace sorvanto::KitSetup
