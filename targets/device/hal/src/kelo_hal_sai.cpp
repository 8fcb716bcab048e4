/*
 * Sets up SAI1 block A as an audio transmitter at about 44.1 kHz, fed by a GPDMA channel.
 * kelo_hal_sai_init selects the clock, prepares pins and amplifier, derives the divider, writes
 * the frame layout and registers the interrupt handler. The handler passes half and complete
 * transfers to the callback stored in the shared sai object, and stops the system on a DMA error.
 * Initialisation leaves the SAI block itself disabled.
 */
#include "kelo_hal_sai.h"

#include <mmio/mmio.h>

#include "kelo/check.h"
#include "kelo/log.h"
#include "kelo_hal_bus.h"
#include "kelo_hal_clock.h"
#include "kelo_hal_dma.h"
#include "kelo_hal_gpio.h"
#include "kelo_hal_interrupt.h"
#include "stm32u5.h"

#define TAG "KeloHalSAI"

static KeloHalSai sai = {};

extern "C" {

uint32_t kelo_hal_sai_compute_mckdiv(uint32_t sai_clock_hz) {
    // Works in tenths of the ratio to 11289600 Hz, which is 44100 times 256; 64 bits keep the
    // product from overflowing.
    uint64_t f = (uint64_t)sai_clock_hz * 10u;
    uint64_t q = f / 11289600u;
    // Rounds up from a tenths digit of 9: 22.5 MHz gives q = 19 and divider 2, while 21 MHz gives
    // q = 18 and divider 1.
    uint32_t mckdiv = (uint32_t)(q / 10u) + ((q % 10u) > 8u ? 1u : 0u);
    kelo_check(mckdiv <= 63u);
    return mckdiv;
}

bool kelo_hal_sai_disable(void) {
    mmio_clear_bits32(SAI_ACR1, SAI_xCR1_SAIEN);
    // The enable bit stays set until the current frame has ended, so the wait is bounded by a poll
    // count scaled to the core clock: 160 MHz allows 91428 polls.
    uint32_t polls = (kelo_hal_clock_get_core_freq() / 7000u) * 4u;
    for (uint32_t i = 0; i < polls; i++) {
        if (!(mmio_read32(SAI_ACR1) & SAI_xCR1_SAIEN))
            return true;
    }
    return false;
}

bool kelo_hal_sai_init(void) {
    mmio_modify32(RCC_CCIPR2, RCC_CCIPR2_SAI1SEL_Msk, RCC_CCIPR2_SAI1SEL_PLL1P);
    kelo_hal_bus_enable(KeloHalBusSAI1);
    kelo_hal_gpio_init_ex(&gpio_i2s_sd, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedLow, 13);
    kelo_hal_gpio_init_ex(&gpio_i2s_fs, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedLow, 13);
    kelo_hal_gpio_init_ex(&gpio_i2s_sck, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedLow, 13);

    // The amplifier object is created once and reused if initialisation runs again.
    if (!sai.ns4168)
        sai.ns4168 = ns4168_alloc(&gpio_audio_en);
    ns4168_init(sai.ns4168);

    // The configuration registers below may be changed only while the block is off.
    if (!kelo_hal_sai_disable()) {
        kelo_log_print_format(KeloLogLevelError, TAG, "kelo_hal_sai_disable failed");
        return false;
    }
    mmio_write32(SAI_GCR, 0);

    uint32_t sai_clock = kelo_hal_clock_get_freq(KeloHalClockHwSAI1);
    uint32_t mckdiv = kelo_hal_sai_compute_mckdiv(sai_clock);
    uint64_t f = (uint64_t)sai_clock * 10u;
    // Sample rate in tenths of a hertz, as the master clock is 256 times the frame rate. 22.5 MHz
    // with divider 2 gives 439453, which is 43945.3 Hz.
    uint32_t tenths_hz = (uint32_t)(f / ((uint64_t)mckdiv * 256u));
    kelo_log_print_format(KeloLogLevelInfo, TAG, "mckdiv: %lu, real_freq: %lu",
                          (unsigned long)mckdiv, (unsigned long)tenths_hz);
    // The log has no floating point: the deviation is printed in hundredths of a percent.
    uint32_t deviation = tenths_hz > 441000u ? tenths_hz - 441000u : 441000u - tenths_hz;
    // Adding half the divisor rounds to nearest: a deviation of 1547 tenths gives 35, logged as
    // 0.35%.
    uint32_t hundredths = (uint32_t)(((uint64_t)deviation * 10000u + 220500u) / 441000u);
    kelo_log_print_format(KeloLogLevelInfo, TAG, "error: %lu.%02lu%%",
                          (unsigned long)(hundredths / 100u), (unsigned long)(hundredths % 100u));

    // Master transmitter (MODE 00), free protocol, 16 bits, MSB first, CKSTR, mono.
    mmio_write32(SAI_ACR1,
                 SAI_xCR1_DS_16 | SAI_xCR1_CKSTR | SAI_xCR1_MONO | (mckdiv << SAI_xCR1_MCKDIV_Pos));
    mmio_write32(SAI_ACR2, 0);
    // The length fields hold the value minus one: a frame of 32 bits with the sync signal active
    // for 16.
    mmio_write32(SAI_AFRCR, ((32u - 1u) << SAI_xFRCR_FRL_Pos) |
                                ((16u - 1u) << SAI_xFRCR_FSALL_Pos) | SAI_xFRCR_FSDEF |
                                SAI_xFRCR_FSOFF);
    // Two slots of 16 bits fill the 32-bit frame exactly; a change to one register has to be
    // matched in the other.
    mmio_write32(SAI_ASLOTR, SAI_xSLOTR_SLOTSZ_16 | ((2u - 1u) << SAI_xSLOTR_NBSLOT_Pos) |
                                 (0xFFFFu << SAI_xSLOTR_SLOTEN_Pos));
    mmio_write32(SAI_PDMCR, 0);

    kelo_check(kelo_hal_dma_allocate_gpdma_channel(&sai.dma_channel));
    uintptr_t channel = kelo_hal_dma_get_gpdma_channel_base(sai.dma_channel);
    // Each interrupt enabled here has its own branch in kelo_hal_sai_isr. The channel is not
    // started yet, so the handler can be registered afterwards.
    mmio_set_bits32(channel + GPDMA_CH_CCR, GPDMA_CCR_TCIE | GPDMA_CCR_HTIE | GPDMA_CCR_DTEIE |
                                                GPDMA_CCR_ULEIE | GPDMA_CCR_USEIE | GPDMA_CCR_TOIE);
    kelo_hal_interrupt_set_isr_ex(kelo_hal_dma_get_gpdma_interrupt_id(sai.dma_channel),
                                  KeloHalInterruptPriorityNormal, kelo_hal_sai_isr, &sai);

    mmio_set_bits32(SAI_ACR1, SAI_xCR1_DMAEN);
    kelo_log_print_format(KeloLogLevelInfo, TAG, "kelo_hal_sai_init done");
    return true;
}

// Works from one reading of the status register. Each flag is cleared before its callback runs, so
// an event that arrives during the callback raises a new interrupt. Callbacks run in interrupt
// context and must be short; if both transfer flags are set, completion is reported before the
// half.
void kelo_hal_sai_isr(void* context) {
    KeloHalSai* instance = (KeloHalSai*)context;
    uintptr_t channel = kelo_hal_dma_get_gpdma_channel_base(instance->dma_channel);
    uint32_t csr = mmio_read32(channel + GPDMA_CH_CSR);
    if (csr & GPDMA_CSR_TCF) {
        mmio_write32(channel + GPDMA_CH_CFCR, GPDMA_CSR_TCF);
        if (instance->callback)
            instance->callback(KeloHalSaiEventTransferComplete, instance->callback_context);
    }
    if (csr & GPDMA_CSR_HTF) {
        mmio_write32(channel + GPDMA_CH_CFCR, GPDMA_CSR_HTF);
        if (instance->callback)
            instance->callback(KeloHalSaiEventHalfTransfer, instance->callback_context);
    }
    if (csr & GPDMA_CSR_TOF) {
        mmio_write32(channel + GPDMA_CH_CFCR, GPDMA_CSR_TOF);
        kelo_crash("SAI DMA trigger overrun");
    }
    if (csr & GPDMA_CSR_USEF) {
        mmio_write32(channel + GPDMA_CH_CFCR, GPDMA_CSR_USEF);
        kelo_crash("SAI DMA user setting error Hi");
    }
    if (csr & GPDMA_CSR_ULEF) {
        mmio_write32(channel + GPDMA_CH_CFCR, GPDMA_CSR_ULEF);
        kelo_crash("SAI DMA user setting error Lo");
    }
    if (csr & GPDMA_CSR_DTEF) {
        mmio_write32(channel + GPDMA_CH_CFCR, GPDMA_CSR_DTEF);
        kelo_crash("SAI DMA data transfer error");
    }
}

}  // extern "C"
