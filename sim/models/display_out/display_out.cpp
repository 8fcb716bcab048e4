/*
 * Keeps the history of what each display showed and turns it into PNG files and a JSON index.
 * frames_record() appends a picture to one process-wide store, at the display's own resolution,
 * unless it equals that display's latest. Scaling waits until output: RowScaler produces one
 * enlarged row at a time, which write_png() feeds to libpng, so no full-size image is held for the
 * files. frame_scaled() uses the same scaler to build an image in memory, so both paths draw
 * alike. The store has no locking.
 */
#include "sim/models/display_out.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>

namespace sim {
namespace {

// One recorded change. The details text is pasted into index.json unchanged, so it must already be
// valid JSON members.
struct Entry {
    std::string display;
    Nanoseconds at;
    FramePicture picture;
    std::string details;
};

// Holds indices rather than pointers in `last`, because growing the vector moves its entries.
struct Store {
    int scale = 8;
    std::vector<Entry> entries;
    std::map<std::string, size_t> last;  // display -> index of its latest entry
};

Store& store() {
    static Store s;
    return s;
}

// Zero padding makes a display's files sort by time. The time is cut to whole microseconds:
// 1500999 ns gives "front-000000001500us.png". With 12 digits, the buffer has room for a display
// name of 44 characters.
std::string file_name(const Entry& e) {
    char name[64];
    std::snprintf(name, sizeof name,
                  "%s-%012llu"
                  "us.png",
                  e.display.c_str(), static_cast<unsigned long long>(e.at / kMicrosecond));
    return name;
}

// Draws a picture's rows at `scale` pixels per dot, `channels` bytes per pixel
// (1 only for a grey picture; 3 repeats grey as R = G = B).
class RowScaler {
  public:
    // Works out once which pixels of a dot's square are lit, and row() reuses that mask for every
    // dot. The picture is held by reference and must outlive the scaler.
    RowScaler(const FramePicture& picture, int scale, int channels)
        : picture_(picture),
          scale_(scale),
          channels_(channels),
          lit_(static_cast<size_t>(scale) * scale, 1),
          kind_(scale, 0),
          row_(static_cast<size_t>(picture.width) * scale * channels) {
        if (picture.look == FrameLook::kRoundDots) {
            // Compares squared distances from the square's middle to each pixel's centre. At scale
            // 4 the limit is 1.68 * 1.68 = 2.82: a corner at (1.5, 1.5) gives 4.5 and stays black,
            // its neighbour at (0.5, 1.5) gives 2.5 and is lit. At scale 1 the distance is 0, so
            // the dot still shows.
            const double r2 = 0.42 * scale * 0.42 * scale;
            for (int dy = 0; dy < scale; ++dy) {
                for (int dx = 0; dx < scale; ++dx) {
                    double fx = dx + 0.5 - scale / 2.0, fy = dy + 0.5 - scale / 2.0;
                    lit_[static_cast<size_t>(dy) * scale + dx] = fx * fx + fy * fy <= r2;
                }
            }
        }
        // Gives each run of equal neighbouring mask rows the number of its first row. Round dots
        // at scale 4 give 0, 1, 1, 3: the last row looks like the first but is not next to it.
        // Square dots give all zeros.
        for (int dy = 1; dy < scale; ++dy) {
            const bool same =
                std::equal(&lit_[(dy - 1) * scale], &lit_[dy * scale], &lit_[dy * scale]);
            kind_[dy] = same ? kind_[dy - 1] : dy;
        }
    }

    int width() const { return picture_.width * scale_; }
    int height() const { return picture_.height * scale_; }

