/*
 * Sends bytes to an SPI device through two sets of callbacks, one for the bus (mutex and enable)
 * and one for the handle (pins, registers, chip select). A caller acquires the handle, transmits
 * and releases it, and `current_handle` names the owner in between. A transmit feeds the FIFO from
 * the CPU or, when it is long and the caller may sleep, hands the buffer to a GPDMA channel whose
 * interrupt releases a semaphore. Both paths end by waiting for the last bit to leave, and both
 * treat a stalled transmitter as fatal.
 */
#include "kelo_hal_spi.h"

#include <mmio/mmio.h>

#include "kelo/base.h"
#include "kelo/check.h"
#include "kelo/kernel.h"
#include "kelo/log.h"
#include "kelo/mutex.h"
#include "kelo/semaphore.h"
#include "kelo_hal_bus.h"
#include "kelo_hal_clock.h"
#include "kelo_hal_cortex.h"
#include "kelo_hal_dma.h"
#include "kelo_hal_interrupt.h"
#include "stm32u5.h"

namespace {

void bus_event(KeloHalSpiBus* bus, KeloHalSpiBusEvent event) {
    switch (event) {
        case KeloHalSpiBusEventInit:
            bus->mutex = kelo_mutex_alloc(KeloMutexTypeNormal);
            break;
        case KeloHalSpiBusEventDeinit:
            kelo_mutex_free((KeloMutex*)bus->mutex);
            bus->mutex = nullptr;
            // The semaphore doubles as the record that a channel is held. The channel number
            // cannot tell, because 0 is both a valid channel and the initial value.
            if (bus->tx_dma_done) {
                kelo_hal_dma_free_gpdma_channel(bus->tx_dma_channel);
                kelo_semaphore_free((KeloSemaphore*)bus->tx_dma_done);
                bus->tx_dma_done = nullptr;
            }
            break;
        case KeloHalSpiBusEventLock:
            kelo_check(kelo_mutex_acquire((KeloMutex*)bus->mutex, KeloWaitForever) == KeloStatusOk);
            break;
        case KeloHalSpiBusEventUnlock:
            kelo_check(kelo_mutex_release((KeloMutex*)bus->mutex) == KeloStatusOk);
            break;
        case KeloHalSpiBusEventActivate: {
            KELO_CRITICAL_ENTER();
            kelo_hal_bus_enable(KeloHalBusSPI1);
            KELO_CRITICAL_EXIT();
            break;
        }
        case KeloHalSpiBusEventDeactivate: {
            KELO_CRITICAL_ENTER();
            kelo_hal_bus_disable(KeloHalBusSPI1);
            KELO_CRITICAL_EXIT();
            break;
        }
    }
}

void handle_event(KeloHalSpiBusHandle* handle, KeloHalSpiBusHandleEvent event) {
    uintptr_t spi = handle->bus->spi;
    switch (event) {
        case KeloHalSpiBusHandleEventInit:
            // The high level is written before the pin becomes an output, so chip select does not
            // dip low during setup.
            kelo_hal_gpio_write(handle->cs, true);
            kelo_hal_gpio_init(handle->cs, GpioModeOutputPushPull, GpioPullUp, GpioSpeedVeryHigh);
            kelo_hal_gpio_init_ex(handle->mosi, GpioModeAltFunctionPushPull, GpioPullNo,
                                  GpioSpeedVeryHigh, 5);
            kelo_hal_gpio_init_ex(handle->sck, GpioModeAltFunctionPushPull, GpioPullNo,
                                  GpioSpeedVeryHigh, 5);
            break;
        case KeloHalSpiBusHandleEventDeinit:
            kelo_hal_gpio_init_simple(handle->mosi, GpioModeAnalog);
            kelo_hal_gpio_init_simple(handle->sck, GpioModeAnalog);
            kelo_hal_gpio_init_simple(handle->cs, GpioModeAnalog);
            break;
        case KeloHalSpiBusHandleEventActivate:
            // CFG1 and CFG2 are locked while SPE is set, so they come first. CSTART takes effect
            // only with SPE already on, hence the two separate writes further down.
            mmio_write32(spi + SPI_CFG1, handle->preset.cfg1);
            mmio_write32(spi + SPI_CFG2, handle->preset.cfg2);
            // Software slave select held high, or the master faults on its own SS.
            mmio_write32(spi + SPI_CR1, SPI_CR1_SSI);
            mmio_set_bits32(spi + SPI_CR1, SPI_CR1_SPE);
            mmio_set_bits32(spi + SPI_CR1, SPI_CR1_CSTART);
            kelo_hal_gpio_write(handle->cs, false);
            break;
        case KeloHalSpiBusHandleEventDeactivate:
            // No frame is cut short here, because kelo_hal_spi_bus_tx returns only after TXC.
            kelo_hal_gpio_write(handle->cs, true);
            mmio_clear_bits32(spi + SPI_CR1, SPI_CR1_SPE);
            break;
    }
}

// Four times the transfer's own time on the wire plus 1 ms: a transmitter
// that stops is a fault, not a wait.
uint32_t tx_limit_us(uintptr_t spi, size_t size) {
    // DSIZE holds the frame's bits minus one, and MBR n divides the core clock by 2^(n+1). With
    // 8-bit frames and MBR 2 at 160 MHz the bus runs at 20 MHz, so 32 bytes give 4 * 256 bits / 20
    // MHz = 51 us, truncated, plus 1000. The product is 64-bit because it passes 32 bits from 135
    // bytes on.
    const uint32_t cfg1 = mmio_read32(spi + SPI_CFG1);
    const uint64_t bits = (uint64_t)size * ((cfg1 & 0x1Fu) + 1u);
    const uint64_t bit_hz =
        kelo_hal_clock_get_core_freq() >> (((cfg1 >> SPI_CFG1_MBR_Pos) & 7u) + 1u);
    return (uint32_t)(4u * bits * 1000000u / bit_hz + 1000u);
}

// A limit that counts from the last progress, so that a thread kept from the
// CPU is not taken for a stopped transmitter.
struct Wait {
    KeloHalCortexTimer timer;
    // Kept beside the timer so that wait_sr can start a full new period after each success.
    uint32_t limit_us;
};

// Waits for `flag` in SR; after the timer runs out the status is read once
// more, since the thread may have lost the CPU between its read and the check.
void wait_sr(uintptr_t spi, uint32_t flag, Wait& wait) {
    for (bool last = false;; last = kelo_hal_cortex_timer_is_expired(wait.timer)) {
        if (mmio_read32(spi + SPI_SR) & flag) {
            wait.timer = kelo_hal_cortex_timer_get(wait.limit_us);
            return;
        }
        kelo_check(!last, "SPI transmit timeout");
    }
}

void tx_polled(uintptr_t spi, const uint8_t* buffer, size_t size, Wait& wait) {
    for (size_t i = 0; i < size; i++) {
        wait_sr(spi, SPI_SR_TXP, wait);
        // The access width matters: a byte write pushes one 8-bit frame, a 32-bit write would push
        // four.
        mmio_write8(spi + SPI_TXDR, buffer[i]);
    }
}

void tx_dma_irq(void* context) {
    KeloHalSpiBus* bus = (KeloHalSpiBus*)context;
    uintptr_t channel = kelo_hal_dma_get_gpdma_channel_base(bus->tx_dma_channel);
    if (!(mmio_read32(channel + GPDMA_CH_CSR) & GPDMA_CSR_TCF))
        return;
    // Left set, TCF would raise the interrupt again as soon as the handler returned.
    mmio_write32(channel + GPDMA_CH_CFCR, GPDMA_CSR_TCF);
    kelo_semaphore_release((KeloSemaphore*)bus->tx_dma_done);
}

// Memory to TXDR, a byte a request, on the transmitter's request line.
void tx_dma_init(KeloHalSpiBus* bus) {
    // Reached on the first DMA transfer, not at bus init. The channel and the semaphore then stay
    // with the bus until its Deinit event. Finding no free channel is fatal.
    kelo_check(kelo_hal_dma_allocate_gpdma_channel(&bus->tx_dma_channel));
    uintptr_t channel = kelo_hal_dma_get_gpdma_channel_base(bus->tx_dma_channel);
    // Only the source address increments, so each byte lands in the same TXDR.
    mmio_write32(channel + GPDMA_CH_CTR1, GPDMA_CTR1_SINC);
    mmio_write32(channel + GPDMA_CH_CTR2, GPDMA_CTR2_DREQ | bus->tx_dma_request);
    mmio_write32(channel + GPDMA_CH_CDAR, (uint32_t)(bus->spi + SPI_TXDR));
    mmio_write32(channel + GPDMA_CH_CCR, GPDMA_CCR_TCIE);
    // Holds at most one token and starts empty, so a wait blocks until a block completes. It must
    // exist before the handler that releases it is installed.
    bus->tx_dma_done = kelo_semaphore_alloc(1, 0);
    kelo_hal_interrupt_set_isr_ex(kelo_hal_dma_get_gpdma_interrupt_id(bus->tx_dma_channel),
                                  KeloHalInterruptPriorityNormal, tx_dma_irq, bus);
}

// Blocks until the channel has moved its block. No bytes moved for the
// limit's length is a stopped transmitter; a block found moved after the
// semaphore timed out is a completion whose interrupt has yet to run.
void tx_dma_wait(KeloHalSpiBus* bus, uintptr_t channel, uint32_t limit_us) {
    // Rounded up to whole milliseconds, plus a tick because the first one may be nearly over when
    // the wait starts: 11240 us becomes 12 ms and one tick.
    const uint32_t ticks = kelo_ms_to_ticks((limit_us + 999u) / 1000u) + 1u;
    uint32_t left = mmio_read32(channel + GPDMA_CH_CBR1) & GPDMA_CBR1_BNDT_Msk;
    while (kelo_semaphore_acquire((KeloSemaphore*)bus->tx_dma_done, ticks) != KeloStatusOk) {
        const uint32_t now_left = mmio_read32(channel + GPDMA_CH_CBR1) & GPDMA_CBR1_BNDT_Msk;
        if (now_left == 0)
            return;
        kelo_check(now_left != left, "SPI transmit timeout");
        left = now_left;
    }
}

// Sleeps until the whole buffer is moved, so `buffer` has to stay valid only until the return.
// TXDMAEN is left set for kelo_hal_spi_bus_tx to clear.
void tx_dma(KeloHalSpiBus* bus, const uint8_t* buffer, size_t size, uint32_t limit_us) {
    if (!bus->tx_dma_done)
        tx_dma_init(bus);
    uintptr_t channel = kelo_hal_dma_get_gpdma_channel_base(bus->tx_dma_channel);
    // A completion of the last transfer that came after it stopped waiting.
    mmio_write32(channel + GPDMA_CH_CFCR, GPDMA_CSR_TCF);
    (void)kelo_semaphore_acquire((KeloSemaphore*)bus->tx_dma_done, 0);
    mmio_set_bits32(bus->spi + SPI_CFG1, SPI_CFG1_TXDMAEN);
    while (size > 0) {
        // BNDT is a 16-bit byte count, so 70000 bytes go as one block of 65535 and one of 4465.
        const uint32_t block = size > GPDMA_CBR1_BNDT_Msk ? GPDMA_CBR1_BNDT_Msk : (uint32_t)size;
        const uint64_t source = (uint64_t)(uintptr_t)buffer;
        mmio_write32(channel + GPDMA_CH_CSAR, (uint32_t)source);
        if (sizeof(uintptr_t) > 4)
            mmio_write32(channel + GPDMA_CH_CSAR_HI, (uint32_t)(source >> 32));
        mmio_write32(channel + GPDMA_CH_CBR1, block);
        // Set last, once source and count are loaded. The hardware clears EN when a block ends, so
        // each block sets it again.
        mmio_set_bits32(channel + GPDMA_CH_CCR, GPDMA_CCR_EN);
        tx_dma_wait(bus, channel, limit_us);
        buffer += block;
        size -= block;
    }
}

}  // namespace

