// Register access for the hardware layer.
//
// Every peripheral register is read and written through these calls, never by
// dereferencing an address. On the chip they are volatile accesses; on the host
// the simulated bus routes them to the model that owns the address. An access to
// an address that no model owns ends in the fault path.
#pragma once

#include <stdint.h>

#include "mmio_port.h"

#ifdef __cplusplus
extern "C" {
#endif

// Read-modify-write helpers; not atomic against interrupts, like the plain
// sequence they replace.
static inline void mmio_modify32(uintptr_t addr, uint32_t clear_mask, uint32_t set_mask) {
    mmio_write32(addr, (mmio_read32(addr) & ~clear_mask) | set_mask);
}

static inline void mmio_set_bits32(uintptr_t addr, uint32_t mask) {
    mmio_modify32(addr, 0, mask);
}

static inline void mmio_clear_bits32(uintptr_t addr, uint32_t mask) {
    mmio_modify32(addr, mask, 0);
}

static inline uint32_t mmio_test_bits32(uintptr_t addr, uint32_t mask) {
    return mmio_read32(addr) & mask;
}

#ifdef __cplusplus
}
#endif
