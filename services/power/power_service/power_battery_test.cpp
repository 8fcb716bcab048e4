/*
 * Checks the charge estimate and the level machine against their tables and thresholds. The first
 * test pins single points of one curve; the second uses that lookup to work out what the blended
 * estimate should be; the third feeds a chain of readings through the level machine.
 */
#include "power_battery.h"

#include <gtest/gtest.h>

namespace {

TEST(PowerBatteryTest, PercentOnATable) {
    EXPECT_EQ(power_get_percent(vbat_load_low, 4200), 100.0f);
    EXPECT_EQ(power_get_percent(vbat_load_low, 5000), 100.0f);
    EXPECT_EQ(power_get_percent(vbat_load_low, 2600), 0.0f);
    EXPECT_EQ(power_get_percent(vbat_load_low, 2000), 0.0f);
    // 3117 is the third point, so the interpolated part is zero and the result is exact.
    EXPECT_EQ(power_get_percent(vbat_load_low, 3117), 10.0f);
    EXPECT_FLOAT_EQ(power_get_percent(vbat_load_low, 3165), 12.5f);  // half way from 3117 to 3213
}

TEST(PowerBatteryTest, EstimateFollowsTheCurrent) {
    // At 300 mA the _low curve, at 2500 mA the _high curve, below 300 mA an
    // extrapolation past the _low curve by 300/2200 of the difference.
    for (float mv : {3300.0f, 3600.0f, 3800.0f, 4000.0f}) {
        // These voltages lie strictly inside all four curves, so neither end of a table hides a
        // mistake in the blending.
        float load_low = power_get_percent(vbat_load_low, mv),
              load_high = power_get_percent(vbat_load_high, mv);
        float chg_low = power_get_percent(vbat_charge_low, mv),
              chg_high = power_get_percent(vbat_charge_high, mv);
        // A discharge current is negative; the estimate uses its size, so -300 mA lands on the
        // _low curve.
        EXPECT_EQ(power_get_battery_charge(mv, -300, false), (uint8_t)load_low) << mv;
        EXPECT_EQ(power_get_battery_charge(mv, 2500, false), (uint8_t)load_high) << mv;
        EXPECT_EQ(power_get_battery_charge(mv, -2500, false), (uint8_t)load_high) << mv;
        // At 0 mA the factor is (0 - 300) / 2200, hence the minus sign.
        float extrapolated = load_low - (load_high - load_low) * 300.0f / 2200.0f;
        EXPECT_EQ(power_get_battery_charge(mv, 0, false),
                  (uint8_t)(extrapolated > 100 ? 100 : extrapolated))
            << mv;
        EXPECT_EQ(power_get_battery_charge(mv, 300, true), (uint8_t)chg_low) << mv;
        EXPECT_EQ(power_get_battery_charge(mv, 2500, true),
                  (uint8_t)(chg_high > 100 ? 100 : chg_high))
            << mv;
        // Charging without a positive current uses the load curves.
        EXPECT_EQ(power_get_battery_charge(mv, -300, true), (uint8_t)load_low) << mv;
    }
    EXPECT_EQ(power_get_battery_charge(3800, 300, false), 60);  // between 3799 (60 %) and 3835
    // 4250 mV is past the end of both load curves, so both lookups give 100.
    EXPECT_EQ(power_get_battery_charge(4250, 0, false), 100);   // capped
    // 2500 mV is below the first point of both load curves, so the blend is 0 at any current.
    EXPECT_EQ(power_get_battery_charge(2500, 5000, false), 0);  // never negative
}

TEST(PowerBatteryTest, LevelMachineThresholdsAndHysteresis) {
    // The steps form one sequence, so moving or removing one changes what the later ones test. The
    // two 3300 mV steps show this: the first keeps Normal, the second keeps Critical.
    struct Step {
        uint32_t mv;
        bool charging;
        PowerBatteryState expected;
    } steps[] = {
        {3400, false, PowerBatteryStateNormal},   {3300, false, PowerBatteryStateNormal},
        {3299, false, PowerBatteryStateLow},      {3250, false, PowerBatteryStateLow},
        {3500, false, PowerBatteryStateLow},      {3099, false, PowerBatteryStateCritical},
        {3050, false, PowerBatteryStateCritical}, {3300, false, PowerBatteryStateCritical},
        {3301, false, PowerBatteryStateLow},      {3350, false, PowerBatteryStateLow},
        {3501, false, PowerBatteryStateNormal},   {3099, false, PowerBatteryStateCritical},
        {3600, false, PowerBatteryStateNormal},   {3000, false, PowerBatteryStateCritical},
        {3000, true, PowerBatteryStateNormal},    {3200, false, PowerBatteryStateLow},
        {3200, true, PowerBatteryStateNormal},
    };
    // Carried from step to step, as the service carries its own level between readings.
    PowerBatteryState state = PowerBatteryStateNormal;
    for (const Step& s : steps) {
        state = power_battery_next_state(state, s.mv, s.charging);
        EXPECT_EQ(state, s.expected) << s.mv << (s.charging ? " charging" : "");
    }
}

}  // namespace
