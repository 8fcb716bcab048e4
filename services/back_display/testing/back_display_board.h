// The back display service on the simulated board, for tests and benchmarks:
// the storage service on a card made by Debian's tools, SPI1 and GPDMA1 with
// the panel model, and the service thread "BackDisplaySrv" (application
// "back_display").
#pragma once

#include <functional>
#include <memory>

#include "back_display.h"
#include "sim/models/gpdma.h"
#include "sim/models/spi.h"
#include "sim/models/ssd1320.h"
#include "storage.h"
#include "storage_board.h"

namespace back_display_test {

// Where "/data/config.json" of the service lies.
constexpr const char* kConfigPath = "/ext/apps_data/back_display/config.json";

struct Booted {
    std::unique_ptr<sim::GpdmaModel> gpdma;  // feeds SPI1's frames
    std::unique_ptr<sim::SpiModel> spi;
    std::unique_ptr<sim::Ssd1320Model> panel;
    storage_test::RunResult result;
};

// Boots the storage service, writes `config` as the settings file unless it is
// null, starts the service and runs `body` with its record. The run ends when
// `body` returns.
Booted run(const char* config,
           const std::function<void(BackDisplaySrv*, Storage*, sim::Ssd1320Model&)>& body);

}  // namespace back_display_test
