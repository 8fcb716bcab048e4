// Pictures of the board's displays, as a person looking at them would see
// them, kept during a run and written into `--out DIR` afterwards:
//
//   frames/<display>-<device time in µs, 12 digits>us.png  every change
//   frames/index.json                                     the list, in order
//   <display>.png                                         the last picture
//
// A display model hands over its picture at the panel's own resolution (one
// value per dot) each time what is visible changes; the module drops a picture
// equal to the previous one of the same display. Pictures are kept small and
// scaled only when written, `frames_scale()` pixels per dot, drawn the way the
// picture's `FrameLook` says. `--frame-scale N` (1-64, default 8) sets the scale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/time.h"

namespace sim {

// An 8-bit sRGB picture, rows top to bottom, 3 bytes (R, G, B) per pixel.
struct FrameImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;

    FrameImage() = default;
    FrameImage(int w, int h) : width(w), height(h), rgb(static_cast<size_t>(w) * h * 3, 0) {}
    bool operator==(const FrameImage&) const = default;
};

// How a dot is drawn when a picture is scaled up.
enum class FrameLook {
    kSquares,    // the dot fills its whole square (a pixel panel)
    kRoundDots,  // a disc of radius 0.42 * scale on black (LEDs)
};

// A display's picture at its own resolution: 8-bit sRGB values, `channels`
// bytes per dot (1: grey; 3: R, G, B), rows top to bottom.
struct FramePicture {
    int width = 0;
    int height = 0;
    int channels = 3;
    FrameLook look = FrameLook::kSquares;
    std::vector<uint8_t> dots;

    FramePicture() = default;
    // All dots black. `channels` is 1 or 3.
    FramePicture(int w, int h, int channels, FrameLook look)
        : width(w),
          height(h),
          channels(channels),
          look(look),
          dots(static_cast<size_t>(w) * h * channels, 0) {}
    bool operator==(const FramePicture&) const = default;
};

// `picture` as a viewer sees it at `scale` pixels per dot (grey as R = G = B).
FrameImage frame_scaled(const FramePicture& picture, int scale);

// Pixels per display dot set by `--frame-scale` (8 unless changed).
int frames_scale();
void frames_set_scale(int scale);

// Records `picture` as the picture of `display` ("front", "back") from device
// time `at` on. `details` is a JSON object's member list without braces that
// goes into the picture's entry of index.json (`"contrast": 255`), or empty.
// Returns false (and records nothing) when the picture did not change.
bool frames_record(const std::string& display, Nanoseconds at, const FramePicture& picture,
                   const std::string& details = "");

// Pictures recorded for `display` so far.
size_t frames_count(const std::string& display);

// The last picture recorded for `display`, scaled by `frames_scale()` as its
// file shows it (empty when there is none).
FrameImage frames_last(const std::string& display);

// Forgets every recorded picture (tests, a new run).
void frames_clear();

// Writes frames/, frames/index.json and <display>.png into `out_dir`; throws
// std::runtime_error naming the file that could not be written.
void frames_write(const std::string& out_dir);

// Writes one picture as a PNG file; throws std::runtime_error on failure.
void png_write(const std::string& path, const FrameImage& image);

// Writes `picture` scaled by `scale` as a PNG file (8-bit grey when it has one
// channel, else RGB); throws std::runtime_error on failure.
void png_write(const std::string& path, const FramePicture& picture, int scale);

// Linear light (0..1) to the 8-bit sRGB value that shows it.
uint8_t srgb_encode(double linear);

}  // namespace sim
