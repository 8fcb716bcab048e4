// The matrix on the board of `updater-sim run`, and its closing summary line.
#include <memory>
#include <string>

#include "sim/models/display_out.h"
#include "sim/models/led_matrix.h"
#include "sim/options.h"
#include "sim/trace.h"

namespace sim {
namespace {

std::unique_ptr<LedMatrixModel>& run_matrix() {
    static std::unique_ptr<LedMatrixModel> m;
    return m;
}

// The chips cannot show the brightness (it scales the grey-scale values the
// firmware computes): the front display service's trace point gives it.
struct Brightness {
    bool set = false;
    unsigned value = 0;
    bool automatic = false;
    TraceListener listener;

    Brightness() {
        listener.front_brightness = [this](unsigned b, bool a) {
            set = true;
            value = b;
            automatic = a;
        };
    }
};

Brightness& run_brightness() {
    static Brightness b;
    return b;
}

const Registrar registrar([] {
    // After the board (order 0): the matrix hangs on its pins and peripherals.
    register_setup_step({"led-matrix", 1, [] {
                             run_matrix().reset();
                             run_matrix() = std::make_unique<LedMatrixModel>();
                             Brightness& b = run_brightness();
                             b.set = false;
                             add_trace_listener(&b.listener);
                         }});
    register_summary_line({"front display", [] {
                               LedMatrixModel* m = run_matrix().get();
                               if (!m)
                                   return std::string("no matrix");
                               const Brightness& b = run_brightness();
                               std::string text =
                                   std::to_string(frames_count("front")) + " frames shown, ";
                               if (!b.set)
                                   return text + "brightness never set";
                               return text + "brightness " + std::to_string(b.value) +
                                      (b.automatic ? " (automatic)" : "");
                           }});
});

}  // namespace

}  // namespace sim
