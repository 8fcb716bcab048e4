// The pool of general-purpose DMA channels (GPDMA1).
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "kelo_hal_interrupt.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KELO_HAL_GPDMA_CHANNELS 16u
// Only channels 0 to 11 are handed out.
#define KELO_HAL_GPDMA_ALLOCATABLE 12u

// GPDMA1 and LPDMA1 clocks on / off.
void kelo_hal_dma_init_early(void);
void kelo_hal_dma_deinit_early(void);

// Takes the highest free channel of 11..0 (critical section), resets its
// registers and removes any handler on its interrupt id. False when none is free.
bool kelo_hal_dma_allocate_gpdma_channel(uint8_t* channel);

// Returns `channel` to the pool, resets it and removes its handler.
void kelo_hal_dma_free_gpdma_channel(uint8_t channel);

// Interrupt id of an allocated channel; channel >= 16 or not allocated: fatal.
KeloHalInterruptId kelo_hal_dma_get_gpdma_interrupt_id(uint8_t channel);

// Register block address of `channel` (GPDMA1 + 0x50 + 0x80 * channel).
uintptr_t kelo_hal_dma_get_gpdma_channel_base(uint8_t channel);

// Resets a channel's registers (the vendor's channel de-initialisation).
void kelo_hal_dma_reset_gpdma_channel(uint8_t channel);

#ifdef __cplusplus
}
#endif
