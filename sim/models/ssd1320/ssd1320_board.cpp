// The back display on the updater-sim board: the panel on SPI1, its pictures
// in `--out DIR` (back.png, frames/) and its line of the closing summary.
#include <array>
#include <string>

#include "sim/models/display_out.h"
#include "sim/models/ssd1320.h"
#include "sim/options.h"

namespace sim {
namespace {

// One panel per process run; built after the board (whose SPI and GPIO it uses)
// and never destroyed, since the board's statics may go first at exit.
Ssd1320Model* g_panel = nullptr;

// The glass as sRGB grey, one value per pixel.
FramePicture seen(const Ssd1320Model::Picture& picture) {
    std::array<uint8_t, Ssd1320Model::kMaxPulse + 1> srgb;
    for (int pulse = 0; pulse <= Ssd1320Model::kMaxPulse; ++pulse) {
        srgb[pulse] = srgb_encode(static_cast<double>(pulse) / Ssd1320Model::kMaxPulse);
    }
    FramePicture image(Ssd1320Model::kGlassWidth, Ssd1320Model::kGlassHeight, 1,
                       FrameLook::kSquares);
    for (size_t i = 0; i < image.dots.size(); ++i)
        image.dots[i] = srgb[picture.pixels[i]];
    return image;
}

bool record(const Ssd1320Model::Picture& picture) {
    return frames_record("back", picture.time, seen(picture),
                         "\"contrast\": " + std::to_string(picture.contrast));
}

const Registrar registrar([] {
    register_setup_step({"back_display", 1, [] {
                             g_panel = new Ssd1320Model(spi_model());
                             g_panel->set_picture_sink(
                                 [](const Ssd1320Model::Picture& p) { record(p); });
                             // The dark glass at power-on, so that back.png always exists.
                             record(g_panel->render());
                         }});
    register_output_writer({"back_display", [](const std::string& out_dir) {
                                if (!g_panel)
                                    return;
                                // A picture still waiting for its frame edge: the frames
                                // writer may have run already, so write again.
                                bool added = false;
                                g_panel->set_picture_sink(
                                    [&](const Ssd1320Model::Picture& p) { added = record(p); });
                                g_panel->flush();
                                if (added)
                                    frames_write(out_dir);
                            }});
    register_summary_line({"back", [] {
                               if (!g_panel)
                                   return std::string("no back display");
                               return std::to_string(g_panel->pictures_shown()) +
                                      " frames shown, " + std::to_string(g_panel->tears()) +
                                      " tears, contrast " + std::to_string(g_panel->contrast());
                           }});
});

}  // namespace
}  // namespace sim
