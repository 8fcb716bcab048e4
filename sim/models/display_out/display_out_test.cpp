/*
 * Tests the frame store and its output by recording small images, writing them to a temporary
 * directory and decoding the PNG files again with libpng. Comparing the decoded pixels with the
 * originals covers the whole path from recording to file. The store is shared by the process, so
 * the fixture empties it before and after each test. The sRGB encoder is checked separately
 * against known points of its curve.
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
    // libpng's simplified API requires the structure to be zeroed and its version set before the
    // first call.
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    EXPECT_TRUE(png_image_begin_read_from_file(&img, path.c_str())) << path;
    // The output format is chosen after the header has been read and before the pixels are, so the
    // data arrives as 3 bytes per pixel, as FrameImage stores it.
    img.format = PNG_FORMAT_RGB;
    FrameImage out(static_cast<int>(img.width), static_cast<int>(img.height));
    // A row stride of 0 tells libpng that the rows are tightly packed.
    EXPECT_TRUE(png_image_finish_read(&img, nullptr, out.rgb.data(), 0, nullptr));
    return out;
}

class FramesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        frames_clear();
        // The process id keeps test processes running at the same time out of each other's files.
        // The directory is removed but not created, so frames_write has to create it.
        dir =
            std::filesystem::temp_directory_path() / ("frames_test_" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
    }
    void TearDown() override {
        frames_clear();
        std::filesystem::remove_all(dir);
    }
    std::filesystem::path dir;
};

TEST_F(FramesTest, KeepsOnlyChangesAndWritesThemInOrder) {
    FrameImage a(3, 2), b(3, 2);
    // Byte 4 is the green value of the second pixel (1 * 3 + 1), so the two images differ in a
    // single channel.
    b.rgb[4] = 200;
    EXPECT_TRUE(frames_record("front", 1500 * kMicrosecond, a));
    EXPECT_FALSE(frames_record("front", 1600 * kMicrosecond, a));  // same picture
    // The same picture is new for "back", because repeats are judged per display.
    EXPECT_TRUE(frames_record("back", 1700 * kMicrosecond, a, "\"contrast\": 127"));
    EXPECT_TRUE(frames_record("front", 2 * kSecond, b));
    EXPECT_EQ(frames_count("front"), 2u);
    EXPECT_EQ(frames_count("back"), 1u);
    EXPECT_EQ(frames_last("front"), b);

    frames_write(dir.string());
    EXPECT_EQ(png_read((dir / "frames/front-000000001500us.png").string()), a);
    EXPECT_EQ(png_read((dir / "frames/front-000002000000us.png").string()), b);
    // The file named after the display holds its latest frame, b, and not the first one.
    EXPECT_EQ(png_read((dir / "front.png").string()), b);
    EXPECT_EQ(png_read((dir / "back.png").string()), a);
    std::ifstream f(dir / "frames/index.json");
    std::stringstream text;
    text << f.rdbuf();
    std::string s = text.str();
    size_t first = s.find("front-000000001500us.png"), back = s.find("back-000000001700us.png");
    size_t last = s.find("front-000002000000us.png");
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(back, std::string::npos);
    ASSERT_NE(last, std::string::npos);
    // Positions in the index text show that entries follow recording order across displays and are
    // not grouped by display.
    EXPECT_LT(first, back);
    EXPECT_LT(back, last);
    EXPECT_NE(s.find("\"contrast\": 127"), std::string::npos);
    EXPECT_NE(s.find("\"time_ns\": 2000000000"), std::string::npos);
}

TEST_F(FramesTest, UnwritableDirectoryIsAnError) {
    FrameImage a(1, 1);
    frames_record("front", 0, a);
    std::filesystem::create_directories(dir);
    // The temporary stream is closed at the end of this statement, so the blocking file is in
    // place before frames_write needs a folder of that name.
    std::ofstream(dir / "frames") << "a file where the folder should be";
    EXPECT_ANY_THROW(frames_write(dir.string()));
}

TEST(SrgbTest, EncodesLinearLightWithTheStandardCurve) {
    // Points of the sRGB transfer function (IEC 61966-2-1).
    EXPECT_EQ(srgb_encode(0.0), 0);
    EXPECT_EQ(srgb_encode(1.0), 255);
    EXPECT_EQ(srgb_encode(0.5), 188);
    // Half the threshold gives 0.0015654 * 12.92 * 255, about 5.16, which rounds to 5.
    EXPECT_EQ(srgb_encode(0.0031308 / 2), 5);  // linear segment: 12.92 * x
    EXPECT_EQ(srgb_encode(0.18), 118);         // mid grey
    // Light above full scale is clamped to 1 and does not wrap round in the byte.
    EXPECT_EQ(srgb_encode(2.0), 255);
}

}  // namespace
}  // namespace sim
