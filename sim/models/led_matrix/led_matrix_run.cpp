// The matrix on the board of `updater-sim run`, and its closing summary line.
#include <cstdio>
#include <memory>
#include <string>

#include "sim/models/display_out.h"
#include "sim/models/led_matrix.h"
#include "sim/options.h"

namespace sim {
namespace {

std::unique_ptr<LedMatrixModel>& run_matrix() {
    static std::unique_ptr<LedMatrixModel> m;
    return m;
}

const Registrar registrar([] {
    // After the board (order 0): the matrix hangs on its pins and peripherals.
    register_setup_step({"led-matrix", 1, [] {
                             run_matrix().reset();
                             run_matrix() = std::make_unique<LedMatrixModel>();
                         }});
    register_summary_line({"front display", [] {
                               LedMatrixModel* m = run_matrix().get();
                               if (!m)
                                   return std::string("no matrix");
                               char text[128];
                               std::snprintf(
                                   text, sizeof text,
                                   "%zu frames shown, last peak level %.0f%% of full scale",
                                   frames_count("front"), m->peak_level() * 100);
                               return std::string(text);
                           }});
});

}  // namespace

}  // namespace sim
