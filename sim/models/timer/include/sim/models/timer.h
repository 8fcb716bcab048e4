// Model of the timers TIM5 (general purpose, 32-bit) and TIM8 (advanced).
//
// Upcounting with prescaler, auto-reload (with preload), repetition counter,
// one-pulse mode, update and compare flags and interrupts (SR, DIER), the
// update event as trigger output (CR2.MMS = update), and TIM8's slave trigger
// mode started by TIM5's trigger output (ITR4). The counter is not stepped:
// its value, flags and trigger count follow from device time, and only the
// interrupts the firmware enabled cost events. Output channels are kept as
// configuration; the models of the chips on the pins read it (`reg`).
//
// TIM5's trigger output is GPDMA1's trigger input `kGpdmaTrigTim5Trgo`.
#pragma once

#include <cstdint>
#include <memory>

#include "sim/models/gpdma.h"
#include "sim/time.h"

namespace sim {

constexpr int kGpdmaTrigTim5Trgo = 50;

// Register offsets of a timer block (RM0456).
enum TimerReg : uint32_t {
    kTimCr1 = 0x00,
    kTimCr2 = 0x04,
    kTimSmcr = 0x08,
    kTimDier = 0x0C,
    kTimSr = 0x10,
    kTimEgr = 0x14,
    kTimCcmr1 = 0x18,
    kTimCcmr2 = 0x1C,
    kTimCcer = 0x20,
    kTimCnt = 0x24,
    kTimPsc = 0x28,
    kTimArr = 0x2C,
    kTimRcr = 0x30,
    kTimCcr1 = 0x34,
    kTimCcr2 = 0x38,
    kTimCcr3 = 0x3C,
    kTimCcr4 = 0x40,
    kTimBdtr = 0x44,
};

class Timer;

class TimerModel {
  public:
    TimerModel();
    ~TimerModel();
    TimerModel(const TimerModel&) = delete;
    TimerModel& operator=(const TimerModel&) = delete;

    Timer& tim5();
    Timer& tim8();

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

// One timer block, as the models of the chips on its pins see it.
class Timer : public DmaTriggerSource {
  public:
    // Register value as the firmware last wrote it (CNT and SR as of now).
    virtual uint32_t reg(uint32_t offset) = 0;
    // True while the counter runs (CEN), or, in slave trigger mode, while it is armed.
    virtual bool running() const = 0;
    // Duration of one counter period ((PSC + 1) * (ARR + 1) timer clocks).
    virtual Nanoseconds period() const = 0;
    // Trigger output events up to `t` (update events since the run began).
    uint64_t count(Nanoseconds t) const override = 0;
    Nanoseconds time_of(uint64_t n) const override = 0;
};

TimerModel* timer_model();

}  // namespace sim
