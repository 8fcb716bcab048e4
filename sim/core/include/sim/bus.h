// The simulated register bus.
//
// A model owns one or more address windows. Accesses are dispatched with the
// offset from the window's base and the access size in bytes (1, 2 or 4). Each
// access costs a small fixed amount of device time. An access that no window
// covers ends the run in the fault path with the address and the current task.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/time.h"

namespace sim {

class RegisterModel {
  public:
    virtual ~RegisterModel() = default;
    // Short block name for messages ("FLASH", "USART2").
    virtual const char* name() const = 0;
    virtual uint32_t read(uint32_t offset, unsigned size) = 0;
    virtual void write(uint32_t offset, uint32_t value, unsigned size) = 0;
    // Copies `size` bytes of memory from `offset` for mmio_read_block and
    // returns the device time the core's loads take. By default one read()
    // per word (the tail per byte), each costing a bus access.
    virtual Nanoseconds read_block(uint32_t offset, uint8_t* dst, size_t size);
    // Called once by the bus when the run starts and on a simulated reset.
    virtual void reset() {}
};

// Maps [base, base + length) to `model`. Overlapping windows are a fatal
// configuration error. The bus does not own the model.
void bus_map(uint32_t base, uint32_t length, RegisterModel* model);

// Marks the register at `addr` as bookkeeping that a wait touches between
// polls of a status register: a cycle or tick counter read for a time-out, the
// kernel's switch request written when the wait yields. Accessing it does not
// interrupt the bus's watch for a loop polling another register, so such a
// wait still sleeps to the next event. Kept until the bus is reset.
void bus_mark_bookkeeping(uint32_t addr);

// Removes every window of `model` (for tests that build boards repeatedly).
void bus_unmap(RegisterModel* model);

// A model reports a protocol misuse the way the chip would flag it, and also
// into the simulator's own diagnostics ("write to unimplemented field" and the
// like), so nothing is ignored in silence.
void bus_report(const RegisterModel& model, const std::string& message);

// The host memory behind a bus address that the firmware took from
// mmio_dma_address (a DMA master's view of a buffer), or nullptr for an
// address that came from nowhere. The bytes from there on are the buffer's.
uint8_t* bus_dma_pointer(uint32_t address);

}  // namespace sim
