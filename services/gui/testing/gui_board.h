// The GUI on the simulated board for tests and benchmarks: the storage
// service (empty card slot), the power service with the cell and charger
// models (no USB source), both display services with the LED matrix and
// SSD1320 panel models, and the GUI service thread "Gui". The body runs on a
// thread of its own once "gui" is published; the run ends when it returns.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "gui/gui.h"
#include "hal_test.h"
#include "sim/models/battery.h"
#include "sim/models/bq25798.h"
#include "sim/models/led_matrix.h"
#include "sim/models/sdmmc.h"
#include "sim/models/ssd1320.h"

namespace gui_test {

struct Board {
    std::unique_ptr<sim::Battery> battery;
    std::unique_ptr<sim::Bq25798> charger;
    std::unique_ptr<sim::SdmmcModel> sdmmc;
    std::unique_ptr<sim::LedMatrixModel> matrix;
    std::unique_ptr<sim::Ssd1320Model> panel;
};

hal_test::RunResult run(Board& board, const std::function<void(Gui*)>& body,
                        uint64_t time_limit_ms = 60'000);

// Light of one colour channel byte as the matrix shows it at the service's
// automatic brightness with no light (25 %).
uint16_t led_level(uint8_t value);

// True when LED (x, y) shows the colour (r, g, b).
bool led_is(const sim::MatrixPicture& picture, int x, int y, uint8_t r, uint8_t g, uint8_t b);

}  // namespace gui_test
