// SPI bus 1 (SPI1): bus ownership and transmission.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "kelo_hal_gpio.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KeloHalSpiBus KeloHalSpiBus;
typedef struct KeloHalSpiBusHandle KeloHalSpiBusHandle;

// Transfers of at least this many bytes go by DMA (see kelo_hal_spi_bus_tx).
#define KELO_HAL_SPI_DMA_MIN 64u

typedef enum {
    KeloHalSpiBusEventInit,
    KeloHalSpiBusEventDeinit,
    KeloHalSpiBusEventLock,
    KeloHalSpiBusEventUnlock,
    KeloHalSpiBusEventActivate,
    KeloHalSpiBusEventDeactivate,
} KeloHalSpiBusEvent;

typedef enum {
    KeloHalSpiBusHandleEventInit,
    KeloHalSpiBusHandleEventDeinit,
    KeloHalSpiBusHandleEventActivate,
    KeloHalSpiBusHandleEventDeactivate,
} KeloHalSpiBusHandleEvent;

typedef void (*KeloHalSpiBusEventCallback)(KeloHalSpiBus* bus, KeloHalSpiBusEvent event);
typedef void (*KeloHalSpiBusHandleEventCallback)(KeloHalSpiBusHandle* handle,
                                                 KeloHalSpiBusHandleEvent event);

// Register preset of a handle: CFG1 and CFG2 values (prescaler, data width,
// CRC, slave-select mode, polarity, phase, bit order, master, direction).
typedef struct {
    uint32_t cfg1;
    uint32_t cfg2;
} KeloHalSpiPreset;

struct KeloHalSpiBus {
    uintptr_t spi;  // peripheral base
    KeloHalSpiBusEventCallback callback;
    KeloHalSpiBusHandle* current_handle;
    void* mutex;             // the bus lock (KeloMutex)
    uint8_t tx_dma_request;  // GPDMA1 request line of the transmitter
    // Set up by the first transfer that goes by DMA: the channel and the
    // semaphore (KeloSemaphore) its transfer-complete interrupt gives.
    uint8_t tx_dma_channel;
    void* tx_dma_done;
};

struct KeloHalSpiBusHandle {
    KeloHalSpiBus* bus;
    KeloHalSpiBusHandleEventCallback callback;
    const GpioPin* miso;
    const GpioPin* mosi;
    const GpioPin* sck;
    const GpioPin* cs;
    KeloHalSpiPreset preset;
};

extern KeloHalSpiBus kelo_hal_spi_bus_1;
extern KeloHalSpiBusHandle kelo_hal_spi_bus_handle_back_display;

// The back display's preset: master, transmit only, 8-bit, clock idle high with
// data sampled on the second edge (mode 3), MSB first, software slave select,
// clock ÷8 (20 MHz from 160 MHz).
extern const KeloHalSpiPreset kelo_hal_spi_preset_2edge_high_20m;

// Bus and handle objects (mutex, chip select high, pins). Before the kernel.
void kelo_hal_spi_config_init_early(void);
// Logs "Init OK" (tag "KeloHalSpi").
void kelo_hal_spi_config_init(void);

// Locks the bus, clocks SPI1, applies the handle's preset, enables the block and
// drives chip select low. A bus with a current handle is fatal.
void kelo_hal_spi_acquire(KeloHalSpiBusHandle* handle);
// Chip select high, block off, clock off, unlock; handle must be current.
void kelo_hal_spi_release(KeloHalSpiBusHandle* handle);

// Sends `size` bytes, waits for the end of transmission and clears overrun.
// From a thread with the kernel running, KELO_HAL_SPI_DMA_MIN bytes or more go
// by a GPDMA1 channel (taken from the pool on first use) while the calling
// thread blocks, so that lower-priority threads run; shorter transfers, and
// any transfer before the kernel runs or with interrupts masked, are written
// as the FIFO has room. NULL handle or buffer, size 0, or a handle that is not
// current: fatal. `timeout` is not used: a transfer that makes no progress for
// four times its time at the handle's clock plus 1 ms is fatal ("SPI transmit
// timeout"); a thread kept from running past that limit while the transfer
// went on is no failure. Returns true.
bool kelo_hal_spi_bus_tx(KeloHalSpiBusHandle* handle, const uint8_t* buffer, size_t size,
                         uint32_t timeout);

#ifdef __cplusplus
}
#endif