// MBR 2 divides the core clock by 8, which gives 20 MHz from 160 MHz. CPOL with CPHA idles the
// clock high and samples on the second edge. AFCNTR keeps the pins driven while SPE is off.
const KeloHalSpiPreset kelo_hal_spi_preset_2edge_high_20m = {
    SPI_CFG1_DSIZE_8 | (2u << SPI_CFG1_MBR_Pos),
    SPI_CFG2_COMM_TX | SPI_CFG2_MASTER | SPI_CFG2_SSM | SPI_CFG2_AFCNTR | SPI_CFG2_CPOL |
        SPI_CFG2_CPHA,
};

KeloHalSpiBus kelo_hal_spi_bus_1 = {
    .spi = SPI1_BASE,
    .callback = bus_event,
    .current_handle = nullptr,
    .mutex = nullptr,
    .tx_dma_request = GPDMA_REQ_SPI1_TX,
    .tx_dma_channel = 0,
    .tx_dma_done = nullptr,
};
KeloHalSpiBusHandle kelo_hal_spi_bus_handle_back_display = {
    &kelo_hal_spi_bus_1,
    handle_event,
    nullptr,
    &gpio_back_display_spi_sdin,
    &gpio_back_display_spi_sclk,
    &gpio_back_display_cs,
    kelo_hal_spi_preset_2edge_high_20m,
};

