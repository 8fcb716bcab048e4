#include "kelo_hal_mpu.h"

#include <mmio/cpu.h>
#include <mmio/mmio.h>

#include "kelo/check.h"
#include "kelo/log.h"
#include "stm32u5.h"

namespace {

// RBAR: SH 3-4, AP 1-2, XN 0. AP 00 privileged read/write, 10 privileged
// read-only, 11 read-only for all.
constexpr uint32_t kRbarXn = 1u << 0;
constexpr uint32_t kApPrivilegedReadOnly = 0x2u << 1;
constexpr uint32_t kApReadOnly = 0x3u << 1;

void protect(KeloHalMpuRegion region, uint32_t address, uint32_t size, uint8_t attribute,
             uint32_t ap) {
    kelo_check(address % 32u == 0 && size % 32u == 0 && size > 0);
    uint32_t n = (uint32_t)region;
    mmio_clear_bits32(MPU_CTRL, MPU_CTRL_ENABLE);
    cpu_dsb();
    uintptr_t mair = n < 4 ? MPU_MAIR0 : MPU_MAIR1;
    uint32_t shift = (n % 4u) * 8u;
    mmio_modify32(mair, 0xFFu << shift, (uint32_t)attribute << shift);
    mmio_write32(MPU_RNR, n);
    mmio_write32(MPU_RBAR, address | ap | kRbarXn);
    // RLAR: limit (last 32-byte block), attribute index n, enable.
    mmio_write32(MPU_RLAR, ((address + size - 1u) & ~0x1Fu) | (n << 1) | 1u);
    mmio_write32(MPU_CTRL, MPU_CTRL_ENABLE | MPU_CTRL_PRIVDEFENA);
    cpu_dsb();
    cpu_isb();
}

}  // namespace

extern "C" {

void kelo_hal_mpu_init(void) {
    mmio_write32(MPU_CTRL, MPU_CTRL_ENABLE | MPU_CTRL_PRIVDEFENA);
    kelo_hal_mpu_protect_no_access(KeloHalMpuRegionNULL, 0x00000000u, 0x00100000u);
    kelo_log_print_format(KeloLogLevelInfo, "MPU", "Init OK");
}

void kelo_hal_mpu_protect_no_access(KeloHalMpuRegion region, uint32_t address, uint32_t size) {
    protect(region, address, size, 0x00u, kApPrivilegedReadOnly);
}

void kelo_hal_mpu_protect_read_only(KeloHalMpuRegion region, uint32_t address, uint32_t size) {
    protect(region, address, size, 0x02u, kApReadOnly);
}

void kelo_hal_mpu_set_stack_protection(uint32_t* stack) {
    // Rounds up to 64 bytes so the guard never starts below the stack array: 0x20001004 gives a
    // guard at 0x20001040 to 0x2000105F.
    uint32_t base = ((uint32_t)(uintptr_t)stack + 63u) & ~63u;
    kelo_hal_mpu_protect_read_only(KeloHalMpuRegionStack, base, 32u);
}

}  // extern "C"
