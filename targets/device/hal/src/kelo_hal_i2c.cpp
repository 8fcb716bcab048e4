/*
 * Polled I2C master for one bus, shared between threads. Acquiring a handle locks the bus mutex,
 * turns on the peripheral clock and sets up pins and timing; releasing undoes this in reverse, so
 * the peripheral is off between users. Every read and write ends up in transfer(), which cuts the
 * data into chunks, waits on status flags and returns false after cleaning up if a flag or the
 * time-out ends it. Transfers check that their handle is the current one, so a caller must acquire
 * first and release afterwards.
 */
#include "kelo_hal_i2c.h"

#include <mmio/mmio.h>

#include "kelo/base.h"
#include "kelo/check.h"
#include "kelo/log.h"
#include "kelo/mutex.h"
#include "kelo_hal_bus.h"
#include "kelo_hal_cortex.h"
#include "kelo_hal_gpio.h"
#include "stm32u5.h"

namespace {

constexpr uint32_t kTiming = 0x10F02A89u;  // fast mode from 160 MHz
// NBYTES is an 8-bit field, so one count covers at most 255 bytes; longer transfers go on through
// RELOAD.
constexpr size_t kChunk = 255u;
constexpr uint32_t kErrorFlags = I2C_ISR_NACKF | I2C_ISR_BERR | I2C_ISR_ARLO | I2C_ISR_OVR;

// Steps that belong to the bus rather than to one handle: the mutex lives from Init to Deinit, the
// clock from Activate to Deactivate.
void bus_event(KeloHalI2cBus* bus, KeloHalI2cBusEvent event) {
    if (event == KeloHalI2cBusEventInit) {
        bus->mutex = kelo_mutex_alloc(KeloMutexTypeNormal);
    } else if (event == KeloHalI2cBusEventDeinit) {
        kelo_mutex_free((KeloMutex*)bus->mutex);
        bus->mutex = nullptr;
    } else if (event == KeloHalI2cBusEventLock) {
        // Waits without limit for the current owner; a transfer's time-out starts later and does
        // not cover this wait.
        kelo_check(kelo_mutex_acquire((KeloMutex*)bus->mutex, KeloWaitForever) == KeloStatusOk);
    } else if (event == KeloHalI2cBusEventUnlock) {
        kelo_check(kelo_mutex_release((KeloMutex*)bus->mutex) == KeloStatusOk);
    } else if (event == KeloHalI2cBusEventActivate) {
        // The clock registers are shared with other peripherals and changed by read-modify-write,
        // so an interruption in between could lose someone's bit.
        KELO_CRITICAL_ENTER();
        kelo_hal_bus_enable(KeloHalBusI2C1);
        // kTiming is right only for the kernel clock selected here; a change to one needs a change
        // to the other.
        mmio_clear_bits32(RCC_CCIPR1, RCC_CCIPR1_I2C1SEL_Msk);
        KELO_CRITICAL_EXIT();
    } else if (event == KeloHalI2cBusEventDeactivate) {
        KELO_CRITICAL_ENTER();
        kelo_hal_bus_disable(KeloHalBusI2C1);
        KELO_CRITICAL_EXIT();
    }
}

void handle_event(KeloHalI2cBusHandle* handle, KeloHalI2cBusHandleEvent event) {
    uintptr_t i2c = handle->bus->i2c;
    if (event == KeloHalI2cBusHandleEventActivate) {
        // Open drain without internal pull-ups: the lines rise only through resistors on the
        // board.
        kelo_hal_gpio_init_ex(&gpio_i2c_sda, GpioModeAltFunctionOpenDrain, GpioPullNo, GpioSpeedLow,
                              4);
        kelo_hal_gpio_init_ex(&gpio_i2c_scl, GpioModeAltFunctionOpenDrain, GpioPullNo, GpioSpeedLow,
                              4);
        // The timing register, the filter bits and NOSTRETCH may be changed only while PE is
        // clear, so the peripheral is enabled after they are set.
        mmio_clear_bits32(i2c + I2C_CR1, I2C_CR1_PE);
        mmio_write32(i2c + I2C_TIMINGR, kTiming);
        // No own address is enabled, so the peripheral does not answer as a target.
        mmio_write32(i2c + I2C_OAR1, 0);
        mmio_write32(i2c + I2C_OAR2, 0);
        mmio_clear_bits32(i2c + I2C_CR1, I2C_CR1_ANFOFF | I2C_CR1_GCEN | I2C_CR1_NOSTRETCH);
        mmio_set_bits32(i2c + I2C_CR1, I2C_CR1_PE);
        mmio_set_bits32(i2c + I2C_CR2, I2C_CR2_AUTOEND);
    } else {
        mmio_clear_bits32(i2c + I2C_CR1, I2C_CR1_PE);
        kelo_hal_gpio_write(&gpio_i2c_scl, true);
        kelo_hal_gpio_write(&gpio_i2c_sda, true);
        kelo_hal_gpio_init_simple(&gpio_i2c_scl, GpioModeAnalog);
        kelo_hal_gpio_init_simple(&gpio_i2c_sda, GpioModeAnalog);
    }
}

// After a failed transfer: every error and stop flag cleared, TXDR flushed,
// and a peripheral reset when the bus is still held (a timeout mid-chunk
// leaves the master driving the bus), so the next transfer starts clean.
void recover(uintptr_t i2c) {
    if (mmio_read32(i2c + I2C_ISR) & I2C_ISR_BUSY) {
        // Clearing PE releases both lines and resets the state machine, while configuration such
        // as the timing stays, so the handle need not be activated again.
        mmio_clear_bits32(i2c + I2C_CR1, I2C_CR1_PE);
        mmio_set_bits32(i2c + I2C_CR1, I2C_CR1_PE);
    }
    mmio_write32(i2c + I2C_ICR, I2C_ICR_ALL);
    // Writing 1 to TXE empties the data register; a byte left there could go out as the first one
    // of the next write.
    mmio_write32(i2c + I2C_ISR, I2C_ISR_TXE);
}

// Fatal for a null handle and for a transfer or release without a matching acquire, as
// current_handle is then null or another handle.
void check_current(KeloHalI2cBusHandle* handle) {
    kelo_check(handle != nullptr && handle->bus->current_handle == handle);
}

// Builds the whole control word for one chunk. A 7-bit address comes already shifted left, and
// 0xFE drops its lowest bit because the direction goes in RD_WRN. Writing 300 bytes with a stop
// gives 255 with START and RELOAD, then 45 with AUTOEND.
uint32_t cr2_for(uint16_t address, bool ten_bit, bool read, size_t chunk, bool first, bool last,
                 KeloHalI2cBegin begin, KeloHalI2cEnd end) {
    uint32_t cr2 = ten_bit ? ((uint32_t)address & I2C_CR2_SADD_Msk) | I2C_CR2_ADD10
                           : (uint32_t)address & 0xFEu;
    if (read)
        cr2 |= I2C_CR2_RD_WRN;
    cr2 |= (uint32_t)chunk << I2C_CR2_NBYTES_Pos;
    if (first && begin != KeloHalI2cBeginResume)
        cr2 |= I2C_CR2_START;
    // RELOAD holds the transfer open after the count and raises TCR, AUTOEND sends the stop by
    // itself, and with neither the peripheral stops at TC and holds the bus for a restart.
    if (!last || end == KeloHalI2cEndPause) {
        cr2 |= I2C_CR2_RELOAD;
    } else if (end == KeloHalI2cEndStop) {
        cr2 |= I2C_CR2_AUTOEND;
    }
    return cr2;
}

// A wait for the status register: true once (ISR & mask) != 0 equals `set`,
// otherwise false on a flag of `fail` or once the time-out runs out. The time-out counts
// from the last progress, and a wait that runs out reads once more: a thread
// preempted between its read and its time check comes back to an expired
// timer while the peripheral, stretching the clock, waited for it.
struct Wait {
    KeloHalCortexTimer timer;
    uint32_t timeout_us;
};

bool wait_isr(uintptr_t i2c, uint32_t mask, bool set, uint32_t fail, Wait& wait) {
    for (bool last = false;; last = kelo_hal_cortex_timer_is_expired(wait.timer)) {
        uint32_t isr = mmio_read32(i2c + I2C_ISR);
        // The wanted flag is tested before the failure flags, so a last byte that arrives together
        // with the stop is still read.
        if (((isr & mask) != 0) == set) {
            wait.timer = kelo_hal_cortex_timer_get(wait.timeout_us);
            return true;
        }
        if ((isr & fail) || last)
            return false;
    }
}

// Runs one message, or one part of it, and returns true once the end flag is seen without an
// error. The timeout is in milliseconds and restarts with each flag that arrives, so a long
// transfer may take longer in total. After a failed read, rx_data may hold the bytes received so
// far.
bool transfer(KeloHalI2cBusHandle* handle, uint16_t address, bool ten_bit, bool read,
              uint8_t* rx_data, const uint8_t* tx_data, size_t size, KeloHalI2cBegin begin,
              KeloHalI2cEnd end, uint32_t timeout) {
    check_current(handle);
    uintptr_t i2c = handle->bus->i2c;
    Wait wait = {kelo_hal_cortex_timer_get(timeout * 1000u), timeout * 1000u};
    bool ok = true;

    // Only a fresh start waits for an idle bus. A restart or resume comes while this master still
    // holds it, so BUSY would not clear.
    if (begin == KeloHalI2cBeginStart)
        ok = wait_isr(i2c, I2C_ISR_BUSY, false, 0, wait);

    size_t done = 0;
    // Lets a transfer of size 0 through the loop once, which sends just the address and shows
    // whether a device acknowledges it.
    bool first = true;
    while (ok && (first || done < size)) {
        // 600 bytes go out as 255, 255 and 90.
        size_t chunk = size - done > kChunk ? kChunk : size - done;
        bool last = done + chunk == size;
        // Reload: the next count may be written once TCR is set.
        if (!first && !wait_isr(i2c, I2C_ISR_TCR, true, kErrorFlags, wait)) {
            ok = false;
            break;
        }
        mmio_write32(i2c + I2C_CR2,
                     cr2_for(address, ten_bit, read, chunk, first, last, begin, end));
        first = false;
        for (size_t i = 0; i < chunk; i++) {
            uint32_t want = read ? I2C_ISR_RXNE : I2C_ISR_TXIS;
            // A stop before the expected byte means the transfer ended early, for instance after a
            // NACK, so it counts as a failure here but not in the final wait.
            if (!wait_isr(i2c, want, true, kErrorFlags | I2C_ISR_STOPF, wait)) {
                ok = false;
                break;
            }
            if (read) {
                rx_data[done + i] = (uint8_t)mmio_read32(i2c + I2C_RXDR);
            } else {
                mmio_write32(i2c + I2C_TXDR, tx_data[done + i]);
            }
        }
        if (ok)
            done += chunk;
        if (size == 0)
            break;
    }

    if (ok) {
        // The flag to wait for follows from what cr2_for() set in the last chunk: AUTOEND leads to
        // STOPF, neither flag to TC, RELOAD to TCR.
        uint32_t want = end == KeloHalI2cEndStop           ? I2C_ISR_STOPF
                        : end == KeloHalI2cEndAwaitRestart ? I2C_ISR_TC
                                                           : I2C_ISR_TCR;
        // The errors are read again because wait_isr() accepts the wanted flag first: an address
        // without an answer can raise both STOPF and NACKF.
        ok = wait_isr(i2c, want, true, kErrorFlags, wait) &&
             !(mmio_read32(i2c + I2C_ISR) & kErrorFlags);
    }
    // STOPF has the same bit position in the status and clear registers. Left set, it would fail
    // the first byte wait of the next transfer.
    mmio_write32(i2c + I2C_ICR, I2C_ISR_STOPF);
    if (!ok)
        recover(i2c);
    return ok;
}

}  // namespace

