// USART ports as byte-oriented serial ports (FIFO mode).
//
// A handle comes from serial control (kelo_hal_serial_control.h); one client
// owns a port at a time, so the driver itself takes no lock. Misuse is fatal
// with the messages named below, else code 2.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    KeloHalSerialIdUsart1 = 0,
    KeloHalSerialIdUsart2 = 1,
    KeloHalSerialIdUsart3 = 2,
    KeloHalSerialIdUart4 = 3,
    KeloHalSerialIdUart5 = 4,
    KeloHalSerialIdUsart6 = 5,
    KeloHalSerialIdMax = 6,  // also "no port"
} KeloHalSerialIdValues;
typedef uint8_t KeloHalSerialId;

typedef struct {
    KeloHalSerialId id;
    bool in_use;
} KeloHalSerialHandle;

typedef enum {
    KeloHalSerialPinTx = 0,
    KeloHalSerialPinRx = 1,
    KeloHalSerialPinRts = 2,
    KeloHalSerialPinCts = 3,
    KeloHalSerialPinMax = 4,
} KeloHalSerialPin;

typedef enum {
    KeloHalSerialConfigDataBits7 = 0,
    KeloHalSerialConfigDataBits8 = 1,
    KeloHalSerialConfigDataBits9 = 2,
} KeloHalSerialConfigDataBits;

typedef enum {
    KeloHalSerialConfigParityNone = 0,
    KeloHalSerialConfigParityEven = 1,
    KeloHalSerialConfigParityOdd = 2,
} KeloHalSerialConfigParity;

typedef enum {
    KeloHalSerialConfigStopBits_0_5 = 0,
    KeloHalSerialConfigStopBits_1 = 1,
    KeloHalSerialConfigStopBits_1_5 = 2,
    KeloHalSerialConfigStopBits_2 = 3,
} KeloHalSerialConfigStopBits;

typedef enum {
    KeloHalSerialDirectionNone = 0,
    KeloHalSerialDirectionTx = 1,
    KeloHalSerialDirectionRx = 2,
    KeloHalSerialDirectionTxRx = 3,
} KeloHalSerialDirection;

typedef enum {
    KeloHalSerialHwFlowControlNone = 0,
    KeloHalSerialHwFlowControlRts = 1,
    KeloHalSerialHwFlowControlCts = 2,
    KeloHalSerialHwFlowControlRtsCts = 3,
} KeloHalSerialHwFlowControl;

typedef enum {
    KeloHalSerialAutoBaudRateModeStartBit = 0,
    KeloHalSerialAutoBaudRateModeFallingEdge = 1,
    KeloHalSerialAutoBaudRateMode0x7FFrame = 2,
    KeloHalSerialAutoBaudRateMode0x55Frame = 3,
} KeloHalSerialAutoBaudRateMode;

typedef enum {
    KeloHalSerialRxEventData = 1,
    KeloHalSerialRxEventIdle = 2,  // never produced
    KeloHalSerialRxEventFrameError = 4,
    KeloHalSerialRxEventNoiseError = 8,
    KeloHalSerialRxEventParityError = 16,
    KeloHalSerialRxEventOverrunError = 32,
} KeloHalSerialRxEvent;

typedef enum {
    KeloHalSerialTxEventComplete = 1,
} KeloHalSerialTxEvent;

// Both run in interrupt context. `events` is a set of KeloHalSerialRxEvent bits.
typedef void (*KeloHalSerialRxCallback)(KeloHalSerialHandle* handle, uint32_t events,
                                        void* context);
typedef void (*KeloHalSerialTxCallback)(KeloHalSerialHandle* handle, uint32_t event, void* context);

// Initialises the port: two DMA channels reserved, SYSCLK kernel clock, TxRx, 8N1,
// `baud_rate`, no flow control, FIFO on, port on, both FIFOs flushed. Fatal: NULL
// handle, port already initialised, "Invalid serial id" (also for ports without
// pins on this board, ids 2-4).
void kelo_hal_serial_init(KeloHalSerialHandle* handle, uint32_t baud_rate);