    // Pixel row `y`, valid until the next call. Rows that repeat the previous
    // one (most of them) cost nothing.
    const uint8_t* row(int y) {
        // Equal keys mean equal pixels. At scale 4 with round dots, y = 5 and y = 6 both give 4 +
        // 1 = 5, so the second call returns the row already drawn; y = 7 gives 4 + 3 = 7 and is
        // drawn anew.
        const int key = y / scale_ * scale_ + kind_[y % scale_];
        if (key == key_)
            return row_.data();
        key_ = key;
        const int ch = picture_.channels;
        const uint8_t* dot = &picture_.dots[static_cast<size_t>(y / scale_) * picture_.width * ch];
        const uint8_t* lit = &lit_[static_cast<size_t>(y % scale_) * scale_];
        uint8_t* out = row_.data();
        for (int x = 0; x < picture_.width; ++x, dot += ch) {
            for (int dx = 0; dx < scale_; ++dx) {
                // A grey source has one byte per dot, so each output channel reads index 0. Unlit
                // pixels are written as black, since row_ still holds the previous row.
                for (int c = 0; c < channels_; ++c)
                    *out++ = lit[dx] ? dot[ch == 1 ? 0 : c] : 0;
            }
        }
        return row_.data();
    }

  private:
    const FramePicture& picture_;
    int scale_;
    int channels_;
    std::vector<uint8_t> lit_;  // which pixels of a dot's square show the dot
    std::vector<int> kind_;     // per row of a dot's square: the first row lit the same way
    std::vector<uint8_t> row_;
    // No real key is negative, so the first call always draws.
    int key_ = -1;  // the row in row_: source row * scale + its kind
};

// Frees the libpng structs and closes the file on every way out of write_png(), including its
// throws. Members start null so that a half-finished set-up can be cleaned up too.
struct PngFile {
    FILE* f = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngFile() {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        if (f)
            std::fclose(f);
    }
};

}  // namespace

int frames_scale() {
    return store().scale;
}
void frames_set_scale(int scale) {
    store().scale = scale;
}

FrameImage frame_scaled(const FramePicture& picture, int scale) {
    RowScaler scaler(picture, scale, 3);
    FrameImage image(scaler.width(), scaler.height());
    const size_t stride = static_cast<size_t>(image.width) * 3;
    for (int y = 0; y < image.height; ++y)
        std::copy_n(scaler.row(y), stride, &image.rgb[y * stride]);
    return image;
}

// Compares only with the latest entry of the same display, so going from A to B and back to A
// records three entries. A change in the details alone counts as a change.
bool frames_record(const std::string& display, Nanoseconds at, const FramePicture& picture,
                   const std::string& details) {
    Store& s = store();
    auto it = s.last.find(display);
    if (it != s.last.end() && s.entries[it->second].picture == picture &&
        s.entries[it->second].details == details) {
        return false;
    }
    // The size before the push is the index the new entry will get, so this must come first.
    s.last[display] = s.entries.size();
    s.entries.push_back({display, at, picture, details});
    return true;
}

size_t frames_count(const std::string& display) {
    size_t n = 0;
    for (const Entry& e : store().entries)
        n += e.display == display;
    return n;
}

// Uses find() because operator[] would add an unknown display with index 0, another entry's
// picture.
FrameImage frames_last(const std::string& display) {
    auto it = store().last.find(display);
    return it == store().last.end()
               ? FrameImage{}
               : frame_scaled(store().entries[it->second].picture, frames_scale());
}

// Both must be cleared together, or `last` would point past the end of the entries. The scale is a
// setting and stays.
void frames_clear() {
    store().entries.clear();
    store().last.clear();
}

namespace {

// Scaled pictures repeat each row `scale` times: the Up filter turns the
// repeats into zeros. Deflate's fast levels (1-3) take about half the time of
// the lazy ones (4-6) on the demo's pictures, for files twice their size.
constexpr int kPngFilter = PNG_FILTER_UP;
constexpr int kPngLevel = 3;

// `row(y)` gives row y's bytes, `channels` (1 grey, 3 RGB) per pixel.
void write_png(const std::string& path, int width, int height, int channels,
               const std::function<const uint8_t*(int)>& row) {
    // Declared before setjmp, so its destructor still runs when an error jumps back and the code
    // throws.
    PngFile p;
    p.f = std::fopen(path.c_str(), "wb");
    if (!p.f)
        throw std::runtime_error("cannot write " + path);
    p.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (p.png)
        p.info = png_create_info_struct(p.png);
    if (!p.png || !p.info)
        throw std::runtime_error("cannot encode " + path);
    // libpng reports errors by longjmp; nothing with a destructor lives between here and the calls.
    if (setjmp(png_jmpbuf(p.png)))
        throw std::runtime_error("cannot encode " + path);
    png_init_io(p.png, p.f);
    png_set_IHDR(p.png, p.info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
                 8, channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The colour space, filter and level must all be set before png_write_info() and the first
    // row.
    png_set_sRGB(p.png, p.info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_set_filter(p.png, PNG_FILTER_TYPE_BASE, kPngFilter);
    png_set_compression_level(p.png, kPngLevel);
    png_write_info(p.png, p.info);
    // Rows are asked for once each from top to bottom, which lets RowScaler reuse its single
    // buffer.
    for (int y = 0; y < height; ++y)
        png_write_row(p.png, row(y));
    png_write_end(p.png, nullptr);
    // Output may still sit in the stdio buffer, so a full disk can show up only here; the
    // destructor ignores the result of fclose().
    if (std::fflush(p.f) != 0)
        throw std::runtime_error("cannot write " + path);
}

}  // namespace

void png_write(const std::string& path, const FrameImage& image) {
    write_png(path, image.width, image.height, 3,
              [&](int y) { return image.rgb.data() + static_cast<size_t>(y) * image.width * 3; });
}

void png_write(const std::string& path, const FramePicture& picture, int scale) {
    // Passes the picture's own channel count, so a grey picture stays at one byte per pixel.
    RowScaler scaler(picture, scale, picture.channels);
    write_png(path, scaler.width(), scaler.height(), picture.channels,
              [&](int y) { return scaler.row(y); });
}

void frames_write(const std::string& out_dir) {
    const Store& s = store();
    // Returns before creating anything, so a run without pictures leaves no empty folder.
    if (s.entries.empty())
        return;
    std::filesystem::path dir = std::filesystem::path(out_dir) / "frames";
    std::filesystem::create_directories(dir);
    std::string index = "{\n  \"frames\": [";
    for (size_t i = 0; i < s.entries.size(); ++i) {
        const Entry& e = s.entries[i];
        std::string name = file_name(e);
        png_write((dir / name).string(), e.picture, s.scale);
        index += i ? ",\n    {" : "\n    {";
        // The display name is written without escaping, so it must need none in JSON or in a file
        // name.
        index += "\"display\": \"" + e.display + "\", \"file\": \"" + name +
                 "\", \"time_ns\": " + std::to_string(e.at);
        if (!e.details.empty())
            index += ", " + e.details;
        index += "}";
    }
    index += "\n  ]\n}\n";
    std::ofstream f(dir / "index.json", std::ios::trunc);
    f << index;
    // Also catches a failed open, because the stream then stays in its error state.
    if (!f.flush())
        throw std::runtime_error("cannot write " + (dir / "index.json").string());
    // Draws each display's newest picture a second time, under a name without a time.
    for (const auto& [display, i] : s.last) {
        png_write((std::filesystem::path(out_dir) / (display + ".png")).string(),
                  s.entries[i].picture, s.scale);
    }
}

uint8_t srgb_encode(double linear) {
    // Clamping first keeps the result within 0 to 255 for the cast.
    linear = linear < 0 ? 0 : linear > 1 ? 1 : linear;
    // Near black the curve is a straight line, above that a power. For 0.5 it gives 0.7354, and
    // 0.7354 * 255 = 187.5 rounds to 188.
    double v = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
    return static_cast<uint8_t>(std::lround(v * 255));
}

}  // namespace sim
