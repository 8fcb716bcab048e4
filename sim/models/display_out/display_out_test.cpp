/*
 * Tests the recorded display pictures from end to end: pictures go in through frames_record(),
 * frames_write() puts them on disk, and libpng reads them back for a comparison pixel by pixel.
 * The fixture gives each test an empty store and its own folder, because the store and the scale
 * are shared by the whole process. The sRGB curve is checked separately, without the fixture.
 */
#include "sim/models/display_out.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace sim {
namespace {

// Reads a PNG back with libpng as a viewer would.
FrameImage png_read(const std::string& path) {
    // The simplified libpng API needs the struct zeroed and the version set before the first call.
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    EXPECT_TRUE(png_image_begin_read_from_file(&img, path.c_str())) << path;
    // Must follow the begin call, which fills in the file's own format. Asking for RGB here makes
    // libpng expand grey files to three equal channels. The row stride of 0 below means tightly
    // packed rows, matching FrameImage.
    img.format = PNG_FORMAT_RGB;
    FrameImage out(static_cast<int>(img.width), static_cast<int>(img.height));
    EXPECT_TRUE(png_image_finish_read(&img, nullptr, out.rgb.data(), 0, nullptr));
    return out;
}

class FramesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Drops pictures that earlier tests in this process may have left in the store.
        frames_clear();
        // The process id keeps test runs that go on at the same time out of each other's folder.
        dir =
            std::filesystem::temp_directory_path() / ("frames_test_" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
    }
    void TearDown() override {
        frames_clear();
        // frames_clear() does not reset the scale, so it is put back by hand for later tests.
        frames_set_scale(scale);
        std::filesystem::remove_all(dir);
    }
    std::filesystem::path dir;
    // Read when the fixture is constructed, before the test body can change the scale.
    int scale = frames_scale();
};

TEST_F(FramesTest, KeepsOnlyChangesAndWritesThemInOrder) {
    // One pixel per dot makes the decoded bytes equal to the dots, so they can be compared
    // directly.
    frames_set_scale(1);
    FramePicture a(3, 2, 3, FrameLook::kSquares), b = a;
    // Index 4 is the green value of the second dot in the top row; one byte is enough to count as
    // a change.
    b.dots[4] = 200;
    EXPECT_TRUE(frames_record("front", 1500 * kMicrosecond, a));
    EXPECT_FALSE(frames_record("front", 1600 * kMicrosecond, a));  // same picture
    // The same picture as "front" is still recorded, because each display is compared only with
    // itself.
    EXPECT_TRUE(frames_record("back", 1700 * kMicrosecond, a, "\"contrast\": 127"));
    EXPECT_TRUE(frames_record("front", 2 * kSecond, b));
    EXPECT_EQ(frames_count("front"), 2u);
    EXPECT_EQ(frames_count("back"), 1u);
    EXPECT_EQ(frames_last("front").rgb, b.dots);

    frames_write(dir.string());
    EXPECT_EQ(png_read((dir / "frames/front-000000001500us.png").string()).rgb, a.dots);
    EXPECT_EQ(png_read((dir / "frames/front-000002000000us.png").string()).rgb, b.dots);
    EXPECT_EQ(png_read((dir / "front.png").string()).rgb, b.dots);
    EXPECT_EQ(png_read((dir / "back.png").string()).rgb, a.dots);
    std::ifstream f(dir / "frames/index.json");
    std::stringstream text;
    text << f.rdbuf();
    std::string s = text.str();
    size_t first = s.find("front-000000001500us.png"), back = s.find("back-000000001700us.png");
    size_t last = s.find("front-000002000000us.png");
    // These checks must come before the order checks: npos is the largest size_t, so a missing
    // last name would pass as coming after the others.
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(back, std::string::npos);
    ASSERT_NE(last, std::string::npos);
    EXPECT_LT(first, back);
    EXPECT_LT(back, last);
    EXPECT_NE(s.find("\"contrast\": 127"), std::string::npos);
    EXPECT_NE(s.find("\"time_ns\": 2000000000"), std::string::npos);
}

