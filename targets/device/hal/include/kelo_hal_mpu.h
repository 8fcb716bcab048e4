// Memory protection: NULL region and per-thread stack guard.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    KeloHalMpuRegionNULL = 0,
    KeloHalMpuRegionStack = 1,
} KeloHalMpuRegion;

// MPU on with the default map for privileged code; 0x00000000-0x000FFFFF no
// access. Logs "Init OK" (tag "MPU").
void kelo_hal_mpu_init(void);

// `address` and `size` must be multiples of 32 (fatal otherwise).
void kelo_hal_mpu_protect_no_access(KeloHalMpuRegion region, uint32_t address, uint32_t size);
void kelo_hal_mpu_protect_read_only(KeloHalMpuRegion region, uint32_t address, uint32_t size);

// Makes the 32 bytes at `stack` rounded up to a multiple of 64 read-only.
// Called by the kernel on every context switch.
void kelo_hal_mpu_set_stack_protection(uint32_t* stack);

#ifdef __cplusplus
}
#endif
