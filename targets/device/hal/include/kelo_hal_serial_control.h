// Ownership of the serial ports and the log's port ("SerialControlDriver").
//
// Every call blocks until the control thread has handled it; the thread alone
// changes ownership and the log attachment, so they are serialised without a
// lock. While a client holds the log's port the log stops; it comes back at the
// configured rate on release.
#pragma once

#include <stdint.h>

#include "kelo_hal_serial.h"

#ifdef __cplusplus
extern "C" {
#endif

// Creates the control state, its 8-message queue and the thread (stack 512,
// priority 18). A second call is fatal.
void kelo_hal_serial_control_init(void);

// The handle of `serial_id`, or NULL when it is in use. The port is not
// initialised (call kelo_hal_serial_init). Fatal before init.
KeloHalSerialHandle* kelo_hal_serial_control_acquire(KeloHalSerialId serial_id);

// Deinitialises the port and frees the handle. Fatal before init or for NULL;
// a handle not in use is an assertion failure.
void kelo_hal_serial_control_release(KeloHalSerialHandle* handle);

// Moves the log to `serial_id` at `baud_rate` (KeloHalSerialIdMax: no port).
// serial_id above 6 or baud_rate outside 9600..4000000 is fatal; before init
// the call does nothing.
void kelo_hal_serial_control_set_logging_config(KeloHalSerialId serial_id, uint32_t baud_rate);

// True while a client holds the handle of `serial_id`.
bool kelo_hal_serial_control_is_busy(KeloHalSerialId serial_id);

#ifdef __cplusplus
}
#endif
