/*
 * Runs a test body against the real GUI and the services it needs, on simulated hardware. The
 * harness gets a prepare hook that builds fresh models into the caller's Board and attaches the
 * charger to the I2C bus, and a thread function that starts the services, opens the GUI record and
 * calls the body. Because the models live in Board, the body can read them while the services
 * drive them.
 */
#include "gui_board.h"

#include <cmath>

#include "back_display.h"
#include "front_display.h"
#include "front_display_scan.h"
#include "kelo/record.h"
#include "kelo/thread.h"
#include "power_service.h"

extern "C" int32_t storage_srv(void* p);

namespace gui_test {

namespace {

void start(const char* name, const char* appid, uint32_t stack, KeloThreadCallback entry) {
    KeloThread* thread = kelo_thread_alloc_ex(name, stack, entry, nullptr);
    kelo_thread_set_appid(thread, appid);
    kelo_thread_start(thread);
}

}  // namespace

hal_test::RunResult run(Board& board, const std::function<void(Gui*)>& body,
                        uint64_t time_limit_ms) {
    hal_test::RunConfig config;
    config.time_limit_ms = time_limit_ms;
    config.init_full = true;
    config.prepare = [&board](sim::Board& b) {
        board.charger.reset();  // it holds the old cell
        // The charger model is built on a reference to the cell, so the new cell must come first.
        board.battery = std::make_unique<sim::Battery>();
        board.charger = std::make_unique<sim::Bq25798>(*board.battery);
        b.i2c().attach(sim::Bq25798::kAddress, board.charger.get());
        board.sdmmc = std::make_unique<sim::SdmmcModel>();
        board.matrix = std::make_unique<sim::LedMatrixModel>();
        board.panel = std::make_unique<sim::Ssd1320Model>(&b.spi());
    };
    return hal_test::run_in_thread(
        [&] {
            start("StorageSrv", "storage", 8192, storage_srv);
            start("PowerSrv", "power_srv", 2048, power_srv_app);
            start("FrontDisplaySrv", "front_display", 4096, front_display_srv);
            start("BackDisplaySrv", "back_display", 4096, back_display_srv);
            start("Gui", "gui", 8192, gui_srv);
            body(static_cast<Gui*>(kelo_record_open(RECORD_GUI)));
        },
        config);
}

uint16_t led_level(uint8_t value) {
    // Integer arithmetic makes full 16383, so byte 255 gives 16383, byte 128 roughly 2290 and byte
    // 0 gives 0.
    const float full = static_cast<float>(25 * 65535 / 100);
    return static_cast<uint16_t>(full * std::pow(static_cast<float>(value) / 255.0f, 1.0f / 0.35f));
}

bool led_is(const sim::MatrixPicture& picture, int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    // The picture is indexed by row first, then column.
    const auto& led = picture[y][x];
    return led[0] == led_level(r) && led[1] == led_level(g) && led[2] == led_level(b);
}

}  // namespace gui_test
