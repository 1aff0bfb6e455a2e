#pragma once
// Prepares an application and its QML engine for the kit. Every executable that shows kit views
// links sorvanto_ui_kitplugin, imports it once with Q_IMPORT_QML_PLUGIN(Sorvanto_KitPlugin), and
// calls these:
//   KitSetup::prepareGraphics();          before the QGuiApplication is created
//   KitSetup::installApplication();       after it is created
//   KitSetup::installEngine(engine);      before loading QML
// and, for an application that keeps what it made for the next start, before its first window:
//   KitSetup::useCacheFolder(folder);

#include <QPalette>

#include <string>
#include <utility>
#include <vector>

class QQmlEngine;
class QQuickWindow;

namespace sorvanto::KitSetup {

// The samples of a multisampled window.
inline constexpr int kWindowSamples = 4;

// The default surface format: multisampled windows, so that shapes are drawn with smooth edges,
// unless `multisampleEveryWindow` is false. The scene graph gives every window at least the
// default format's samples, whatever the window asks for, so an application that keeps some
// windows without multisampling leaves the default at none and asks for kWindowSamples on the
// windows that want them (QWindow::setFormat before the window is shown).
void prepareGraphics(bool multisampleEveryWindow = true);

// Keeps what the next start can reuse below `folder` (the application's own cache folder): the
// blurred artwork (BlurDiskCache, in "blurs") and the compiled shaders of the graphics stack (in
// "shaders": the scene graph's pipeline cache and the software renderer's shader cache) and the
// QML engine's compiled documents (in "qmlcache"), so that the application keeps one cache
// folder. A cache the environment already places is left where it is. A start with an empty
// folder compiles and blurs everything, as before.
void useCacheFolder(const std::string& folder);

// The environment variables useCacheFolder sets, in order, for that folder: the scene graph's
// pipeline cache, the software renderer's shader cache and the QML engine's compiled documents
// ("qmlcache", which Qt would otherwise keep in a folder of its own named after the application).
std::vector<std::pair<std::string, std::string>> cacheVariables(const std::string& folder);

// Removes the cache folder an older version left beside `own` where Qt keeps an application's
// caches by its name (`stray`, "Sorvanto" beside "sorvanto"): Qt's compiled QML ("qmlcache"),
// program binaries ("qtshadercache-*") and effect shaders ("_qt_QGfxShaderBuilder_*"), then the
// folder itself once nothing else is in it. Nothing
// is removed unless `stray` is a real folder (not a link) in the same parent folder as `own` and
// is not `own` itself (as on a file system that ignores case).
void removeStrayCacheFolder(const std::string& stray, const std::string& own);

// The embedded faces, Inter as the default font, and the dark palette (darkPalette) as the
// application's, so that stock controls, menus and dialogs are drawn dark as every screen is.
void installApplication();

// The application's palette: the panel surface for windows, menus and dialogs, the inset surface
// for fields and lists, white text, the deeper blue of the action buttons for selections.
QPalette darkPalette();

// Gives the window the dark palette (darkPalette): Qt Quick Controls take their colours from the
// window they are in rather than from the application, so stock controls, their pop-ups and the
// dialogs shown inside the window are drawn dark by it.
void applyPalette(QQuickWindow& window);

// The module import path inside the resources and the "symbol", "artwork" and "fileicon" image providers.
void installEngine(QQmlEngine& engine);

}  // namespace sorvanto::KitSetup
