// I2C bus 1 (I2C1): bus ownership and transfers.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KeloHalI2cBus KeloHalI2cBus;
typedef struct KeloHalI2cBusHandle KeloHalI2cBusHandle;

typedef enum {
    KeloHalI2cBusEventInit,
    KeloHalI2cBusEventDeinit,
    KeloHalI2cBusEventLock,
    KeloHalI2cBusEventUnlock,
    KeloHalI2cBusEventActivate,
    KeloHalI2cBusEventDeactivate,
} KeloHalI2cBusEvent;

typedef enum {
    KeloHalI2cBusHandleEventActivate,
    KeloHalI2cBusHandleEventDeactivate,
} KeloHalI2cBusHandleEvent;

typedef enum {
    KeloHalI2cBeginStart = 0,
    KeloHalI2cBeginRestart = 1,
    KeloHalI2cBeginResume = 2,
} KeloHalI2cBegin;

typedef enum {
    KeloHalI2cEndStop = 0,
    KeloHalI2cEndAwaitRestart = 1,
    KeloHalI2cEndPause = 2,
} KeloHalI2cEnd;

typedef void (*KeloHalI2cBusEventCallback)(KeloHalI2cBus* bus, KeloHalI2cBusEvent event);
typedef void (*KeloHalI2cBusHandleEventCallback)(KeloHalI2cBusHandle* handle,
                                                 KeloHalI2cBusHandleEvent event);

struct KeloHalI2cBus {
    uintptr_t i2c;  // peripheral base
    KeloHalI2cBusHandle* current_handle;
    KeloHalI2cBusEventCallback callback;
    void* mutex;  // the bus lock (KeloMutex)
};

struct KeloHalI2cBusHandle {
    KeloHalI2cBus* bus;
    KeloHalI2cBusHandleEventCallback callback;
};

extern KeloHalI2cBus kelo_hal_i2c_bus_1;
extern KeloHalI2cBusHandle kelo_hal_i2c_handle_1;

// Bus objects (the bus mutex). Before the kernel starts.
void kelo_hal_i2c_init_early(void);
void kelo_hal_i2c_deinit_early(void);
// Logs "Init OK" (tag "KeloHalI2c").
void kelo_hal_i2c_init(void);

// Locks the bus (waiting for ever), powers and configures I2C1 and its pins for
// `handle`. A bus that already has a current handle is fatal.
void kelo_hal_i2c_acquire(KeloHalI2cBusHandle* handle);
// Peripheral off, pins released, clock off, bus unlocked. `handle` must be the
// current one (fatal otherwise).
void kelo_hal_i2c_release(KeloHalI2cBusHandle* handle);

// Transfers; `address` is the 8-bit form (7-bit address << 1), `timeout` in ms
// for the whole transfer. True only when every byte moved and the end condition
// arrived in time; false on NACK, bus error, arbitration loss or timeout, after
// which the flags are clear and the bus is stopped. The handle must be the bus's
// current handle (fatal otherwise).
bool kelo_hal_i2c_tx(KeloHalI2cBusHandle* handle, uint8_t address, const uint8_t* data, size_t size,
                     uint32_t timeout);
bool kelo_hal_i2c_tx_ext(KeloHalI2cBusHandle* handle, uint16_t address, bool ten_bit,
                         const uint8_t* data, size_t size, KeloHalI2cBegin begin, KeloHalI2cEnd end,
                         uint32_t timeout);
bool kelo_hal_i2c_rx(KeloHalI2cBusHandle* handle, uint8_t address, uint8_t* data, size_t size,
                     uint32_t timeout);
bool kelo_hal_i2c_rx_ext(KeloHalI2cBusHandle* handle, uint16_t address, bool ten_bit, uint8_t* data,
                         size_t size, KeloHalI2cBegin begin, KeloHalI2cEnd end, uint32_t timeout);
// A write with stop, then a read with stop.
bool kelo_hal_i2c_trx(KeloHalI2cBusHandle* handle, uint8_t address, const uint8_t* tx_data,
                      size_t tx_size, uint8_t* rx_data, size_t rx_size, uint32_t timeout);
bool kelo_hal_i2c_read_reg_8(KeloHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr,
                             uint8_t* data, uint32_t timeout);
bool kelo_hal_i2c_read_mem(KeloHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t mem_addr,
                           uint8_t* data, size_t len, uint32_t timeout);
bool kelo_hal_i2c_write_reg_8(KeloHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr,
                              uint8_t data, uint32_t timeout);
// Register, then high byte, then low byte.
bool kelo_hal_i2c_write_reg_16(KeloHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr,
                               uint16_t data, uint32_t timeout);

#ifdef __cplusplus
}
#endif
