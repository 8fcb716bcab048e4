/*
 * Turns a battery reading into a percentage and a warning level without keeping any state. The
 * estimate looks the voltage up on a pair of curves, one for a small and one for a large current,
 * and blends the two results by the actual current. The level machine takes the previous level
 * from the caller, which must pass it back in with the next reading.
 */
#include "power_battery.h"

const uint16_t vbat_load_low[POWER_BATTERY_TABLE_SIZE] = {2600, 2973, 3117, 3213, 3309, 3394, 3462,
                                                          3528, 3575, 3644, 3707, 3757, 3799, 3835,
                                                          3872, 3929, 3989, 4036, 4061, 4086, 4200};
const uint16_t vbat_load_high[POWER_BATTERY_TABLE_SIZE] = {
    2600, 2852, 3003, 3104, 3199, 3282, 3347, 3405, 3459, 3511, 3563,
    3614, 3662, 3706, 3749, 3798, 3853, 3899, 3933, 3969, 4200};
const uint16_t vbat_charge_low[POWER_BATTERY_TABLE_SIZE] = {
    3000, 3335, 3418, 3475, 3513, 3560, 3609, 3657, 3697, 3736, 3777,
    3820, 3868, 3911, 3947, 3990, 4043, 4086, 4110, 4146, 4240};
// The last three points are equal, so the result climbs to 90 % just below 4300 mV and is 100 %
// from there.
const uint16_t vbat_charge_high[POWER_BATTERY_TABLE_SIZE] = {
    3000, 3465, 3533, 3578, 3621, 3666, 3714, 3759, 3799, 3845, 3892,
    3937, 3980, 4020, 4063, 4116, 4175, 4200, 4300, 4300, 4300};

float power_get_percent(const uint16_t* table, float value) {
    if (value <= (float)table[0])
        return 0.0f;
    for (int i = 0; i < POWER_BATTERY_TABLE_SIZE - 1; i++) {
        // The first point above the value ends the segment, so table[i] is at or below it and the
        // divisor is never zero, even where points repeat.
        if ((float)table[i + 1] > value) {
            return (float)i * 5.0f +
                   (value - (float)table[i]) / (float)(table[i + 1] - table[i]) * 5.0f;
        }
    }
    return 100.0f;
}

uint8_t power_get_battery_charge(float voltage_mv, int32_t current_ma, bool is_charging) {
    const bool charge_curves = is_charging && current_ma > 0;
    const float low =
        power_get_percent(charge_curves ? vbat_charge_low : vbat_load_low, voltage_mv);
    const float high =
        power_get_percent(charge_curves ? vbat_charge_high : vbat_load_high, voltage_mv);
    // Widened to 64 bits first, because negating the lowest int32_t would overflow.
    const float current = (float)(current_ma < 0 ? -(int64_t)current_ma : current_ma);
    // At 3600 mV and a load of 1400 mA, low is 41.8, high is 53.6 and the factor is 0.5, which
    // gives 47.7 and is returned as 47.
    float pct = low + (high - low) * (current - 300.0f) / 2200.0f;
    if (pct > 100.0f)
        pct = 100.0f;
    if (pct < 0.0f)
        pct = 0.0f;
    return (uint8_t)pct;
}

PowerBatteryState power_battery_next_state(PowerBatteryState state, uint32_t voltage_mv,
                                           bool charging) {
    if (charging)
        return PowerBatteryStateNormal;
    switch (state) {
        case PowerBatteryStateNormal:
            // Critical is tested first, since such a voltage would also pass the test for Low.
            if (voltage_mv <= 3099)
                return PowerBatteryStateCritical;
            if (voltage_mv <= 3299)
                return PowerBatteryStateLow;
            break;
        case PowerBatteryStateLow:
            // A reading of 3400 mV keeps Low here but would also keep Normal, so small swings do
            // not flip the level.
            if (voltage_mv > 3500)
                return PowerBatteryStateNormal;
            if (voltage_mv <= 3099)
                return PowerBatteryStateCritical;
            break;
        case PowerBatteryStateCritical:
            if (voltage_mv > 3500)
                return PowerBatteryStateNormal;
            if (voltage_mv > 3300)
                return PowerBatteryStateLow;
            break;
    }
    return state;
}

const char* power_battery_state_name(PowerBatteryState state) {
    switch (state) {
        case PowerBatteryStateNormal:
            return "Normal";
        case PowerBatteryStateLow:
            return "Low";
        case PowerBatteryStateCritical:
            return "Critical";
    }
    return "Unknown";
}
