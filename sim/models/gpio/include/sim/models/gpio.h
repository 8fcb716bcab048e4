// Model of the GPIO ports A-J and the EXTI controller.
//
// Register semantics follow the reference manual (MODER, OTYPER, OSPEEDR, PUPDR,
// IDR, ODR, BSRR, AFRL/AFRH, BRR; EXTI RTSR1, FTSR1, SWIER1, RPR1/FPR1
// write-one-to-clear, EXTICR1-4, IMR1, EMR1). Other models see the pins through
// the observer and input API below: a chip's model watches the lines the
// microcontroller drives and drives the lines it owns.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "sim/bus.h"

namespace sim {

// Ports by index: A = 0 .. J = 9.
enum GpioPortIndex : uint8_t {
    kPortA = 0,
    kPortB,
    kPortC,
    kPortD,
    kPortE,
    kPortF,
    kPortG,
    kPortH,
    kPortI,
    kPortJ
};

// What the microcontroller does with a pin.
enum class PinDrive : uint8_t {
    HighZ,        // input or analog: released (an external pull decides the level)
    Low,          // output driving 0 (push-pull, or open-drain pulling low)
    High,         // push-pull output driving 1 (open-drain 1 is HighZ)
    AltFunction,  // handed to a peripheral
};

// Called after every change of a watched pin's drive, at the device time of the
// register write that caused it.
using GpioWatchCallback = std::function<void(PinDrive drive)>;
using GpioWatchId = uint64_t;

// Watches pin `pin` (0-15) of port `port`. The callback first fires at the next
// change, not at registration. Returns an id for gpio_unwatch.
GpioWatchId gpio_watch(int port, int pin, GpioWatchCallback callback);
void gpio_unwatch(GpioWatchId id);

// Current drive of a pin.
PinDrive gpio_drive(int port, int pin);

// An external chip drives a pin's input level (IDR); edges reach EXTI when the
// line is routed to that port, with its trigger and mask state.
void gpio_set_input(int port, int pin, bool level);

// The level IDR shows: the external level when one was set, else the output for
// an output pin, else the pull (up = 1, down or none = 0).
bool gpio_level(int port, int pin);

// Owner of the GPIO and EXTI register blocks. One instance at a time; it maps
// itself on construction and unmaps on destruction.
class GpioModel {
  public:
    GpioModel();
    ~GpioModel();
    GpioModel(const GpioModel&) = delete;
    GpioModel& operator=(const GpioModel&) = delete;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace sim
