#include "kelo_hal_spi.h"

#include <mmio/mmio.h>

#include "kelo/base.h"
#include "kelo/check.h"
#include "kelo/log.h"
#include "kelo/mutex.h"
#include "kelo_hal_bus.h"
#include "kelo_hal_forget.h"
#include "stm32u5.h"

namespace {

void bus_event(KeloHalSpiBus* bus, KeloHalSpiBusEvent event) {
    switch(event) {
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
    switch(event) {
    case KeloHalSpiBusHandleEventInit:
        kelo_hal_gpio_write(handle->cs, true);
        kelo_hal_gpio_init(handle->cs, GpioModeOutputPushPull, GpioPullUp, GpioSpeedVeryHigh);
        kelo_hal_gpio_init_ex(handle->mosi, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedVeryHigh, 5);
        kelo_hal_gpio_init_ex(handle->sck, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedVeryHigh, 5);
        break;
    case KeloHalSpiBusHandleEventDeinit:
        kelo_hal_gpio_init_simple(handle->mosi, GpioModeAnalog);
        kelo_hal_gpio_init_simple(handle->sck, GpioModeAnalog);
        kelo_hal_gpio_init_simple(handle->cs, GpioModeAnalog);
        break;
    case KeloHalSpiBusHandleEventActivate:
        mmio_write32(spi + SPI_CFG1, handle->preset.cfg1);
        mmio_write32(spi + SPI_CFG2, handle->preset.cfg2);
        // Software slave select held high, or the master faults on its own SS.
        mmio_write32(spi + SPI_CR1, SPI_CR1_SSI);
        mmio_set_bits32(spi + SPI_CR1, SPI_CR1_SPE);
        mmio_set_bits32(spi + SPI_CR1, SPI_CR1_CSTART);
        kelo_hal_gpio_write(handle->cs, false);
        break;
    case KeloHalSpiBusHandleEventDeactivate:
        kelo_hal_gpio_write(handle->cs, true);
        mmio_clear_bits32(spi + SPI_CR1, SPI_CR1_SPE);
        break;
    }
}

}  // namespace

const KeloHalSpiPreset kelo_hal_spi_preset_1edge_low_20m = {
    SPI_CFG1_DSIZE_8 | (2u << SPI_CFG1_MBR_Pos),
    SPI_CFG2_COMM_TX | SPI_CFG2_MASTER | SPI_CFG2_SSM | SPI_CFG2_AFCNTR,
};

KeloHalSpiBus kelo_hal_spi_bus_1 = {SPI1_BASE, bus_event, nullptr, nullptr};
KeloHalSpiBusHandle kelo_hal_spi_bus_handle_back_display = {
    &kelo_hal_spi_bus_1,
    handle_event,
    nullptr,
    &gpio_back_display_spi_sdin,
    &gpio_back_display_spi_sclk,
    &gpio_back_display_cs,
    kelo_hal_spi_preset_1edge_low_20m,
};

extern "C" {

void kelo_hal_spi_config_init_early(void) {
    kelo_hal_spi_bus_1.callback(&kelo_hal_spi_bus_1, KeloHalSpiBusEventInit);
    kelo_hal_spi_bus_handle_back_display.callback(&kelo_hal_spi_bus_handle_back_display,
                                                  KeloHalSpiBusHandleEventInit);
}

void kelo_hal_spi_config_init(void) {
    kelo_log_print_format(KeloLogLevelInfo, "KeloHalSpi", "Init OK");
}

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
    bus->current_handle = nullptr;
    bus->callback(bus, KeloHalSpiBusEventDeactivate);
    bus->callback(bus, KeloHalSpiBusEventUnlock);
}

bool kelo_hal_spi_bus_tx(KeloHalSpiBusHandle* handle, const uint8_t* buffer, size_t size, uint32_t timeout) {
    (void)timeout;
    kelo_check(handle != nullptr && buffer != nullptr && size > 0);
    kelo_check(handle->bus->current_handle == handle);
    uintptr_t spi = handle->bus->spi;
    for(size_t i = 0; i < size; i++) {
        while(!(mmio_read32(spi + SPI_SR) & SPI_SR_TXP)) {
        }
        mmio_write8(spi + SPI_TXDR, buffer[i]);
    }
    while(!(mmio_read32(spi + SPI_SR) & SPI_SR_TXC)) {
    }
    mmio_write32(spi + SPI_IFCR, SPI_IFCR_OVRC);
    return true;
}

#if !defined(__arm__)
void kelo_hal_spi_forget(void) {
    kelo_hal_spi_bus_1.current_handle = nullptr;
    kelo_hal_spi_bus_1.mutex = nullptr;
}
#endif

}  // extern "C"
