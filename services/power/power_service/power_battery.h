// Battery charge estimate and battery level machine: pure functions.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "power_service.h"

#ifdef __cplusplus
extern "C" {
#endif

#define POWER_BATTERY_TABLE_SIZE 21

// mV at 0 %, 5 %, ..., 100 %; _low at 300 mA of battery current, _high at 2500 mA.
extern const uint16_t vbat_load_low[POWER_BATTERY_TABLE_SIZE];
extern const uint16_t vbat_load_high[POWER_BATTERY_TABLE_SIZE];
extern const uint16_t vbat_charge_low[POWER_BATTERY_TABLE_SIZE];
extern const uint16_t vbat_charge_high[POWER_BATTERY_TABLE_SIZE];

// Percent of `value` (mV) on `table`, interpolated between its points: 0 at or
// below the first, 100 at or above the last.
float power_get_percent(const uint16_t* table, float value);

// State of charge (0-100) from the battery voltage and current: the charge
// curves while charging with a positive current, else the load curves,
// interpolated (and extrapolated) in the current between 300 and 2500 mA.
uint8_t power_get_battery_charge(float voltage_mv, int32_t current_ma, bool is_charging);

// The battery level after a reading: any charging reading means Normal;
// otherwise Low at 3299 mV and below, Critical at 3099 mV and below, back up
// only above 3300 (Critical to Low) or 3500 mV (to Normal).
PowerBatteryState power_battery_next_state(PowerBatteryState state, uint32_t voltage_mv,
                                           bool charging);

// "Normal", "Low", "Critical"; "Unknown" for anything else.
const char* power_battery_state_name(PowerBatteryState state);

#ifdef __cplusplus
}
#endif
