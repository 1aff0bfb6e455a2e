// When decorative motion rests: only where frames are drawn by the processor, once nobody has
// used the application for the interval, and never past the next input.

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "kit/DecorativeMotion.h"

namespace sorvanto {
namespace {

void ensureApplication() {
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "ui_kit_tests";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
}

TEST(DecorativeMotion, SoftwareRenderersAreKnownByTheirNames) {
    const std::pair<const char*, bool> cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"Mesa softpipe", true},
        {"Software Rasterizer", true},
        {"SWRAST", true},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
        {"", false},
    };
    for (const auto& [renderer, software] : cases) {
        EXPECT_EQ(DecorativeMotion::isSoftwareRenderer(renderer), software) << renderer;
    }
}

TEST(DecorativeMotion, RestsOnlyInSoftwareAfterTheIntervalAndWakesOnInput) {
    ensureApplication();
    DecorativeMotion motion;
    motion.setSoftwareRendering(false);
    motion.setRestAfter(20);
    EXPECT_EQ(motion.frameRate(), DecorativeMotion::kFrameRate);

    // With a GPU the interval passing rests nothing.
    motion.noteInput();
    motion.idleTimeout();
    EXPECT_FALSE(motion.resting());

    // In software it rests once the interval has passed without input, at the lower rate.
    motion.setSoftwareRendering(true);
    EXPECT_EQ(motion.frameRate(), DecorativeMotion::kSoftwareFrameRate);
    motion.noteInput();
    EXPECT_FALSE(motion.resting());
    QSignalSpy rested(&motion, &DecorativeMotion::changed);
    ASSERT_TRUE(rested.wait(5000));
    EXPECT_TRUE(motion.resting());

    // The next input sets it going.
    motion.noteInput();
    EXPECT_FALSE(motion.resting());
    // Leaving software rendering never leaves it resting.
    ASSERT_TRUE(rested.wait(5000));
    EXPECT_TRUE(motion.resting());
    motion.setSoftwareRendering(false);
    EXPECT_FALSE(motion.resting());
}

}  // namespace
}  // namespace sorvanto