// Pictures are kept at the display's resolution and drawn at the scale when
// written: LEDs as discs of radius 0.42 * scale on black, panel pixels as
// squares, a grey panel as a grey PNG.
TEST_F(FramesTest, WritesScaledPicturesInTheirLook) {
    frames_set_scale(4);
    FramePicture leds(2, 1, 3, FrameLook::kRoundDots);
    // Every byte of the two dots differs, so swapped channels or dots would show.
    leds.dots = {255, 0, 10, 1, 2, 3};
    FramePicture panel(2, 1, 1, FrameLook::kSquares);
    panel.dots = {7, 200};
    frames_record("front", 0, leds);
    frames_record("back", 0, panel);
    frames_write(dir.string());

    // At scale 4 the disc (r = 1.68) leaves out each square's four corners.
    const char* disc[] = {".##..##.", "########", "########", ".##..##."};
    FrameImage front = png_read((dir / "front.png").string());
    ASSERT_EQ(front.width, 8);
    ASSERT_EQ(front.height, 4);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 8; ++x) {
            // Maps a pixel back to its dot: x = 5 gives 5 / 4 * 3 = 3, the red byte of the second
            // dot. A null pointer stands for black.
            const uint8_t* want = disc[y][x] == '#' ? &leds.dots[x / 4 * 3] : nullptr;
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(front.rgb[(y * 8 + x) * 3 + c], want ? want[c] : 0) << x << "," << y;
        }
    }
    EXPECT_EQ(frames_last("front"), front);

    // Colour type 0 (grey) in the header; a viewer sees R = G = B.
    std::ifstream f(dir / "back.png", std::ios::binary);
    // Just enough of the file to reach the colour type: 8 bytes of signature, 8 of chunk length
    // and type, 4 each of width and height, then the bit depth at 24 and the colour type at 25.
    char head[26];
    ASSERT_TRUE(f.read(head, sizeof head));
    EXPECT_EQ(head[24], 8);  // bit depth
    EXPECT_EQ(head[25], 0);  // colour type
    FrameImage back = png_read((dir / "back.png").string());
    ASSERT_EQ(back.width, 8);
    ASSERT_EQ(back.height, 4);
    // The remainder gives the column and the division the dot: i = 13 is column 5, dot 1, value
    // 200.
    for (int i = 0; i < 8 * 4; ++i) {
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(back.rgb[i * 3 + c], panel.dots[i % 8 / 4]) << i;
    }
    EXPECT_EQ(frames_last("back"), back);
}

TEST_F(FramesTest, UnwritableDirectoryIsAnError) {
    FramePicture a(1, 1, 1, FrameLook::kSquares);
    frames_record("front", 0, a);
    std::filesystem::create_directories(dir);
    // A plain file in the folder's place blocks the output whatever rights the user has, so this
    // also works as root.
    std::ofstream(dir / "frames") << "a file where the folder should be";
    EXPECT_ANY_THROW(frames_write(dir.string()));
}

TEST(SrgbTest, EncodesLinearLightWithTheStandardCurve) {
    // Points of the sRGB transfer function (IEC 61966-2-1).
    EXPECT_EQ(srgb_encode(0.0), 0);
    EXPECT_EQ(srgb_encode(1.0), 255);
    // The exact value is about 187.5, so this also checks that the result is rounded, not cut.
    EXPECT_EQ(srgb_encode(0.5), 188);
    EXPECT_EQ(srgb_encode(0.0031308 / 2), 5);  // linear segment: 12.92 * x
    EXPECT_EQ(srgb_encode(0.18), 118);         // mid grey
    // Light above 1 is held at white instead of wrapping round in the 8-bit result.
    EXPECT_EQ(srgb_encode(2.0), 255);
}

}  // namespace
}  // namespace sim
