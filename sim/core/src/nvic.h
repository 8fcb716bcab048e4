// Exception state shared by the System Control Space registers and the
// processor: pending, enabled and priority per exception number.
#pragma once

#include <array>
#include <cstdint>

namespace sim::internal {

// Exception numbers 0..15 are the processor's; 16 + n is device line n.
constexpr int kIrqLines = 144;
constexpr int kExceptions = 16 + kIrqLines;

constexpr int kExcNmi = 2;
constexpr int kExcHardFault = 3;
constexpr int kExcMemManage = 4;
constexpr int kExcBusFault = 5;
constexpr int kExcUsageFault = 6;
constexpr int kExcSvc = 11;
constexpr int kExcDebugMon = 12;
constexpr int kExcPendSv = 14;
constexpr int kExcSysTick = 15;

// Counts every change to what decides which exception is taken next, so the
// processor can keep its summary of the pending ones between changes.
inline uint64_t g_nvic_changes = 0;

// One value per exception, changed only through set().
template <typename T>
class PerException {
  public:
    T operator[](int e) const { return v_[e]; }
    void set(int e, T value) {
        v_[e] = value;
        ++g_nvic_changes;
    }

  private:
    std::array<T, kExceptions> v_{};
};

struct Nvic {
    PerException<bool> pending;
    PerException<bool> enabled;
    std::array<bool, kExceptions> level{};  // level-sensitive line held high
    PerException<uint8_t> priority;
    uint32_t prigroup = 0;  // change through set_prigroup
    uint32_t shcsr = 0;
    uint32_t cfsr = 0;
    uint32_t hfsr = 0;
    uint32_t dfsr = 0;
    uint32_t mmfar = 0;
    uint32_t bfar = 0;
};

Nvic& nvic();

void set_prigroup(uint32_t group);

// Priority of exception `n` as the processor compares it: negative for the
// fixed ones, otherwise the group-priority part of the configured byte.
int exception_priority(int n);

// Marks `n` pending; a configurable fault whose exception is disabled
// escalates to HardFault, as on the core.
void pend_exception(int n);

}  // namespace sim::internal
