// A single lithium-ion cell: open-circuit voltage from the state of charge
// (its own curve, a typical graphite/NMC cell at room temperature), a series
// internal resistance, a capacity, and presence.
//
// Currents are positive into the cell (charging). The terminal voltage is
// OCV + I x R, so it sags under load and rises while charging. Charge is
// integrated by the caller through `flow`.
#pragma once

#include <cstdint>

namespace sim {

struct BatteryConfig {
    double capacity_mah = 2000.0;
    double charge_percent = 60.0;  // initial state of charge
    double resistance_ohm = 0.12;  // series resistance
    bool present = true;
};

class Battery {
  public:
    explicit Battery(const BatteryConfig& config = {});

    // Open-circuit voltage (mV) at the present state of charge.
    double ocv_mv() const;
    // Terminal voltage (mV) with `current_ma` flowing in (negative: out).
    double terminal_mv(double current_ma) const;
    // Moves `current_ma` in for `seconds`; the charge stays within 0-100 %.
    void flow(double current_ma, double seconds);
    // The current (mA) that brings the terminal voltage to `target_mv`.
    double current_for_terminal(double target_mv) const;

    double charge_percent() const { return charge_mah_ / capacity_mah_ * 100.0; }
    void set_charge_percent(double percent);
    // The state of charge whose open-circuit voltage is `mv`.
    void set_ocv_mv(double mv);
    double capacity_mah() const { return capacity_mah_; }
    double resistance_ohm() const { return resistance_ohm_; }

    bool present() const { return present_; }
    void set_present(bool present) { present_ = present; }

    // The curve's open-circuit voltage at `percent` (0-100).
    static double ocv_at(double percent);

  private:
    double capacity_mah_;
    double charge_mah_;
    double resistance_ohm_;
    bool present_;
};

}  // namespace sim
