// The embedded faces, kept uncompressed so that the font database works on the executable's own
// bytes instead of a heap copy of each face (the faces' registration is used by every view test).

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QResource>

namespace sorvanto {
namespace {

TEST(KitFontsTest, TheFacesAreEmbeddedUncompressed) {
    int faces = 0;
    QDirIterator files(QStringLiteral(":/sorvanto/fonts"), {QStringLiteral("*.otf")});
    while (files.hasNext()) {
        const QResource resource(files.next());
        ASSERT_TRUE(resource.isValid());
        EXPECT_EQ(resource.compressionAlgorithm(), QResource::NoCompression) << resource.fileName().toStdString();
        EXPECT_GT(resource.size(), 100000) << resource.fileName().toStdString();
        ++faces;
    }
    EXPECT_EQ(faces, 9);  // Inter in five weights, the tabular face in four
}

}  // namespace
}  // namespace sorvanto
