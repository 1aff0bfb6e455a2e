/*
 * Sets up what a Qt application needs before it can show the kit: the surface format, fonts and
 * palette, the reusable caches and the image providers. The format and the cache places travel
 * through process-wide state, the default format and the environment, which is read as windows and
 * engines start, so a later call comes too late for them. cacheVariables alone decides the names
 * and paths that useCacheFolder exports. darkPalette is the one source of colours for both the
 * application and single windows. A cache folder that cannot be made or removed is logged and does
 * not stop the start.
 */
#include "kit/KitSetup.h"

#include <QFont>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickWindow>

#include <filesystem>
#include <system_error>
#include <utility>
#include <QSurfaceFormat>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "kit/ArtworkImageProvider.h"
#include "kit/BlurDiskCache.h"
#include "kit/IconCache.h"
#include "kit/KitFonts.h"
#include "kit/Palette.h"
#include "kit/SymbolImageProvider.h"
#include "kit/UiLog.h"

namespace sorvanto::KitSetup {

// Starts from the current default format, so settings made earlier by the application are kept.
// The 8 alpha bits are asked for in both cases, because a window needs them to show what is behind
// it.
void prepareGraphics(bool multisampleEveryWindow) {
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setSamples(multisampleEveryWindow ? kWindowSamples : 0);
    format.setAlphaBufferSize(8);
    QSurfaceFormat::setDefaultFormat(format);
}

std::vector<std::pair<std::string, std::string>> cacheVariables(const std::string& folder) {
    // Read when the first window's graphics start: the programs the scene graph linked (saved as
    // the application quits), and the machine code Mesa's software renderer generated for them;
    // read by the QML engine as it compiles a document no build compiled ahead.
    const std::string shaders = folder + "/shaders";
    // Saving and loading name the same file, so what one run writes the next one reads. For the
    // folder "/c/app" it is "/c/app/shaders/scenegraph-pipelines", which lies inside the folder
    // that useCacheFolder creates first.
    const std::string pipelines = shaders + "/scenegraph-pipelines";
    return {{"QSG_RHI_PIPELINE_CACHE_SAVE", pipelines},
            {"QSG_RHI_PIPELINE_CACHE_LOAD", pipelines},
            {"MESA_SHADER_CACHE_DIR", shaders},
            {"QML_DISK_CACHE_PATH", folder + "/qmlcache"}};
}

// Works in three stages: check that the stray folder is a real sibling of the own one, remove the
// known cache entries one by one, then drop the folder itself if nothing else was found in it.
void removeStrayCacheFolder(const std::string& stray, const std::string& own) {
    namespace fs = std::filesystem;
    if (stray.empty() || own.empty()) return;
    // Normalising works on the text alone, so neither folder has to exist yet. A trailing slash
    // survives it: the parent of "/c/Old/" is "/c/Old", not "/c", so both paths should come
    // without one or nothing is removed.
    const fs::path strayPath = fs::path(stray).lexically_normal();
    const fs::path ownPath = fs::path(own).lexically_normal();
    if (strayPath == ownPath || strayPath.parent_path() != ownPath.parent_path()) return;
    // lstat looks at the entry itself, so a link to a folder fails the directory test and its
    // target is left alone.
    struct stat strayStatus {};
    if (::lstat(strayPath.c_str(), &strayStatus) != 0 || !S_ISDIR(strayStatus.st_mode)) return;
    // Two different spellings can still be one folder where case is ignored; equal device and
    // inode numbers reveal that. When the own folder does not exist yet, stat fails and there is
    // nothing to confuse it with.
    struct stat ownStatus {};
    if (::stat(ownPath.c_str(), &ownStatus) == 0 && ownStatus.st_dev == strayStatus.st_dev &&
        ownStatus.st_ino == strayStatus.st_ino)
        return;
    std::error_code error;
    bool removedAll = true;
    // The error-code forms are used because a plain range loop would throw when the folder cannot
    // be read or changes underneath it.
    for (fs::directory_iterator entry(strayPath, error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (name != "qmlcache" && !name.starts_with("qtshadercache") && !name.starts_with("_qt_QGfxShaderBuilder")) {
            // One unknown entry is enough to keep the folder, but the loop goes on so that the
            // known caches beside it are still removed.
            removedAll = false;
            continue;
        }
        // Kept apart from the loop's own error: a failed removal must not end the loop, only rule
        // out removing the folder.
        std::error_code removal;
        fs::remove_all(entry->path(), removal);  // links inside are removed, never followed
        if (removal) {
            removedAll = false;
            qCWarning(uiLog, "cannot remove the old cache %s: %s", entry->path().c_str(), removal.message().c_str());
        }
    }
    // After a broken listing it is unknown what else the folder holds, so the folder stays;
    // entries removed before the error are gone.
    if (error) {
        qCWarning(uiLog, "cannot read the old cache folder %s: %s", strayPath.c_str(), error.message().c_str());
        return;
    }
    // rmdir takes only an empty folder, so a file that appeared since the listing is not lost.
    // Systems report that case as either ENOTEMPTY or EEXIST, and neither deserves a warning.
    if (removedAll && ::rmdir(strayPath.c_str()) != 0 && errno != ENOTEMPTY && errno != EEXIST)
        qCWarning(uiLog, "cannot remove the old cache folder %s: %s", strayPath.c_str(), std::strerror(errno));
}

// An empty folder name changes nothing. The blur cache is placed first and so stays in use even
// when the shader folder cannot be made; in that case none of the environment variables is set,
// the one for compiled QML included.
void useCacheFolder(const std::string& folder) {
    if (folder.empty()) return;
    BlurDiskCache::setFolder(folder + "/blurs");
    const std::string shaders = folder + "/shaders";
    std::error_code error;
    // A folder that already exists is not an error here, so every start can run this.
    std::filesystem::create_directories(shaders, error);
    if (error) {
        qCWarning(uiLog, "cannot make the shader cache folder %s: %s", shaders.c_str(), error.message().c_str());
        return;
    }
    for (const auto& [name, value] : cacheVariables(folder)) {
        // Once, on the GUI thread, before the first window starts the render thread that reads
        // these and before the QML engine is made; a value the environment already sets is kept.
        // NOLINTNEXTLINE(concurrency-mt-unsafe)
        ::setenv(name.c_str(), value.c_str(), 0);
    }
}

void installApplication() {
    // The embedded faces are registered before the font is built, so that the family it asks for
    // can be found.
    KitFonts::install();
    QFont font(KitFonts::sans());
    font.setPixelSize(13);
    font.setHintingPreference(QFont::PreferNoHinting);
    // Greyscale edges: coloured subpixel fringes show on the light-on-dark text of every screen.
    font.setStyleStrategy(QFont::NoSubpixelAntialias);
    QGuiApplication::setFont(font);
    QGuiApplication::setPalette(darkPalette());
}

// The window's palette is reached as a plain object through property names, so no private Qt Quick
// type is needed here. A window without such a property is left as it is.
void applyPalette(QQuickWindow& window) {
    auto* palette = window.property("palette").value<QObject*>();
    if (!palette) return;
    // Pairs each role with its QML property name. The rows match the roles that darkPalette sets,
    // so a role added there needs a row here to reach the controls. A misspelt name fails
    // silently, since setProperty raises no error.
    static const std::pair<QPalette::ColorRole, const char*> kRoles[] = {
        {QPalette::Window, "window"},
        {QPalette::WindowText, "windowText"},
        {QPalette::Base, "base"},
        {QPalette::AlternateBase, "alternateBase"},
        {QPalette::Text, "text"},
        {QPalette::PlaceholderText, "placeholderText"},
        {QPalette::Button, "button"},
        {QPalette::ButtonText, "buttonText"},
        {QPalette::BrightText, "brightText"},
        {QPalette::Highlight, "highlight"},
        {QPalette::HighlightedText, "highlightedText"},
        {QPalette::ToolTipBase, "toolTipBase"},
        {QPalette::ToolTipText, "toolTipText"},
        {QPalette::Link, "link"},
        {QPalette::LinkVisited, "linkVisited"},
        {QPalette::Light, "light"},
        {QPalette::Midlight, "midlight"},
        {QPalette::Mid, "mid"},
        {QPalette::Dark, "dark"},
        {QPalette::Shadow, "shadow"},
    };
    const QPalette dark = darkPalette();
    for (const auto& [group, name] : {std::pair{QPalette::Active, "active"}, std::pair{QPalette::Inactive, "inactive"},
                                      std::pair{QPalette::Disabled, "disabled"}}) {
        auto* colors = palette->property(name).value<QObject*>();
        if (!colors) continue;
        for (const auto& [role, roleName] : kRoles) colors->setProperty(roleName, dark.color(group, role));
    }
}

QPalette darkPalette() {
    QPalette palette;
    // The inactive group repeats the active colours, so a window does not change its look when it
    // loses focus; only disabled controls differ.
    const auto set = [&palette](QPalette::ColorRole role, const QColor& active, const QColor& disabled) {
        palette.setColor(QPalette::Active, role, active);
        palette.setColor(QPalette::Inactive, role, active);
        palette.setColor(QPalette::Disabled, role, disabled);
    };
    const QColor white = Palette::textPrimary();
    const QColor dimmed = Palette::textTertiary();
    set(QPalette::Window, Palette::surfaceTop(), Palette::surfaceTop());
    set(QPalette::WindowText, white, dimmed);
    set(QPalette::Base, Palette::surfaceInset(), Palette::surfaceInset());
    set(QPalette::AlternateBase, Palette::surfaceBottom(), Palette::surfaceBottom());
    set(QPalette::Text, white, dimmed);
    set(QPalette::PlaceholderText, dimmed, dimmed);
    set(QPalette::Button, Palette::controlFill(), Palette::surfaceTop());
    set(QPalette::ButtonText, white, dimmed);
    set(QPalette::BrightText, white, dimmed);
    set(QPalette::Highlight, Palette::blueActionBottom(), Palette::blueActionDisabled());
    set(QPalette::HighlightedText, white, dimmed);
    set(QPalette::ToolTipBase, Palette::controlFill(), Palette::controlFill());
    set(QPalette::ToolTipText, white, dimmed);
    set(QPalette::Link, Palette::blueAccent(), dimmed);
    set(QPalette::LinkVisited, Palette::blueAccent(), dimmed);
    // The bevels of widget styles, and the parts of stock switches: the track of a switch that is
    // on (Dark) is the action blue, of one that is off (Midlight) a lighter surface, and the edge
    // of the handle (Mid) a light grey, so that either state reads on the dark window.
    set(QPalette::Light, Palette::surfaceSelection(), Palette::surfaceHover());
    set(QPalette::Midlight, Palette::surfaceSelection(), Palette::surfaceHover());
    set(QPalette::Mid, QColor(142, 150, 186), Palette::controlFill());
    set(QPalette::Dark, Palette::blueAction(), Palette::blueActionDisabled());
    set(QPalette::Shadow, QColor(0, 0, 0), QColor(0, 0, 0));
    return palette;
}

void installEngine(QQmlEngine& engine) {
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.addImageProvider(QStringLiteral("symbol"), new SymbolImageProvider);
    engine.addImageProvider(QStringLiteral("artwork"), new ArtworkImageProvider);
    engine.addImageProvider(QStringLiteral("fileicon"), new FileIconProvider);
}

}  // namespace sorvanto::KitSetup
