/*
 * Tracks the charge of a cell and derives its voltages from it. A piecewise linear curve turns
 * state of charge into open-circuit voltage and, searched the other way, a voltage into state of
 * charge. Only the charge in mAh changes as current flows, and it is clamped between empty and
 * full capacity.
 */
#include "sim/models/battery.h"

#include <algorithm>
#include <iterator>

namespace sim {
namespace {

// Open-circuit voltage (mV) against state of charge (%), a typical 4.2 V cell
// at 25 degrees: a steep knee below 10 %, a flat middle, a rise near full.
// The first per cent reaches down into over-discharge (2.0 V).
struct Point {
    double percent;
    double mv;
};
// Both columns must keep rising: the lookups stop at the first point not below their input and
// divide by the step between neighbours.
constexpr Point kOcv[] = {
    {0, 2000},  {1, 2900},  {2, 3300},  {5, 3480},  {10, 3590}, {15, 3650}, {20, 3685}, {30, 3735},
    {40, 3775}, {50, 3815}, {60, 3870}, {70, 3935}, {80, 4010}, {90, 4090}, {95, 4135}, {100, 4190},
};

}  // namespace

Battery::Battery(const BatteryConfig& config)
    : capacity_mah_(config.capacity_mah),
      charge_mah_(config.capacity_mah * std::clamp(config.charge_percent, 0.0, 100.0) / 100.0),
      resistance_ohm_(config.resistance_ohm),
      present_(config.present) {}

double Battery::ocv_at(double percent) {
    percent = std::clamp(percent, 0.0, 100.0);
    for (size_t i = 1; i < std::size(kOcv); ++i) {
        if (percent <= kOcv[i].percent) {
            const Point& a = kOcv[i - 1];
            const Point& b = kOcv[i];
            // For 55 % the points are 50 and 60: 3815 + 55 x 5 / 10 = 3842.5 mV.
            return a.mv + (b.mv - a.mv) * (percent - a.percent) / (b.percent - a.percent);
        }
    }
    return kOcv[std::size(kOcv) - 1].mv;
}

double Battery::ocv_mv() const {
    return ocv_at(charge_percent());
}

double Battery::terminal_mv(double current_ma) const {
    return ocv_mv() + current_ma * resistance_ohm_;
}

// Solves `terminal_mv` for the current, with mV / ohm giving mA. An OCV of 4100 mV, a 4200 mV
// target and 0.12 ohm give 833 mA; a target below the OCV gives a negative current.
double Battery::current_for_terminal(double target_mv) const {
    return (target_mv - ocv_mv()) / resistance_ohm_;
}

void Battery::flow(double current_ma, double seconds) {
    charge_mah_ = std::clamp(charge_mah_ + current_ma * seconds / 3600.0, 0.0, capacity_mah_);
}

void Battery::set_charge_percent(double percent) {
    charge_mah_ = capacity_mah_ * std::clamp(percent, 0.0, 100.0) / 100.0;
}

void Battery::set_ocv_mv(double mv) {
    if (mv <= kOcv[0].mv)
        return set_charge_percent(0);
    for (size_t i = 1; i < std::size(kOcv); ++i) {
        if (mv <= kOcv[i].mv) {
            const Point& a = kOcv[i - 1];
            const Point& b = kOcv[i];
            return set_charge_percent(a.percent +
                                      (b.percent - a.percent) * (mv - a.mv) / (b.mv - a.mv));
        }
    }
    set_charge_percent(100);
}

}  // namespace sim
