// The frames' part of `updater-sim run`: --frame-scale and the output files.
#include <cstdlib>
#include <stdexcept>

#include "sim/models/display_out.h"
#include "sim/options.h"

namespace sim {
namespace {

const Registrar registrar([] {
    register_option({"--frame-scale", "N",
                     "pixels per display dot in the frame pictures (1-64, default 8)", false,
                     [](const std::string& v) {
                         char* end = nullptr;
                         long n = std::strtol(v.c_str(), &end, 10);
                         // Trailing characters, as in "8x", leave end short of the terminator, and
                         // empty text needs its own test. An overflowing number comes back as the
                         // limit of long, so the range check rejects it too.
                         if (v.empty() || *end != '\0' || n < 1 || n > 64) {
                             throw std::invalid_argument("--frame-scale: '" + v +
                                                         "' is not a number from 1 to 64");
                         }
                         // The value is at most 64 by now, so narrowing it to int loses nothing.
                         frames_set_scale(static_cast<int>(n));
                     }});
    register_output_writer({"frames", [](const std::string& out_dir) { frames_write(out_dir); }});
});

}  // namespace
}  // namespace sim
