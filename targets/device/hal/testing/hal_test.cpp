#include "hal_test.h"

#include <vector>

#include "image_board.h"
#include "kelo/kelo.h"
#include "kelo_hal.h"
#include "sim/cpu.h"
#include "sim/log_port.h"
#include "sim/test_support.h"

namespace hal_test {
namespace {

std::string captured;
std::unique_ptr<sim::Board> the_board;

void capture(const uint8_t* data, size_t size, void*) {
    captured.append(reinterpret_cast<const char*>(data), size);
}

const std::function<void()>* current_body = nullptr;
volatile bool busy_finished = false;
const RunConfig* current_config = nullptr;

}  // namespace

sim::Board& board() {
    return *the_board;
}

std::string crash_line(const RunResult& result) {
    const std::string marker = "\x1b[0;31m[CRASH]";
    size_t start = result.log.find(marker);
    if (start == std::string::npos)
        return "";
    // The marker is 14 characters, 7 of colour code and 7 of "[CRASH]", so start moves on by 7 and
    // the result begins at the bracket.
    start += marker.size() - 7;
    // Without a line end, end is npos and substr stops at the end of the log.
    size_t end = result.log.find("\r\n", start);
    return result.log.substr(start, end - start);
}

RunResult run_in_thread(const std::function<void()>& body, const RunConfig& config) {
    sim::reset_for_test();
    captured.clear();
    // Destroys the old board first; the assignment alone would build the new one while the old
    // still exists.
    the_board.reset();
    the_board = std::make_unique<sim::Board>(config.board);
    if (config.prepare)
        config.prepare(*the_board);
    image_board::install_with_hardware_layer();
    // The lambdas below capture nothing and reach the body and the configuration through these
    // pointers.
    current_body = &body;
    current_config = &config;
    sim::RunOptions options;
    options.time_limit = config.time_limit_ms * sim::kMillisecond;
    RunResult result;
    result.outcome = sim::cpu_run(
        [] {
            SystemInit();
            kelo_init();
            kelo_log_add_handler({capture, nullptr});
            if (current_config->init_early)
                kelo_hal_init_early();
            if (current_config->before_kernel)
                current_config->before_kernel();
            KeloThread* thread = kelo_thread_alloc_ex(
                "Test", 8192,
                [](void*) -> int32_t {
                    if (current_config->init_full)
                        kelo_hal_init();
                    (*current_body)();
                    sim::end_run(sim::Outcome::Reset, "test done");
                },
                nullptr);
            kelo_thread_start(thread);
            KeloThread* init = kelo_thread_alloc_ex(
                "Init", 4096, [](void*) -> int32_t { kelo_background(); }, nullptr);
            kelo_thread_set_priority(init, KeloThreadPriorityInit);
            kelo_thread_start(init);
            kelo_run();
            kelo_crash("Kernel is Dead");
        },
        options);
    result.detail = sim::outcome_detail();
    result.log = captured;
    result.end_ns = sim::now();
    return result;
}

KeloThread* start_busy_thread() {
    busy_finished = false;
    KeloThread* busy = kelo_thread_alloc_ex(
        "Busy", 1024,
        [](void*) -> int32_t {
            kelo_delay_tick(1);
            kelo_delay_us(30'000);
            busy_finished = true;
            return 0;
        },
        nullptr);
    kelo_thread_set_priority(busy, KeloThreadPriorityHigh);
    kelo_thread_start(busy);
    return busy;
}

bool busy_done() {
    return busy_finished;
}

}  // namespace hal_test
