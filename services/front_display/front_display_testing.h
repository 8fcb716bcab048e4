// Shared by the tests and the benchmark of the front display: what an LED
// should show, and the hardware start-up as the service does it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "front_display_driver.h"
#include "front_display_scan.h"
#include "kelo/kernel.h"
#include "kelo_hal_clock.h"
#include "kelo_hal_display_power.h"

namespace front_display_testing {

constexpr int kW = 72, kH = 16;

// The light an LED gives for byte `v` at `brightness`: the chips' 16-bit
// grey-scale, full scale scaled by brightness, on a 1/0.35 power curve.
inline uint16_t expected_grey(uint8_t v, int brightness) {
    float full = static_cast<float>(std::min(brightness, 100) * 65535 / 100);
    return static_cast<uint16_t>(full * std::pow(static_cast<float>(v) / 255.0f, 1.0f / 0.35f));
}

// Power, scan and driver in the service's order, up to the end of the
// warm-up (the last warm-up frame is done 5 ms after the driver's start).
inline void start_chain(uint8_t brightness, FrontDisplayCallback done, void* context) {
    kelo_hal_clock_init();
    kelo_hal_display_power_pin_init();
    kelo_hal_display_power_enable();
    front_display_scan_init();
    front_display_driver_init(brightness);
    front_display_driver_set_update_callback(done, context);
    front_display_scan_start();
    front_display_driver_start();
    kelo_delay_ms(5);
}

}  // namespace front_display_testing
