#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "kit/KitSetup.h"

namespace sorvanto {
namespace {

namespace fs = std::filesystem;

// Every cache the graphics stack and the QML engine keep goes below the application's one folder.
TEST(KitSetupCache, EveryCacheVariableNamesAPlaceInTheOwnFolder) {
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"QSG_RHI_PIPELINE_CACHE_SAVE", "/c/sorvanto/shaders/scenegraph-pipelines"},
        {"QSG_RHI_PIPELINE_CACHE_LOAD", "/c/sorvanto/shaders/scenegraph-pipelines"},
        {"MESA_SHADER_CACHE_DIR", "/c/sorvanto/shaders"},
        {"QML_DISK_CACHE_PATH", "/c/sorvanto/qmlcache"},
    };
    EXPECT_EQ(KitSetup::cacheVariables("/c/sorvanto"), expected);
}

class StrayCacheFolder : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        base = dir.path().toStdString() + "/cache";
        own = base + "/sorvanto";
        stray = base + "/Sorvanto";
        fs::create_directories(own + "/blurs");
        write(own + "/blurs/entry");
    }
    static void write(const std::string& path) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path) << "x";
    }
    // What Qt keeps in the folder named after the application.
    void fillLikeQt(const std::string& folder) {
        write(folder + "/qmlcache/0123abcd.qmlc");
        write(folder + "/qtshadercache-x86_64-little_endian-lp64/5f2e");
    }

    QTemporaryDir dir;
    std::string base, own, stray;
};

TEST_F(StrayCacheFolder, QtsOwnFolderBesideOursIsRemoved) {
    fillLikeQt(stray);
    KitSetup::removeStrayCacheFolder(stray, own);
    EXPECT_FALSE(fs::exists(stray));
    EXPECT_TRUE(fs::exists(own + "/blurs/entry"));
    // Run again (the next start): nothing left to do, nothing fails.
    KitSetup::removeStrayCacheFolder(stray, own);
    EXPECT_TRUE(fs::exists(own + "/blurs/entry"));
}

TEST_F(StrayCacheFolder, WhatQtDidNotWriteStays) {
    fillLikeQt(stray);
    write(stray + "/notes.txt");
    KitSetup::removeStrayCacheFolder(stray, own);
    EXPECT_FALSE(fs::exists(stray + "/qmlcache"));
    EXPECT_FALSE(fs::exists(stray + "/qtshadercache-x86_64-little_endian-lp64"));
    EXPECT_TRUE(fs::exists(stray + "/notes.txt"));
}

TEST_F(StrayCacheFolder, NothingIsRemovedOutsideTheSafeCase) {
    const auto kept = [this](const std::string& folder) {
        return fs::exists(folder + "/qmlcache/0123abcd.qmlc") &&
               fs::exists(folder + "/qtshadercache-x86_64-little_endian-lp64/5f2e");
    };
    const std::string elsewhere = dir.path().toStdString() + "/elsewhere/Sorvanto";
    fillLikeQt(elsewhere);

    // A link in place of the folder: what it points to is not ours to clean.
    fs::create_directory_symlink(elsewhere, stray);
    KitSetup::removeStrayCacheFolder(stray, own);
    EXPECT_TRUE(fs::is_symlink(stray));
    EXPECT_TRUE(kept(elsewhere));
    fs::remove(stray);

    // A home given to the application (a demo tree) has its own cache folder; Qt's default of
    // the session lies in another parent folder and stays.
    KitSetup::removeStrayCacheFolder(elsewhere, own);
    EXPECT_TRUE(kept(elsewhere));

    // A file system that ignores case: both names are one folder (here one name is a link).
    const std::string shared = base + "/Shared";
    fillLikeQt(shared);
    fs::create_directory_symlink(shared, base + "/shared");
    KitSetup::removeStrayCacheFolder(shared, base + "/shared");
    EXPECT_TRUE(kept(shared));

    // The own folder itself, however spelled.
    fillLikeQt(own);
    KitSetup::removeStrayCacheFolder(own + "/", own);
    EXPECT_TRUE(kept(own));
}

}  // namespace
}  // namespace sorvanto
