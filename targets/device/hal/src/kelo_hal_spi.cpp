/*
 * Sends bytes over SPI1 as a transmit-only master, with chip select and bus ownership handled
 * around each transaction. A bus object holds the mutex and the current handle; a handle adds pins
 * and a register preset, and both react to events through callbacks. The early init must run
 * first, since it creates the mutex. A caller then acquires the handle, transmits as often as
 * needed and releases it. Misuse and a stalled transmitter end in a failed check, not in an error
 * return.
 */
#include "kelo_hal_spi.h"

#include <mmio/mmio.h>

#include "kelo/base.h"
#include "kelo/check.h"
#include "kelo/log.h"
#include "kelo/mutex.h"
#include "kelo_hal_bus.h"
#include "kelo_hal_clock.h"
#include "kelo_hal_cortex.h"
#include "stm32u5.h"

namespace {

// Bus-wide half of the work: the mutex exists between Init and Deinit, and the peripheral clock
// runs between Activate and Deactivate. Lock waits without limit for the current owner.
void bus_event(KeloHalSpiBus* bus, KeloHalSpiBusEvent event) {
    switch (event) {
        case KeloHalSpiBusEventInit:
            bus->mutex = kelo_mutex_alloc(KeloMutexTypeNormal);
            break;
        case KeloHalSpiBusEventDeinit:
            kelo_mutex_free((KeloMutex*)bus->mutex);
            bus->mutex = nullptr;
            break;
        case KeloHalSpiBusEventLock:
            kelo_check(kelo_mutex_acquire((KeloMutex*)bus->mutex, KeloWaitForever) == KeloStatusOk);
            break;
        case KeloHalSpiBusEventUnlock:
            kelo_check(kelo_mutex_release((KeloMutex*)bus->mutex) == KeloStatusOk);
            break;
        case KeloHalSpiBusEventActivate: {
            // The clock enable bits of many peripherals share one RCC register, so the change runs
            // with the critical section held.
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
            // The level is set before the pin becomes an output, so chip select starts high and
            // the display sees no short low pulse.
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
            // CFG1 and CFG2 are locked while SPE is set, so they are written first. CSTART has
            // effect only once SPE is on. Chip select falls last, when the clock line already
            // rests at its idle level.
            mmio_write32(spi + SPI_CFG1, handle->preset.cfg1);
            mmio_write32(spi + SPI_CFG2, handle->preset.cfg2);
            // Software slave select held high, or the master faults on its own SS.
            mmio_write32(spi + SPI_CR1, SPI_CR1_SSI);
            mmio_set_bits32(spi + SPI_CR1, SPI_CR1_SPE);
            mmio_set_bits32(spi + SPI_CR1, SPI_CR1_CSTART);
            kelo_hal_gpio_write(handle->cs, false);
            break;
        case KeloHalSpiBusHandleEventDeactivate:
            // Deselects before the peripheral stops, so whatever the clock line does next is not
            // taken as data.
            kelo_hal_gpio_write(handle->cs, true);
            mmio_clear_bits32(spi + SPI_CR1, SPI_CR1_SPE);
            break;
    }
}

// Four times the transfer's own time on the wire plus 1 ms: a transmitter
// that stops is a fault, not a wait.
uint32_t tx_limit_us(uintptr_t spi, size_t size) {
    const uint32_t cfg1 = mmio_read32(spi + SPI_CFG1);
    // DSIZE holds the frame length minus one, so 7 means 8 bits. With the preset at 160 MHz, MBR 2
    // shifts by 3 and gives 20 MHz; 100 bytes are 800 bits, or 40 us, and the limit becomes 160 +
    // 1000 = 1160 us. The 64-bit type matters: 4 * bits * 1000000 would overflow 32 bits from 135
    // bytes on.
    const uint64_t bits = (uint64_t)size * ((cfg1 & 0x1Fu) + 1u);
    const uint64_t bit_hz =
        kelo_hal_clock_get_core_freq() >> (((cfg1 >> SPI_CFG1_MBR_Pos) & 7u) + 1u);
    return (uint32_t)(4u * bits * 1000000u / bit_hz + 1000u);
}

}  // namespace

// Eight-bit frames, most significant bit first, at an eighth of the kernel clock. CPOL with CPHA
// makes the clock idle high and data valid on its second edge; AFCNTR keeps the pins driven while
// SPE is off.
const KeloHalSpiPreset kelo_hal_spi_preset_2edge_high_20m = {
    SPI_CFG1_DSIZE_8 | (2u << SPI_CFG1_MBR_Pos),
    SPI_CFG2_COMM_TX | SPI_CFG2_MASTER | SPI_CFG2_SSM | SPI_CFG2_AFCNTR | SPI_CFG2_CPOL |
        SPI_CFG2_CPHA,
};

KeloHalSpiBus kelo_hal_spi_bus_1 = {SPI1_BASE, bus_event, nullptr, nullptr};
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

// The bus event comes first and creates the mutex; the handle event then parks the pins.
void kelo_hal_spi_config_init_early(void) {
    kelo_hal_spi_bus_1.callback(&kelo_hal_spi_bus_1, KeloHalSpiBusEventInit);
    kelo_hal_spi_bus_handle_back_display.callback(&kelo_hal_spi_bus_handle_back_display,
                                                  KeloHalSpiBusHandleEventInit);
}

void kelo_hal_spi_config_init(void) {
    kelo_log_print_format(KeloLogLevelInfo, "KeloHalSpi", "Init OK");
}

// Blocks until the bus is free, then turns its clock on before the handle event touches any
// register. Must be paired with a release by the same handle.
void kelo_hal_spi_acquire(KeloHalSpiBusHandle* handle) {
    kelo_check(handle != nullptr);
    KeloHalSpiBus* bus = handle->bus;
    bus->callback(bus, KeloHalSpiBusEventLock);
    bus->callback(bus, KeloHalSpiBusEventActivate);
    kelo_check(bus->current_handle == nullptr);
    bus->current_handle = handle;
    handle->callback(handle, KeloHalSpiBusHandleEventActivate);
}

// Undoes acquire in reverse: registers while the clock still runs, then the owner field, then the
// clock. The unlock is last, so the next owner finds current_handle null.
void kelo_hal_spi_release(KeloHalSpiBusHandle* handle) {
    kelo_check(handle != nullptr && handle->bus->current_handle == handle);
    KeloHalSpiBus* bus = handle->bus;
    handle->callback(handle, KeloHalSpiBusHandleEventDeactivate);
    bus->current_handle = nullptr;
    bus->callback(bus, KeloHalSpiBusEventDeactivate);
    bus->callback(bus, KeloHalSpiBusEventUnlock);
}

// Returns true or does not return; the timeout argument has no effect. One deadline covers all
// bytes and the final drain.
bool kelo_hal_spi_bus_tx(KeloHalSpiBusHandle* handle, const uint8_t* buffer, size_t size,
                         uint32_t timeout) {
    (void)timeout;
    kelo_check(handle != nullptr && buffer != nullptr && size > 0);
    kelo_check(handle->bus->current_handle == handle);
    uintptr_t spi = handle->bus->spi;
    const KeloHalCortexTimer timer = kelo_hal_cortex_timer_get(tx_limit_us(spi, size));
    for (size_t i = 0; i < size; i++) {
        while (!(mmio_read32(spi + SPI_SR) & SPI_SR_TXP)) {
            kelo_check(!kelo_hal_cortex_timer_is_expired(timer), "SPI transmit timeout");
        }
        // The access width decides how many frames enter the FIFO, so a byte write pushes exactly
        // one.
        mmio_write8(spi + SPI_TXDR, buffer[i]);
    }
    // TXP only tells of FIFO space. Waiting for TXC keeps a following release from raising chip
    // select in the middle of the last byte.
    while (!(mmio_read32(spi + SPI_SR) & SPI_SR_TXC)) {
        kelo_check(!kelo_hal_cortex_timer_is_expired(timer), "SPI transmit timeout");
    }
    mmio_write32(spi + SPI_IFCR, SPI_IFCR_OVRC);
    return true;
}

}  // extern "C"
