/*
 * Collects the pictures shown on the simulated displays and writes them out as PNG files. Frames
 * go into one process-wide store, which drops a frame that repeats the latest one of the same
 * display. At the end, frames_write saves each stored frame, a JSON index in recording order and
 * the final picture of each display. The picture scale lives in the same store but is only held
 * here for others to read; it does not affect the writing.
 */
#include "sim/models/display_out.h"

#include <png.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>

namespace sim {
namespace {

struct Entry {
    std::string display;
    Nanoseconds at;
    FrameImage image;
    std::string details;
};

struct Store {
    int scale = 8;
    std::vector<Entry> entries;
    // Indexes are used because growing the vector may move its entries, which would invalidate
    // pointers to them.
    std::map<std::string, size_t> last;  // display -> index of its latest entry
};

Store& store() {
    static Store s;
    return s;
}

// The time is cut to whole microseconds and zero-padded to 12 digits, so that names of one display
// sort by time: 1,500,000 ns on "front" gives front-000000001500us.png.
std::string file_name(const Entry& e) {
    char name[64];
    std::snprintf(name, sizeof name,
                  "%s-%012llu"
                  "us.png",
                  e.display.c_str(), static_cast<unsigned long long>(e.at / kMicrosecond));
    return name;
}

// Owns the file and the libpng structures, so every way out of png_write, including its
// exceptions, releases whatever had been created by then.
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

// Returns true if the frame was stored. Only the latest entry of the same display is compared, so
// the sequence A, B, A stores three frames. A change in details alone also counts as a change,
// while a later time does not.
bool frames_record(const std::string& display, Nanoseconds at, const FrameImage& image,
                   const std::string& details) {
    Store& s = store();
    auto it = s.last.find(display);
    if (it != s.last.end() && s.entries[it->second].image == image &&
        s.entries[it->second].details == details) {
        return false;
    }
    // The size before push_back is the index the new entry will get, so this line must come first.
    s.last[display] = s.entries.size();
    s.entries.push_back({display, at, image, details});
    return true;
}

size_t frames_count(const std::string& display) {
    size_t n = 0;
    for (const Entry& e : store().entries)
        n += e.display == display;
    return n;
}

// A display that has recorded nothing yields a default-constructed image, not an error.
FrameImage frames_last(const std::string& display) {
    auto it = store().last.find(display);
    return it == store().last.end() ? FrameImage{} : store().entries[it->second].image;
}

// Forgets the frames but keeps the scale. Both containers must be cleared together, as `last`
// holds indexes into `entries`.
void frames_clear() {
    store().entries.clear();
    store().last.clear();
}

void png_write(const std::string& path, const FrameImage& image) {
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
    png_set_IHDR(p.png, p.info, static_cast<png_uint_32>(image.width),
                 static_cast<png_uint_32>(image.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_sRGB(p.png, p.info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_write_info(p.png, p.info);
    for (int y = 0; y < image.height; ++y) {
        // Rows are packed at 3 bytes per pixel without padding: in an image 3 pixels wide, row 1
        // starts at byte 9. The cast makes the product a size_t before it can overflow an int.
        png_write_row(p.png, image.rgb.data() + static_cast<size_t>(y) * image.width * 3);
    }
    png_write_end(p.png, nullptr);
    // Flushing here exposes write errors, such as a full disk, that buffering has held back. The
    // destructor's fclose comes too late to report them.
    if (std::fflush(p.f) != 0)
        throw std::runtime_error("cannot write " + path);
}

void frames_write(const std::string& out_dir) {
    const Store& s = store();
    // A run without frames creates neither the folder nor an index.
    if (s.entries.empty())
        return;
    std::filesystem::path dir = std::filesystem::path(out_dir) / "frames";
    std::filesystem::create_directories(dir);
    std::string index = "{\n  \"frames\": [";
    for (size_t i = 0; i < s.entries.size(); ++i) {
        const Entry& e = s.entries[i];
        std::string name = file_name(e);
        png_write((dir / name).string(), e.image);
        index += i ? ",\n    {" : "\n    {";
        index += "\"display\": \"" + e.display + "\", \"file\": \"" + name +
                 "\", \"time_ns\": " + std::to_string(e.at);
        // The details are inserted unchanged, so they must already be JSON members, such as
        // "contrast": 127, without a leading comma.
        if (!e.details.empty())
            index += ", " + e.details;
        index += "}";
    }
    index += "\n  ]\n}\n";
    std::ofstream f(dir / "index.json", std::ios::trunc);
    f << index;
    if (!f.flush())
        throw std::runtime_error("cannot write " + (dir / "index.json").string());
    // The latest picture of each display also goes directly into the output directory, under the
    // plain display name.
    for (const auto& [display, i] : s.last) {
        png_write((std::filesystem::path(out_dir) / (display + ".png")).string(),
                  s.entries[i].image);
    }
}

// Clamps to 0..1 first, so the result fits in a byte. Values near black use the linear segment and
// the rest the power curve: 0.5 gives about 0.7354, times 255 is 187.5, rounded to 188.
uint8_t srgb_encode(double linear) {
    linear = linear < 0 ? 0 : linear > 1 ? 1 : linear;
    double v = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
    return static_cast<uint8_t>(std::lround(v * 255));
}

}  // namespace sim
