// Host port of the register access layer: every access is a call into the
// simulated bus, which charges its cost in device time and dispatches it to the
// model that owns the address.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

uint8_t mmio_read8(uintptr_t addr);
uint16_t mmio_read16(uintptr_t addr);
uint32_t mmio_read32(uintptr_t addr);
void mmio_write8(uintptr_t addr, uint8_t v);
void mmio_write16(uintptr_t addr, uint16_t v);
void mmio_write32(uintptr_t addr, uint32_t v);

// Copies `size` bytes of memory-mapped memory (the internal flash) from
// `addr`, as the core's loads would; for memory, never for registers.
void mmio_read_block(uintptr_t addr, void* dst, size_t size);

// The bus address a DMA master is given for `buffer`; on the host a window
// the simulated bus maps back to host memory (sim::bus_dma_pointer).
uint32_t mmio_dma_address(const volatile void* buffer);

#ifdef __cplusplus
}
#endif
