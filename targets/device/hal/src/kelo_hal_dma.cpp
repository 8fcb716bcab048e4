/*
 * Hands out GPDMA1 channels and remembers for each one whether it is taken and which interrupt
 * belongs to it. A driver allocates a channel, asks for its register base and interrupt id, and
 * frees it when done. Allocation and release both reset the channel and remove its handler. The
 * early init has to run before channel registers are touched.
 */
#include "kelo_hal_dma.h"

#include <mmio/mmio.h>

#include "kelo/base.h"
#include "kelo/check.h"
#include "kelo_hal_bus.h"
#include "stm32u5.h"

namespace {

struct Channel {
    bool allocated;
    KeloHalInterruptId interrupt_id;
};

Channel kelo_hal_gpdma_channel[KELO_HAL_GPDMA_CHANNELS];

}  // namespace

extern "C" {

void kelo_hal_dma_init_early(void) {
    kelo_hal_bus_enable(KeloHalBusGPDMA1);
    kelo_hal_bus_enable(KeloHalBusLPDMA1);
}

void kelo_hal_dma_deinit_early(void) {
    kelo_hal_bus_disable(KeloHalBusGPDMA1);
    kelo_hal_bus_disable(KeloHalBusLPDMA1);
}

uintptr_t kelo_hal_dma_get_gpdma_channel_base(uint8_t channel) {
    kelo_check(channel < KELO_HAL_GPDMA_CHANNELS);
    // Channel register blocks start at 0x50 and are 0x80 apart, so channel 2 is at GPDMA1_BASE +
    // 0x150.
    return GPDMA1_BASE + 0x50u + 0x80u * channel;
}

void kelo_hal_dma_reset_gpdma_channel(uint8_t channel) {
    uintptr_t base = kelo_hal_dma_get_gpdma_channel_base(channel);
    mmio_write32(base + GPDMA_CH_CCR, GPDMA_CCR_RESET);
    mmio_write32(base + GPDMA_CH_CFCR, 0x7F00u);
}

bool kelo_hal_dma_allocate_gpdma_channel(uint8_t* channel) {
    kelo_check(channel != nullptr);
    bool found = false;
    // Finding a free entry and marking it must not be interrupted, or two callers could claim the
    // same channel.
    KELO_CRITICAL_ENTER();
    // Searches downwards, so low channel numbers are used last. If none is free the result is
    // false and *channel is left unchanged.
    for (int i = (int)KELO_HAL_GPDMA_ALLOCATABLE - 1; i >= 0; i--) {
        if (!kelo_hal_gpdma_channel[i].allocated) {
            kelo_hal_gpdma_channel[i].allocated = true;
            kelo_hal_gpdma_channel[i].interrupt_id =
                (KeloHalInterruptId)(KeloHalInterruptIdGPDMA1Channel0 + i);
            kelo_hal_interrupt_set_isr(kelo_hal_gpdma_channel[i].interrupt_id, nullptr, nullptr);
            kelo_hal_dma_reset_gpdma_channel((uint8_t)i);
            *channel = (uint8_t)i;
            found = true;
            break;
        }
    }
    KELO_CRITICAL_EXIT();
    return found;
}

void kelo_hal_dma_free_gpdma_channel(uint8_t channel) {
    // A channel that is not allocated is fatal here, which also catches a double free.
    kelo_check(channel < KELO_HAL_GPDMA_CHANNELS && kelo_hal_gpdma_channel[channel].allocated);
    KELO_CRITICAL_ENTER();
    kelo_hal_gpdma_channel[channel].allocated = false;
    kelo_hal_dma_reset_gpdma_channel(channel);
    kelo_hal_interrupt_set_isr(kelo_hal_gpdma_channel[channel].interrupt_id, nullptr, nullptr);
    KELO_CRITICAL_EXIT();
}

KeloHalInterruptId kelo_hal_dma_get_gpdma_interrupt_id(uint8_t channel) {
    kelo_check(channel < KELO_HAL_GPDMA_CHANNELS && kelo_hal_gpdma_channel[channel].allocated);
    return kelo_hal_gpdma_channel[channel].interrupt_id;
}

}  // extern "C"