// The mutex is filled in by kelo_hal_i2c_init_early() and current_handle by an acquire; a null
// current_handle means the bus is free.
KeloHalI2cBus kelo_hal_i2c_bus_1 = {I2C1_BASE, nullptr, bus_event, nullptr};
KeloHalI2cBusHandle kelo_hal_i2c_handle_1 = {&kelo_hal_i2c_bus_1, handle_event};

extern "C" {

// Must run before the first acquire, which needs the mutex made here.
void kelo_hal_i2c_init_early(void) {
    kelo_hal_i2c_bus_1.callback(&kelo_hal_i2c_bus_1, KeloHalI2cBusEventInit);
}

void kelo_hal_i2c_deinit_early(void) {
    kelo_hal_i2c_bus_1.callback(&kelo_hal_i2c_bus_1, KeloHalI2cBusEventDeinit);
}

// Touches no hardware: the peripheral is set up anew on each acquire.
void kelo_hal_i2c_init(void) {
    kelo_log_print_format(KeloLogLevelInfo, "KeloHalI2c", "Init OK");
}

// The order matters: the lock comes before current_handle is claimed, and the clock is on before
// the handle writes to the peripheral's registers.
void kelo_hal_i2c_acquire(KeloHalI2cBusHandle* handle) {
    kelo_check(handle != nullptr);
    KeloHalI2cBus* bus = handle->bus;
    bus->callback(bus, KeloHalI2cBusEventLock);
    kelo_check(bus->current_handle == nullptr);
    bus->current_handle = handle;
    bus->callback(bus, KeloHalI2cBusEventActivate);
    handle->callback(handle, KeloHalI2cBusHandleEventActivate);
}

void kelo_hal_i2c_release(KeloHalI2cBusHandle* handle) {
    check_current(handle);
    KeloHalI2cBus* bus = handle->bus;
    handle->callback(handle, KeloHalI2cBusHandleEventDeactivate);
    bus->callback(bus, KeloHalI2cBusEventDeactivate);
    // Cleared before the unlock, otherwise the next owner would find a handle still set and fail
    // its check.
    bus->current_handle = nullptr;
    bus->callback(bus, KeloHalI2cBusEventUnlock);
}

// The begin and end arguments let one message span several calls, such as a pause followed by a
// resume. The bus must stay acquired in between.
bool kelo_hal_i2c_tx_ext(KeloHalI2cBusHandle* handle, uint16_t address, bool ten_bit,
                         const uint8_t* data, size_t size, KeloHalI2cBegin begin, KeloHalI2cEnd end,
                         uint32_t timeout) {
    return transfer(handle, address, ten_bit, false, nullptr, data, size, begin, end, timeout);
}

bool kelo_hal_i2c_rx_ext(KeloHalI2cBusHandle* handle, uint16_t address, bool ten_bit, uint8_t* data,
                         size_t size, KeloHalI2cBegin begin, KeloHalI2cEnd end, uint32_t timeout) {
    return transfer(handle, address, ten_bit, true, data, nullptr, size, begin, end, timeout);
}

bool kelo_hal_i2c_tx(KeloHalI2cBusHandle* handle, uint8_t address, const uint8_t* data, size_t size,
                     uint32_t timeout) {
    kelo_check(timeout > 0);
    return kelo_hal_i2c_tx_ext(handle, address, false, data, size, KeloHalI2cBeginStart,
                               KeloHalI2cEndStop, timeout);
}

bool kelo_hal_i2c_rx(KeloHalI2cBusHandle* handle, uint8_t address, uint8_t* data, size_t size,
                     uint32_t timeout) {
    return kelo_hal_i2c_rx_ext(handle, address, false, data, size, KeloHalI2cBeginStart,
                               KeloHalI2cEndStop, timeout);
}

// Two separate messages with a stop between them, not a repeated start. The read is skipped if the
// write fails, and each has its own time-out. The caller holds the bus throughout, so no other
// handle can get in between.
bool kelo_hal_i2c_trx(KeloHalI2cBusHandle* handle, uint8_t address, const uint8_t* tx_data,
                      size_t tx_size, uint8_t* rx_data, size_t rx_size, uint32_t timeout) {
    return kelo_hal_i2c_tx(handle, address, tx_data, tx_size, timeout) &&
           kelo_hal_i2c_rx(handle, address, rx_data, rx_size, timeout);
}

bool kelo_hal_i2c_read_reg_8(KeloHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr,
                             uint8_t* data, uint32_t timeout) {
    // The address of the parameter is good enough, as the transfer is finished when the call
    // returns.
    return kelo_hal_i2c_trx(handle, i2c_addr, &reg_addr, 1, data, 1, timeout);
}

bool kelo_hal_i2c_read_mem(KeloHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t mem_addr,
                           uint8_t* data, size_t len, uint32_t timeout) {
    return kelo_hal_i2c_trx(handle, i2c_addr, &mem_addr, 1, data, len, timeout);
}

bool kelo_hal_i2c_write_reg_8(KeloHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr,
                              uint8_t data, uint32_t timeout) {
    uint8_t buffer[2] = {reg_addr, data};
    return kelo_hal_i2c_tx(handle, i2c_addr, buffer, sizeof(buffer), timeout);
}

bool kelo_hal_i2c_write_reg_16(KeloHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr,
                               uint16_t data, uint32_t timeout) {
    // The high byte goes first: 0x1234 is sent as the register address, 0x12, 0x34.
    uint8_t buffer[3] = {reg_addr, (uint8_t)(data >> 8), (uint8_t)(data & 0xFFu)};
    return kelo_hal_i2c_tx(handle, i2c_addr, buffer, sizeof(buffer), timeout);
}

}  // extern "C"
