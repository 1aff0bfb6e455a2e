/*
 * Requests icons through a cache that is shared by the whole process, and checks both how many
 * entries it holds and which picture a path yields. The count tests call icon() and read count();
 * entries outlive a test, so they start from a level they reach themselves or compare with a count
 * taken beforehand. The picture tests build bundles, desktop entries and files in a temporary
 * folder and call load(), using solid colours so that the middle pixel tells which artwork was
 * chosen. The last test sends a path through source() and the image provider and expects the
 * picture load() gives for it.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include "kit/IconCache.h"

namespace sorvanto {
namespace {

// A path no other test asks for.
QString freshPath() {
    // The counter is static, so it runs on across calls and tests: file-1, file-2 and so on. Each
    // call therefore names a path not handed out before, which makes the lookup a miss. The file
    // need not exist, since the count grows for a missing one too.
    static int serial = 0;
    return QStringLiteral("/nonexistent/icon-cache-test/file-%1.txt").arg(++serial);
}

// ASSERT_TRUE returns from the enclosing function, so this helper has to be void, and a failed
// open ends only the helper, not the calling test. The file is closed when it goes out of scope,
// so the bytes are written out before the caller loads the path.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The name goes into the XML unescaped, so it must not contain characters such as & or <.
QByteArray plistNamingIcon(const QString& name) {
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<plist version=\"1.0\"><dict><key>CFBundleIconFile</key><string>%1</string></dict></plist>\n")
        .arg(name)
        .toUtf8();
}

// The fill loop tests for inequality because the cache may already be one past the limit when the
// test starts. The next miss then empties it to a single entry and the loop climbs to exactly
// kLimit; a "less than" test would stop at once at the wrong level.
TEST(IconCache, EmptiesItselfOnTheMissAfterPassingTheLimitAndHitsChangeNothing) {
    while (IconCache::count() != IconCache::kLimit) IconCache::icon(freshPath());
    const QString last = freshPath();
    IconCache::icon(last);
    EXPECT_EQ(IconCache::count(), IconCache::kLimit + 1) << "a cache of exactly the limit still grows by one";
    IconCache::icon(last);
    EXPECT_EQ(IconCache::count(), IconCache::kLimit + 1) << "a hit adds nothing";
    // The count is now above the limit, so this miss empties the cache first and then stores its
    // own entry, which leaves 1 and not 0.
    const QString newest = freshPath();
    IconCache::icon(newest);
    EXPECT_EQ(IconCache::count(), 1u) << "the next miss drops every entry and keeps only its own";
    IconCache::icon(newest);
    EXPECT_EQ(IconCache::count(), 1u);
}

// Entries are kept under the path as it was spelled, without normalising, so a trailing slash
// makes a second one. The sum of before + 2 holds while neither request sets off the emptying.
TEST(IconCache, TwoSpellingsOfOneFolderAreTwoEntries) {
    QTemporaryDir dir;
    const std::size_t before = IconCache::count();
    IconCache::icon(dir.path());
    IconCache::icon(dir.path() + QStringLiteral("/"));
    EXPECT_EQ(IconCache::count(), before + 2);
}

TEST(IconCache, AlwaysAnImageOfTheIconSide) {
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("Photos"));
    writeFile(dir.filePath(QStringLiteral("notes.txt")), "text");
    // Besides a folder and a file, the list has a missing file, an empty path and a relative one.
    // These must also give a full-size picture, so callers need no null check.
    for (const QString& path : {dir.filePath(QStringLiteral("Photos")), dir.filePath(QStringLiteral("notes.txt")),
                                dir.filePath(QStringLiteral("missing.jpg")), QString(), QStringLiteral("relative")}) {
        const QImage image = IconCache::load(path);
        ASSERT_FALSE(image.isNull()) << path.toStdString();
        EXPECT_EQ(image.size(), QSize(IconCache::kSide, IconCache::kSide)) << path.toStdString();
    }
    EXPECT_NE(IconCache::load(dir.filePath(QStringLiteral("Photos"))),
              IconCache::load(dir.filePath(QStringLiteral("notes.txt"))))
        << "a folder and a document look different";
}

TEST(IconCache, ABundleShowsTheIconItsInfoPlistNamesOnlyFromItsResources) {
    QTemporaryDir dir;
    QImage red(64, 64, QImage::Format_ARGB32);
    red.fill(Qt::red);
    QImage blue(64, 64, QImage::Format_ARGB32);
    blue.fill(Qt::blue);

    struct Case {
        const char* label;
        QString iconName;
        bool expectOwnIcon;
    };
    // Red lies in Resources and blue at the top of the bundle. "AppIcon" becomes AppIcon.icns,
    // which is absent, and must not settle for the red AppIcon.png. "../../outside.png" climbs
    // from Contents/Resources to the bundle itself, where the blue picture does exist, so blue in
    // the middle would show that the path was followed.
    const Case cases[] = {
        {"named file in Resources", QStringLiteral("AppIcon.png"), true},
        {"name without extension gets .icns (missing here)", QStringLiteral("AppIcon"), false},
        {"a path out of Resources is not followed", QStringLiteral("../../outside.png"), false},
    };
    int serial = 0;
    for (const Case& c : cases) {
        // A new bundle for each case, Tool1.app, Tool2.app and so on, keeps one case's plist away
        // from the next.
        const QString bundle = dir.filePath(QStringLiteral("Tool%1.app").arg(++serial));
        QDir(bundle).mkpath(QStringLiteral("Contents/Resources"));
        writeFile(bundle + QStringLiteral("/Contents/Info.plist"), plistNamingIcon(c.iconName));
        ASSERT_TRUE(red.save(bundle + QStringLiteral("/Contents/Resources/AppIcon.png")));
        ASSERT_TRUE(blue.save(bundle + QStringLiteral("/outside.png")));
        const QImage image = IconCache::load(bundle);
        ASSERT_EQ(image.size(), QSize(IconCache::kSide, IconCache::kSide)) << c.label;
        const QColor middle = image.pixelColor(IconCache::kSide / 2, IconCache::kSide / 2);
        if (c.expectOwnIcon) {
            EXPECT_EQ(middle, QColor(Qt::red)) << c.label;
        } else {
            EXPECT_NE(middle, QColor(Qt::red)) << c.label;
            EXPECT_NE(middle, QColor(Qt::blue)) << c.label;
        }
    }
}

TEST(IconCache, AnApplicationsDesktopEntryShowsTheIconItNames) {
    QTemporaryDir dir;
    QImage green(48, 48, QImage::Format_ARGB32);
    green.fill(Qt::green);
    QImage blue(64, 64, QImage::Format_ARGB32);
    blue.fill(Qt::blue);
    const QString themed = dir.filePath(QStringLiteral("share/icons/hicolor/48x48/apps"));
    ASSERT_TRUE(QDir().mkpath(themed));
    ASSERT_TRUE(green.save(themed + QStringLiteral("/org.example.Green.png")));
    ASSERT_TRUE(blue.save(dir.filePath(QStringLiteral("blue.png"))));
    // The variable belongs to the whole process, so its value is kept for the end of the test. An
    // unset variable comes back as a null array, which is how the restore below tells it from one
    // that was set.
    const QByteArray previous = qgetenv("XDG_DATA_DIRS");
    // The search is pointed at the temporary share folder before any entry is loaded, so the green
    // theme icon can be found under icons/hicolor/48x48/apps.
    qputenv("XDG_DATA_DIRS", dir.filePath(QStringLiteral("share")).toUtf8());
    // Without an icon of its own an entry shows the generic application glyph, as a bundle
    // without artwork does, never the glyph of a text document.
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("Plain.app"))));
    // This picture is the yardstick for the entries that fall back. The check that it differs from
    // the text glyph gives the later comparison its meaning: if both looked alike, an entry drawn
    // as a document would pass too.
    const QImage application = IconCache::load(dir.filePath(QStringLiteral("Plain.app")));
    writeFile(dir.filePath(QStringLiteral("notes.txt")), "text");
    const QImage text = IconCache::load(dir.filePath(QStringLiteral("notes.txt")));
    ASSERT_NE(application, text);

    struct Case {
        const char* label;
        QString icon;
        QColor expected;  // invalid: the generic application glyph
    };
    // The last name would be a real hit if it were followed: from the share folder, "../blue" with
    // .png added is the blue picture. It must end in the generic glyph instead.
    const Case cases[] = {
        {"a theme name", QStringLiteral("org.example.Green"), QColor(Qt::green)},
        {"a file", dir.filePath(QStringLiteral("blue.png")), QColor(Qt::blue)},
        {"a name no theme has", QStringLiteral("org.example.Missing"), QColor()},
        {"a name that is a path", QStringLiteral("../blue"), QColor()},
    };
    int serial = 0;
    for (const Case& c : cases) {
        const QString entry = dir.filePath(QStringLiteral("app%1.desktop").arg(++serial));
        writeFile(entry, QStringLiteral("[Desktop Entry]\nType=Application\nName=App\nIcon=%1\n").arg(c.icon).toUtf8());
        const QImage image = IconCache::load(entry);
        ASSERT_EQ(image.size(), QSize(IconCache::kSide, IconCache::kSide)) << c.label;
        const QColor middle = image.pixelColor(IconCache::kSide / 2, IconCache::kSide / 2);
        if (c.expected.isValid()) {
            EXPECT_EQ(middle, c.expected) << c.label;
        } else {
            // The whole picture is compared here, as a fallback has to be the very same glyph; the
            // named icons are scaled from 48 or 64 pixels, so only their middle is checked.
            EXPECT_EQ(image, application) << c.label;
        }
    }
    if (previous.isNull()) {
        qunsetenv("XDG_DATA_DIRS");
    } else {
        qputenv("XDG_DATA_DIRS", previous);
    }
}

TEST(FileIconProvider, TheSourceCarriesAnyPathUnchanged) {
    QTemporaryDir dir;
    // Space, ?, #, % and é would each be altered or cut off in a plain URL, and the trailing slash
    // has to survive as well.
    const QString odd = dir.filePath(QStringLiteral("a b?c#d%20é/"));
    QDir().mkpath(odd);
    const QString source = IconCache::source(odd);
    ASSERT_TRUE(source.startsWith(QStringLiteral("image://fileicon/")));
    const QString id = source.mid(QStringLiteral("image://fileicon/").size());
    EXPECT_FALSE(id.contains(QLatin1Char('/')));
    FileIconProvider provider;
    QSize size;
    // An empty requested size means the icon's own side, and size reports it; a request for 32 x
    // 32 below is answered at that size.
    const QImage served = provider.requestImage(id, &size, QSize());
    EXPECT_EQ(served, IconCache::load(odd)) << "the folder's icon, so the path arrived whole";
    EXPECT_EQ(size, QSize(IconCache::kSide, IconCache::kSide));
    EXPECT_EQ(provider.requestImage(id, &size, QSize(32, 32)).size(), QSize(32, 32));
    // An id that cannot be decoded still yields a picture and not a null image.
    EXPECT_FALSE(provider.requestImage(QStringLiteral("%%%not-base64"), &size, QSize()).isNull());
}

}  // namespace
}  // namespace sorvanto