// Port off, DMA channels freed, pins analog, clock off. A port that is not
// initialised is left alone; NULL handle is fatal.
void kelo_hal_serial_deinit(KeloHalSerialHandle* handle);

// Frame format ("Serial: Invalid data bits", "Serial: Invalid parity", "Serial:
// Invalid stop bits"); the port is suspended around the change when enabled.
void kelo_hal_serial_set_config(KeloHalSerialHandle* handle, KeloHalSerialConfigDataBits data_bits,
                                KeloHalSerialConfigParity parity,
                                KeloHalSerialConfigStopBits stop_bits);

// 10 <= baud_rate <= 20000000.
bool kelo_hal_serial_is_baud_rate_supported(KeloHalSerialHandle* handle, uint32_t baud_rate);

// PRESC, OVER8 (above 10000000) and BRR for `baud_rate` from the core clock.
// Fatal: NULL handle, unsupported rate, port not initialised.
void kelo_hal_serial_set_baud_rate(KeloHalSerialHandle* handle, uint32_t baud_rate);

// The rate computed back from BRR, PRESC, OVER8 and the core clock.
uint32_t kelo_hal_serial_get_baud_rate(KeloHalSerialHandle* handle);

// Runs the automatic baud-rate detection in `mode` for at most `timeout` ms
// (yielding between polls). True when no auto-baud error was flagged.
bool kelo_hal_serial_set_auto_baud_rate(KeloHalSerialHandle* handle,
                                        KeloHalSerialAutoBaudRateMode mode, uint32_t timeout);

// Only ports with RTS and CTS pins (USART1); other ports are left unchanged.
// A value above 3 crashes with code 0.
void kelo_hal_serial_set_hw_flow_control(KeloHalSerialHandle* handle,
                                         KeloHalSerialHwFlowControl flow_control);

// Stores both callbacks and the context (NULL clears). Fatal: NULL handle, port
// not initialised.
void kelo_hal_serial_set_callback(KeloHalSerialHandle* handle, KeloHalSerialTxCallback tx_callback,
                                  KeloHalSerialRxCallback rx_callback, void* context);

// Places bytes in the transmit FIFO, polling TXFNF (usable with interrupts
// masked). `timeout` ms for the whole call, 0xFFFFFFFF for ever; returns the
// count written (0 with timeout 0). NULL handle or buffer, size 0: fatal.
size_t kelo_hal_serial_tx(KeloHalSerialHandle* handle, const uint8_t* buffer, size_t buffer_size,
                          uint32_t timeout);

// Receive FIFO not empty (RXFNE).
bool kelo_hal_serial_rx_available(KeloHalSerialHandle* handle);

// Next received byte (RDR).
uint8_t kelo_hal_serial_rx(KeloHalSerialHandle* handle);

// Registers the port's interrupt handler and enables the receive interrupt (and
// with `report_errors` the error interrupt). Starting twice is fatal.
void kelo_hal_serial_async_rx_start(KeloHalSerialHandle* handle, bool report_errors);

// Disables both interrupts and removes the handler.
void kelo_hal_serial_async_rx_stop(KeloHalSerialHandle* handle);

// Flushes the transmit FIFO (Tx bit of `dir`) and/or the receive FIFO (Rx bit).
void kelo_hal_serial_clear(KeloHalSerialHandle* handle, KeloHalSerialDirection dir);

// Internal steps, exposed for tests.
void kelo_hal_serial_suspend(KeloHalSerialHandle* handle);
void kelo_hal_serial_resume(KeloHalSerialHandle* handle);
bool kelo_hal_serial_is_enabled(KeloHalSerialHandle* handle);
void kelo_hal_serial_set_transfer_direction(KeloHalSerialHandle* handle,
                                            KeloHalSerialDirection direction);

#ifdef __cplusplus
}
#endif
