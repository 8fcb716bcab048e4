// Device port of the register access layer: plain volatile accesses.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

static inline uint8_t mmio_read8(uintptr_t addr) {
    return *(volatile uint8_t*)addr;
}
static inline uint16_t mmio_read16(uintptr_t addr) {
    return *(volatile uint16_t*)addr;
}
static inline uint32_t mmio_read32(uintptr_t addr) {
    return *(volatile uint32_t*)addr;
}
static inline void mmio_write8(uintptr_t addr, uint8_t v) {
    *(volatile uint8_t*)addr = v;
}
static inline void mmio_write16(uintptr_t addr, uint16_t v) {
    *(volatile uint16_t*)addr = v;
}
static inline void mmio_write32(uintptr_t addr, uint32_t v) {
    *(volatile uint32_t*)addr = v;
}

/* Copies `size` bytes of memory-mapped memory (the internal flash) from
   `addr`; for memory, never for registers. */
static inline void mmio_read_block(uintptr_t addr, void* dst, size_t size) {
    memcpy(dst, (const void*)addr, size);
}

/* The bus address a DMA master is given for `buffer`: the address itself. */
static inline uint32_t mmio_dma_address(const volatile void* buffer) {
    return (uint32_t)(uintptr_t)buffer;
}
