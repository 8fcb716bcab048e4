// Audio output: SAI1 block A as a 16-bit two-slot transmitter, and its DMA channel.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "ns4168.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    KeloHalSaiEventHalfTransfer = 0,
    KeloHalSaiEventTransferComplete = 1,
} KeloHalSaiEvent;

typedef void (*KeloHalSaiCallback)(KeloHalSaiEvent event, void* context);

typedef struct {
    KeloHalSaiCallback callback;
    void* callback_context;
    uint8_t dma_channel;
    const uint8_t* dma_data_ptr;
    size_t dma_data_size;
    NS4168* ns4168;
} KeloHalSai;

// Clock, pins, amplifier off, block configured (MCKDIV 14 at 160 MHz), DMA
// channel with its handler. False (after logging "kelo_hal_sai_disable failed")
// when the block does not disable; then no DMA channel is taken.
bool kelo_hal_sai_init(void);

// Clears the block's enable and waits until it reads 0 for at most
// (core clock / 7000) * 4 polls. False when it stays set.
bool kelo_hal_sai_disable(void);

// The DMA channel's interrupt handler. Error flags are fatal.
void kelo_hal_sai_isr(void* context);

// MCKDIV for a kernel clock of `sai_clock_hz` (fatal above 63).
uint32_t kelo_hal_sai_compute_mckdiv(uint32_t sai_clock_hz);

#ifdef __cplusplus
}
#endif