extern "C" {

// Must run before the first acquire, whose Lock event needs the mutex made here.
void kelo_hal_spi_config_init_early(void) {
    kelo_hal_spi_bus_1.callback(&kelo_hal_spi_bus_1, KeloHalSpiBusEventInit);
    kelo_hal_spi_bus_handle_back_display.callback(&kelo_hal_spi_bus_handle_back_display,
                                                  KeloHalSpiBusHandleEventInit);
}

void kelo_hal_spi_config_init(void) {
    kelo_log_print_format(KeloLogLevelInfo, "KeloHalSpi", "Init OK");
}

// The mutex comes first so that one owner at a time touches the peripheral, and the bus must be
// enabled before the handle's callback writes its registers. A second caller waits in Lock without
// a time limit.
void kelo_hal_spi_acquire(KeloHalSpiBusHandle* handle) {
    kelo_check(handle != nullptr);
    KeloHalSpiBus* bus = handle->bus;
    bus->callback(bus, KeloHalSpiBusEventLock);
    bus->callback(bus, KeloHalSpiBusEventActivate);
    kelo_check(bus->current_handle == nullptr);
    bus->current_handle = handle;
    handle->callback(handle, KeloHalSpiBusHandleEventActivate);
}

void kelo_hal_spi_release(KeloHalSpiBusHandle* handle) {
    kelo_check(handle != nullptr && handle->bus->current_handle == handle);
    KeloHalSpiBus* bus = handle->bus;
    handle->callback(handle, KeloHalSpiBusHandleEventDeactivate);
    // Cleared while the mutex is still held, otherwise the next owner could find it set and fail
    // its check in acquire.
    bus->current_handle = nullptr;
    bus->callback(bus, KeloHalSpiBusEventDeactivate);
    bus->callback(bus, KeloHalSpiBusEventUnlock);
}

// Returns true or not at all: bad arguments, a handle that is not the current owner and a stalled
// transmitter end in kelo_check. `timeout` is ignored, and the limit follows from size and bus
// rate.
bool kelo_hal_spi_bus_tx(KeloHalSpiBusHandle* handle, const uint8_t* buffer, size_t size,
                         uint32_t timeout) {
    (void)timeout;
    kelo_check(handle != nullptr && buffer != nullptr && size > 0);
    kelo_check(handle->bus->current_handle == handle);
    KeloHalSpiBus* bus = handle->bus;
    uintptr_t spi = bus->spi;
    const uint32_t limit_us = tx_limit_us(spi, size);
    Wait wait = {kelo_hal_cortex_timer_get(limit_us), limit_us};
    // DMA needs a thread that can sleep and an interrupt that can wake it. Before the kernel runs,
    // in an interrupt or with interrupts masked, a transfer of any size is polled.
    const bool dma =
        size >= KELO_HAL_SPI_DMA_MIN && kelo_kernel_is_running() && !kelo_kernel_is_irq_or_masked();
    if (dma) {
        tx_dma(bus, buffer, size, wait.limit_us);
        // The first timer kept running during the DMA transfer, so the wait for TXC gets a fresh
        // period.
        wait.timer = kelo_hal_cortex_timer_get(wait.limit_us);
    } else {
        tx_polled(spi, buffer, size, wait);
    }
    // The last bytes may still be in the FIFO or the shift register. Without this wait,
    // kelo_hal_spi_release could raise chip select in the middle of a frame.
    wait_sr(spi, SPI_SR_TXC, wait);
    if (dma)
        mmio_clear_bits32(spi + SPI_CFG1, SPI_CFG1_TXDMAEN);
    mmio_write32(spi + SPI_IFCR, SPI_IFCR_OVRC);
    return true;
}

}  // extern "C"
