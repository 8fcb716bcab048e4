/*
 * Drives the serial ports: blocking transmit, interrupt-driven receive, line settings and a pair
 * of DMA channels for each open port. A handle carries an id that selects a fixed row in
 * kResources and a slot in serials, which holds the live state between init and deinit. Public
 * calls reach that state through serial_of, while the interrupt handlers receive it, or the
 * handle, as their context. Settings that the hardware accepts only on a stopped port are wrapped
 * in suspend and resume, and the port is resumed only if it was running before.
 */
#include "kelo_hal_serial.h"

#include <mmio/mmio.h>

#include "kelo/base.h"
#include "kelo/check.h"
#include "kelo/memmgr.h"
#include "kelo/thread.h"
#include "kelo_hal_bus.h"
#include "kelo_hal_clock.h"
#include "kelo_hal_cortex.h"
#include "kelo_hal_dma.h"
#include "kelo_hal_gpio.h"
#include "kelo_hal_interrupt.h"
#include "stm32u5.h"

namespace {

// Fixed wiring of one port. A null pin means that the board does not connect that signal.
struct KeloHalSerialResources {
    uintptr_t periph;
    GpioAltFn alt_fn;
    const GpioPin* gpio[KeloHalSerialPinMax];
    KeloHalInterruptId irq;
    uint8_t tx_dma_request;
    uint8_t rx_dma_request;
    KeloHalBus bus;
};

// Indexed by serial id, so the rows must stay in the order of the enum. Rows without a transmit
// pin are refused by kelo_hal_serial_init.
const KeloHalSerialResources kResources[KeloHalSerialIdMax] = {
    {0x40013800u,
     7,
     {&gpio_usart1_tx, &gpio_usart1_rx, &gpio_usart1_rts, &gpio_usart1_cts},
     KeloHalInterruptIdUsart1,
     25,
     24,
     KeloHalBusUSART1},
    {0x40004400u,
     7,
     {&gpio_usart2_tx, &gpio_usart2_rx, nullptr, nullptr},
     KeloHalInterruptIdUsart2,
     27,
     26,
     KeloHalBusUSART2},
    {0x40004800u,
     7,
     {nullptr, nullptr, nullptr, nullptr},
     KeloHalInterruptIdUsart3,
     29,
     28,
     KeloHalBusUSART3},
    {0x40004C00u,
     8,
     {nullptr, nullptr, nullptr, nullptr},
     KeloHalInterruptIdUart4,
     31,
     30,
     KeloHalBusUART4},
    {0x40005000u,
     8,
     {nullptr, nullptr, nullptr, nullptr},
     KeloHalInterruptIdUart5,
     33,
     32,
     KeloHalBusUART5},
    {0x40006400u,
     7,
     {&gpio_log_usart_tx, &gpio_log_usart_rx, nullptr, nullptr},
     KeloHalInterruptIdUsart6,
     122,
     121,
     KeloHalBusUSART6},
};

// Indexed by the value of the PRESC register, which stores the position in this table and not the
// divisor: 5 stands for 10.
const uint32_t kPrescalers[12] = {1, 2, 4, 6, 8, 10, 12, 16, 32, 64, 128, 256};

// State of an open port, allocated in init and freed in deinit. The interrupt handlers use it too,
// so it must outlive every enabled interrupt of the port.
struct KeloHalSerial {
    KeloHalSerialHandle* handle;
    uintptr_t periph_ptr;
    KeloHalSerialRxCallback rx_callback;
    KeloHalSerialTxCallback tx_callback;
    // Passed to both the transmit and the receive callback.
    void* callback_context;
    uint8_t dma_rx_channel;
    uint8_t dma_tx_channel;
};

// A null slot means the port is closed. That is what init, deinit and serial_of test.
KeloHalSerial* serials[KeloHalSerialIdMax];

// Common gate of the public calls: a null handle, an id out of range or a port that is not open
// ends in a failed check, so callers can use the result directly.
KeloHalSerial* serial_of(KeloHalSerialHandle* handle) {
    kelo_check(handle != nullptr, "Serial: handle is NULL");
    kelo_check(handle->id < KeloHalSerialIdMax, "Invalid serial id");
    KeloHalSerial* serial = serials[handle->id];
    kelo_check(serial != nullptr, "Serial: handle is not initialized");
    return serial;
}

uintptr_t reg(KeloHalSerial* serial, uint32_t offset) {
    return serial->periph_ptr + offset;
}

// Interrupt handlers also change CR1 and CR3: changes go through one masked
// read-modify-write (the exclusive load/store of the chip).
void atomic_modify(uintptr_t address, uint32_t clear, uint32_t set) {
    KELO_CRITICAL_ENTER();
    mmio_modify32(address, clear, set);
    KELO_CRITICAL_EXIT();
}

// A signal that is not in use is parked in analog mode. Both pins are used without a null check,
// which relies on table rows having either both or neither and on init refusing the latter.
void pins_for(const KeloHalSerialResources& res, KeloHalSerialDirection direction) {
    const GpioPin* tx = res.gpio[KeloHalSerialPinTx];
    const GpioPin* rx = res.gpio[KeloHalSerialPinRx];
    bool use_tx = direction == KeloHalSerialDirectionTx || direction == KeloHalSerialDirectionTxRx;
    bool use_rx = direction == KeloHalSerialDirectionRx || direction == KeloHalSerialDirectionTxRx;
    if (use_tx) {
        kelo_hal_gpio_init_ex(tx, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedHigh,
                              res.alt_fn);
    } else {
        kelo_hal_gpio_init_simple(tx, GpioModeAnalog);
    }
    if (use_rx) {
        // The pull-up holds an unconnected receive line at its idle level, so noise is not taken
        // for start bits.
        kelo_hal_gpio_init_ex(rx, GpioModeAltFunctionPushPull, GpioPullUp, GpioSpeedHigh,
                              res.alt_fn);
    } else {
        kelo_hal_gpio_init_simple(rx, GpioModeAnalog);
    }
}

// Declared early because dma_channel_init registers it.
void dma_irq_callback(void* context);

// Allocates a channel and writes the settings that stay the same between transfers: direction,
// request line and the peripheral address. The memory address and length are not set and the
// channel is not enabled, so nothing moves yet. serial->handle must already be set, since it
// selects the table row.
void dma_channel_init(KeloHalSerial* serial, bool tx) {
    uint8_t channel;
    kelo_check(kelo_hal_dma_allocate_gpdma_channel(&channel));
    const KeloHalSerialResources& res = kResources[serial->handle->id];
    uintptr_t base = kelo_hal_dma_get_gpdma_channel_base(channel);
    if (tx) {
        serial->dma_tx_channel = channel;
        // The memory address advances while the data register address stays fixed; the receive
        // branch mirrors this.
        mmio_write32(base + GPDMA_CH_CTR1, GPDMA_CTR1_SINC);
        // DREQ makes the destination pace the transfer, so the port asks for a byte when it has
        // room. On receive the source paces it and the bit stays clear.
        mmio_write32(base + GPDMA_CH_CTR2, GPDMA_CTR2_DREQ | res.tx_dma_request);
        mmio_write32(base + GPDMA_CH_CDAR, (uint32_t)(serial->periph_ptr + USART_TDR));
    } else {
        serial->dma_rx_channel = channel;
        mmio_write32(base + GPDMA_CH_CTR1, GPDMA_CTR1_DINC);
        mmio_write32(base + GPDMA_CH_CTR2, res.rx_dma_request);
        mmio_write32(base + GPDMA_CH_CSAR, (uint32_t)(serial->periph_ptr + USART_RDR));
    }
    mmio_write32(base + GPDMA_CH_CCR, GPDMA_CCR_TCIE | (0u << GPDMA_CCR_PRIO_Pos));
    kelo_hal_interrupt_set_isr(kelo_hal_dma_get_gpdma_interrupt_id(channel), dma_irq_callback,
                               serial);
}

void dma_channel_release(uint8_t channel) {
    kelo_hal_dma_free_gpdma_channel(channel);
}

// Both channels of a port register this handler with the same context, so it checks the two
// completion flags on every call. For each one it clears the flag, resets the channel and calls
// back last, which leaves the channel idle by the time the callback runs.
void dma_irq_callback(void* context) {
    KeloHalSerial* serial = (KeloHalSerial*)context;
    uintptr_t rx = kelo_hal_dma_get_gpdma_channel_base(serial->dma_rx_channel);
    uintptr_t tx = kelo_hal_dma_get_gpdma_channel_base(serial->dma_tx_channel);
    if (mmio_read32(rx + GPDMA_CH_CSR) & GPDMA_CSR_TCF) {
        mmio_write32(rx + GPDMA_CH_CFCR, GPDMA_CSR_TCF);
        // This replaces the whole register, so the completion interrupt enabled in
        // dma_channel_init is dropped as well and has to be enabled again for another transfer.
        mmio_write32(rx + GPDMA_CH_CCR, GPDMA_CCR_RESET);
        if (serial->rx_callback)
            serial->rx_callback(serial->handle, KeloHalSerialRxEventData, serial->callback_context);
    }
    if (mmio_read32(tx + GPDMA_CH_CSR) & GPDMA_CSR_TCF) {
        mmio_write32(tx + GPDMA_CH_CFCR, GPDMA_CSR_TCF);
        mmio_write32(tx + GPDMA_CH_CCR, GPDMA_CCR_RESET);
        if (serial->tx_callback)
            serial->tx_callback(serial->handle, KeloHalSerialTxEventComplete,
                                serial->callback_context);
    }
}

// Collects all events from one reading of the status register and reports them in a single call: a
// byte with a bad stop bit arrives as data plus frame error. Error flags are cleared here, but
// RXFNE falls only when the data is read, so the callback has to empty the FIFO or the interrupt
// is taken again at once.
void irq_callback(void* context) {
    KeloHalSerialHandle* handle = (KeloHalSerialHandle*)context;
    KeloHalSerial* serial = serials[handle->id];
    uint32_t isr = mmio_read32(reg(serial, USART_ISR));
    uint32_t events = 0;
    if (isr & USART_ISR_RXFNE)
        events |= KeloHalSerialRxEventData;
    if (isr & USART_ISR_FE) {
        mmio_write32(reg(serial, USART_ICR), USART_ICR_FECF);
        events |= KeloHalSerialRxEventFrameError;
    }
    if (isr & USART_ISR_NE) {
        mmio_write32(reg(serial, USART_ICR), USART_ICR_NECF);
        events |= KeloHalSerialRxEventNoiseError;
    }
    if (isr & USART_ISR_PE) {
        mmio_write32(reg(serial, USART_ICR), USART_ICR_PECF);
        events |= KeloHalSerialRxEventParityError;
    }
    if (isr & USART_ISR_ORE) {
        mmio_write32(reg(serial, USART_ICR), USART_ICR_ORECF);
        events |= KeloHalSerialRxEventOverrunError;
    }
    if (serial->rx_callback)
        serial->rx_callback(handle, events, serial->callback_context);
}

}  // namespace

extern "C" {

// Opens a port at 8 data bits, no parity, 1 stop bit and no flow control, in both directions. The
// handle is stored, not copied, so it must stay valid until deinit.
void kelo_hal_serial_init(KeloHalSerialHandle* handle, uint32_t baud_rate) {
    kelo_check(handle != nullptr, "Serial: handle is NULL");
    kelo_check(handle->id < KeloHalSerialIdMax, "Invalid serial id");
    // Opening a port twice without a deinit in between is fatal.
    kelo_check(serials[handle->id] == nullptr);
    const KeloHalSerialResources& res = kResources[handle->id];
    // Ports without pins on this board cannot carry anything.
    kelo_check(res.gpio[KeloHalSerialPinTx] != nullptr, "Invalid serial id");

    KeloHalSerial* serial = (KeloHalSerial*)kelo_malloc(sizeof(KeloHalSerial));
    serial->handle = handle;
    serial->periph_ptr = res.periph;
    // Filled in before the setters below are called, because they find the port through serial_of.
    serials[handle->id] = serial;

    dma_channel_init(serial, true);
    dma_channel_init(serial, false);

    // The clock selection registers are shared with other peripherals, so the read-modify-write
    // must not be interrupted.
    KELO_CRITICAL_ENTER();
    if (handle->id == KeloHalSerialIdUsart6) {
        mmio_modify32(RCC_CCIPR2, 0x3u << RCC_CCIPR2_USART6SEL_Pos,
                      RCC_CCIPR1_SEL_SYSCLK << RCC_CCIPR2_USART6SEL_Pos);
    } else {
        // Two selection bits per port in id order: id 3 uses bits 6 and 7. USART6 has its field in
        // another register.
        uint32_t shift = 2u * handle->id;
        mmio_modify32(RCC_CCIPR1, 0x3u << shift, RCC_CCIPR1_SEL_SYSCLK << shift);
    }
    KELO_CRITICAL_EXIT();
    kelo_hal_bus_enable(res.bus);

    // The setters need the bus clock enabled above. The port is still disabled, so they write
    // their registers without a suspend and resume.
    kelo_hal_serial_set_transfer_direction(handle, KeloHalSerialDirectionTxRx);
    kelo_hal_serial_set_config(handle, KeloHalSerialConfigDataBits8, KeloHalSerialConfigParityNone,
                               KeloHalSerialConfigStopBits_1);
    kelo_hal_serial_set_baud_rate(handle, baud_rate);
    kelo_hal_serial_set_hw_flow_control(handle, KeloHalSerialHwFlowControlNone);

    mmio_clear_bits32(reg(serial, USART_CR3), USART_CR3_TXFTCFG_Msk | USART_CR3_RXFTCFG_Msk);
    // The FIFO can be switched on only while the port is disabled, so this goes before UE.
    atomic_modify(reg(serial, USART_CR1), 0, USART_CR1_FIFOEN);
    atomic_modify(reg(serial, USART_CR1), 0, USART_CR1_UE);
    // Both acknowledge flags appear only with transmitter and receiver switched on, which the TxRx
    // direction set above ensures.
    while ((mmio_read32(reg(serial, USART_ISR)) & (USART_ISR_TEACK | USART_ISR_REACK)) !=
           (USART_ISR_TEACK | USART_ISR_REACK)) {
    }
    kelo_hal_serial_clear(handle, KeloHalSerialDirectionTxRx);
}

// Closes the port in reverse: port and DMA requests off, channels returned, pins parked, clock
// off, state freed. A port that is not open is left alone, so a second call does nothing.
void kelo_hal_serial_deinit(KeloHalSerialHandle* handle) {
    kelo_check(handle != nullptr, "Serial: handle is NULL");
    kelo_check(handle->id < KeloHalSerialIdMax, "Invalid serial id");
    KeloHalSerial* serial = serials[handle->id];
    if (!serial)
        return;
    atomic_modify(reg(serial, USART_CR1), USART_CR1_UE, 0);
    atomic_modify(reg(serial, USART_CR3), USART_CR3_DMAR, 0);
    dma_channel_release(serial->dma_rx_channel);
    atomic_modify(reg(serial, USART_CR3), USART_CR3_DMAT, 0);
    dma_channel_release(serial->dma_tx_channel);
    // Still goes through serial_of and writes CR1, so it has to precede both the bus shutdown and
    // the clearing of the slot.
    kelo_hal_serial_set_transfer_direction(handle, KeloHalSerialDirectionNone);
    kelo_hal_bus_disable(kResources[handle->id].bus);
    serials[handle->id] = nullptr;
    kelo_free(serial);
}

bool kelo_hal_serial_is_enabled(KeloHalSerialHandle* handle) {
    return mmio_read32(reg(serial_of(handle), USART_CR1)) & USART_CR1_UE;
}

// Clears UE and waits for the hardware to acknowledge it, so that registers locked on a running
// port can be written on return. The wait ends as soon as either acknowledge flag has dropped.
void kelo_hal_serial_suspend(KeloHalSerialHandle* handle) {
    KeloHalSerial* serial = serial_of(handle);
    atomic_modify(reg(serial, USART_CR1), USART_CR1_UE, 0);
    while ((mmio_read32(reg(serial, USART_ISR)) & (USART_ISR_TEACK | USART_ISR_REACK)) ==
           (USART_ISR_TEACK | USART_ISR_REACK)) {
    }
}

// Waits for both acknowledge flags, so transmitter and receiver must both be switched on.
void kelo_hal_serial_resume(KeloHalSerialHandle* handle) {
    KeloHalSerial* serial = serial_of(handle);
    atomic_modify(reg(serial, USART_CR1), 0, USART_CR1_UE);
    while ((mmio_read32(reg(serial, USART_ISR)) & (USART_ISR_TEACK | USART_ISR_REACK)) !=
           (USART_ISR_TEACK | USART_ISR_REACK)) {
    }
}

// Sets the pins first and then the enable bits in one masked write. None is a valid direction: it
// parks both pins and switches both halves off, as deinit does.
void kelo_hal_serial_set_transfer_direction(KeloHalSerialHandle* handle,
                                            KeloHalSerialDirection direction) {
    KeloHalSerial* serial = serial_of(handle);
    kelo_check((uint32_t)direction <= KeloHalSerialDirectionTxRx,
               "Serial: Invalid transfer direction");
    pins_for(kResources[handle->id], direction);
    uint32_t set = 0;
    if (direction == KeloHalSerialDirectionTx || direction == KeloHalSerialDirectionTxRx)
        set |= USART_CR1_TE;
    if (direction == KeloHalSerialDirectionRx || direction == KeloHalSerialDirectionTxRx)
        set |= USART_CR1_RE;
    atomic_modify(reg(serial, USART_CR1), USART_CR1_TE | USART_CR1_RE, set);
}

// Translates all three settings into register bits before the port is touched, so an invalid value
// crashes with the old configuration still in place.
void kelo_hal_serial_set_config(KeloHalSerialHandle* handle, KeloHalSerialConfigDataBits data_bits,
                                KeloHalSerialConfigParity parity,
                                KeloHalSerialConfigStopBits stop_bits) {
    KeloHalSerial* serial = serial_of(handle);
    uint32_t cr1 = 0;
    switch (data_bits) {
        case KeloHalSerialConfigDataBits7:
            cr1 |= USART_CR1_M1;
            break;
        case KeloHalSerialConfigDataBits8:
            break;
        case KeloHalSerialConfigDataBits9:
            cr1 |= USART_CR1_M0;
            break;
        default:
            kelo_crash("Serial: Invalid data bits");
    }
    switch (parity) {
        case KeloHalSerialConfigParityNone:
            break;
        // The hardware counts the parity bit as part of the word, so 8 bits with parity carry 7
        // bits of data.
        case KeloHalSerialConfigParityEven:
            cr1 |= USART_CR1_PCE;
            break;
        case KeloHalSerialConfigParityOdd:
            cr1 |= USART_CR1_PCE | USART_CR1_PS;
            break;
        default:
            kelo_crash("Serial: Invalid parity");
    }
    // Register code and not a count: 1 stop bit is code 0, half a bit is 1, 2 bits is 2 and 1.5
    // bits is 3.
    uint32_t stop;
    switch (stop_bits) {
        case KeloHalSerialConfigStopBits_0_5:
            stop = 1;
            break;
        case KeloHalSerialConfigStopBits_1:
            stop = 0;
            break;
        case KeloHalSerialConfigStopBits_1_5:
            stop = 3;
            break;
        case KeloHalSerialConfigStopBits_2:
            stop = 2;
            break;
        default:
            kelo_crash("Serial: Invalid stop bits");
    }
    // Word length, parity and stop bits are locked while the port runs. The earlier state is
    // remembered so that a call on a stopped port, as in init, does not start it.
    bool enabled = kelo_hal_serial_is_enabled(handle);
    if (enabled)
        kelo_hal_serial_suspend(handle);
    // Parity errors have their own interrupt enable, separate from EIE, so it follows the parity
    // setting here.
    atomic_modify(reg(serial, USART_CR1), USART_CR1_PEIE,
                  parity != KeloHalSerialConfigParityNone ? USART_CR1_PEIE : 0u);
    atomic_modify(reg(serial, USART_CR1),
                  USART_CR1_M1 | USART_CR1_M0 | USART_CR1_PCE | USART_CR1_PS, cr1);
    mmio_modify32(reg(serial, USART_CR2), USART_CR2_STOP_Msk, stop << USART_CR2_STOP_Pos);
    if (enabled)
        kelo_hal_serial_resume(handle);
}

// Both limits are included and are the same for every port.
bool kelo_hal_serial_is_baud_rate_supported(KeloHalSerialHandle* handle, uint32_t baud_rate) {
    (void)handle;
    return baud_rate >= 10u && baud_rate <= 20000000u;
}

// Picks the smallest prescaler that fits the divisor into the 16-bit BRR, then rounds to the
// nearest divisor. With a 160 MHz clock, 115200 baud needs no prescaler and gives BRR 1389. At 300
// baud the divisor is 533333, d is 8, the prescaler becomes 10 and BRR 53333.
void kelo_hal_serial_set_baud_rate(KeloHalSerialHandle* handle, uint32_t baud_rate) {
    kelo_check(handle != nullptr, "Serial: handle is NULL");
    kelo_check(kelo_hal_serial_is_baud_rate_supported(handle, baud_rate));
    KeloHalSerial* serial = serial_of(handle);
    // Init selects the system clock for the port, so the core frequency serves as its input clock.
    // A later change of that clock changes the line rate until this is called again.
    uint32_t clock = kelo_hal_clock_get_core_freq();
    uint32_t divisor = clock / baud_rate;
    // Above 10 Mbaud each bit is sampled 8 times instead of 16, which allows smaller divisors.
    bool over8 = baud_rate > 10000000u;
    // Counts how many times the divisor overflows 16 bits. With 8 samples the divisor is doubled
    // below, so it overflows at half the value.
    uint32_t d = over8 ? divisor >> 15 : divisor >> 16;
    uint32_t index;
    if (d == 0)
        index = 0;
    else if (d <= 1)
        index = 1;
    else if (d <= 3)
        index = 2;
    else if (d <= 5)
        index = 3;
    else if (d <= 7)
        index = 4;
    else if (d <= 9)
        index = 5;
    else if (d <= 11)
        index = 6;
    else if (d <= 15)
        index = 7;
    else if (d <= 31)
        index = 8;
    else if (d <= 63)
        index = 9;
    else if (d <= 127)
        index = 10;
    else
        index = 11;
    uint32_t prescaled = clock / kPrescalers[index];
    // BRR, PRESC and OVER8 only take writes with the port disabled; what is
    // still in the transmit FIFO leaves at the old rate first.
    bool enabled = kelo_hal_serial_is_enabled(handle);
    if (enabled) {
        while (!(mmio_read32(reg(serial, USART_ISR)) & USART_ISR_TC)) {
        }
        kelo_hal_serial_suspend(handle);
    }
    atomic_modify(reg(serial, USART_CR1), USART_CR1_OVER8, over8 ? USART_CR1_OVER8 : 0u);
    mmio_write32(reg(serial, USART_PRESC), index);
    uint32_t brr;
    if (over8) {
        // In this mode the lowest four bits are stored shifted right by one. At 160 MHz and 16
        // Mbaud, usartdiv is 20, or 0x14, and is stored as 0x12.
        uint32_t usartdiv = (2u * prescaled + baud_rate / 2u) / baud_rate;
        brr = (usartdiv & 0xFFF0u) | ((usartdiv & 0xFu) >> 1);
    } else {
        brr = (prescaled + baud_rate / 2u) / baud_rate;
    }
    mmio_write32(reg(serial, USART_BRR), brr & 0xFFFFu);
    if (enabled)
        kelo_hal_serial_resume(handle);
}

// Recomputes the rate from the registers, so it returns the rate really in use: 115200 requested
// at 160 MHz reads back as 115191. A divisor of zero returns 0 instead of dividing by it.
uint32_t kelo_hal_serial_get_baud_rate(KeloHalSerialHandle* handle) {
    KeloHalSerial* serial = serial_of(handle);
    uint32_t presc = mmio_read32(reg(serial, USART_PRESC)) & 0xFu;
    // Register codes above 11 also mean 256, so they are limited to the last table entry.
    uint32_t clock = kelo_hal_clock_get_core_freq() / kPrescalers[presc > 11u ? 11u : presc];
    uint32_t brr = mmio_read32(reg(serial, USART_BRR)) & 0xFFFFu;
    if (mmio_read32(reg(serial, USART_CR1)) & USART_CR1_OVER8) {
        // Undoes the shift made when the rate was set: 0x12 becomes 0x14 again.
        uint32_t usartdiv = (brr & 0xFFF0u) | ((brr & 0x7u) << 1);
        return usartdiv ? (2u * clock + usartdiv / 2u) / usartdiv : 0;
    }
    return brr ? (clock + brr / 2u) / brr : 0;
}

bool kelo_hal_serial_set_auto_baud_rate(KeloHalSerialHandle* handle,
                                        KeloHalSerialAutoBaudRateMode mode, uint32_t timeout) {
    KeloHalSerial* serial = serial_of(handle);
    KeloHalCortexTimer timer = kelo_hal_cortex_timer_get(timeout * 1000u);
    mmio_modify32(
        reg(serial, USART_CR2), USART_CR2_ABRMODE_Msk | USART_CR2_ABREN,
        (((uint32_t)mode << USART_CR2_ABRMODE_Pos) & USART_CR2_ABRMODE_Msk) | USART_CR2_ABREN);
    // With ABREN already set from an earlier call, ABRF still holds that
    // result: the request starts a fresh measurement.
    mmio_write32(reg(serial, USART_RQR), USART_RQR_ABRRQ);
    while (!(mmio_read32(reg(serial, USART_ISR)) & USART_ISR_ABRF) &&
           !kelo_hal_cortex_timer_is_expired(timer)) {
        // Gives the processor to other threads between polls, so this must be called from a
        // thread.
        kelo_thread_yield();
    }
    return !(mmio_read32(reg(serial, USART_ISR)) & USART_ISR_ABRE);
}

void kelo_hal_serial_set_hw_flow_control(KeloHalSerialHandle* handle,
                                         KeloHalSerialHwFlowControl flow_control) {
    KeloHalSerial* serial = serial_of(handle);
    kelo_check((uint32_t)flow_control <= KeloHalSerialHwFlowControlRtsCts, KELO_CRASH_CODE_NONE);
    const KeloHalSerialResources& res = kResources[handle->id];
    const GpioPin* rts = res.gpio[KeloHalSerialPinRts];
    const GpioPin* cts = res.gpio[KeloHalSerialPinCts];
    // A port without both signals keeps its settings, whichever mode was asked for. In the table
    // only USART1 has them.
    if (!rts || !cts)
        return;
    bool use_rts = flow_control == KeloHalSerialHwFlowControlRts ||
                   flow_control == KeloHalSerialHwFlowControlRtsCts;
    bool use_cts = flow_control == KeloHalSerialHwFlowControlCts ||
                   flow_control == KeloHalSerialHwFlowControlRtsCts;
    bool enabled = kelo_hal_serial_is_enabled(handle);
    if (enabled)
        kelo_hal_serial_suspend(handle);
    if (use_rts) {
        kelo_hal_gpio_init_ex(rts, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedLow,
                              res.alt_fn);
    } else {
        kelo_hal_gpio_init_simple(rts, GpioModeAnalog);
    }
    if (use_cts) {
        // The signal is active low, so with the pull-up an unconnected CTS reads as not ready and
        // holds the transmitter back.
        kelo_hal_gpio_init_ex(cts, GpioModeAltFunctionPushPull, GpioPullUp, GpioSpeedLow,
                              res.alt_fn);
    } else {
        kelo_hal_gpio_init_simple(cts, GpioModeAnalog);
    }
    atomic_modify(reg(serial, USART_CR3), USART_CR3_RTSE | USART_CR3_CTSE,
                  (use_rts ? USART_CR3_RTSE : 0u) | (use_cts ? USART_CR3_CTSE : 0u));
    if (enabled)
        kelo_hal_serial_resume(handle);
}

// The three fields change together under the critical section, so an interrupt cannot pair a new
// callback with an old context. Null switches a callback off, as the handlers test for it.
void kelo_hal_serial_set_callback(KeloHalSerialHandle* handle, KeloHalSerialTxCallback tx_callback,
                                  KeloHalSerialRxCallback rx_callback, void* context) {
    KeloHalSerial* serial = serial_of(handle);
    KELO_CRITICAL_ENTER();
    serial->tx_callback = tx_callback;
    serial->rx_callback = rx_callback;
    serial->callback_context = context;
    KELO_CRITICAL_EXIT();
}

// Polls until all bytes are in the transmit FIFO or the time is up, and returns how many were
// accepted. A short count means a timeout. The last bytes may still be on their way out when this
// returns.
size_t kelo_hal_serial_tx(KeloHalSerialHandle* handle, const uint8_t* buffer, size_t buffer_size,
                          uint32_t timeout) {
    kelo_check(handle != nullptr, "Serial: handle is NULL");
    kelo_check(buffer != nullptr && buffer_size > 0);
    KeloHalSerial* serial = serial_of(handle);
    bool forever = timeout == KeloWaitForever;
    // With no time limit the multiplication is skipped and the timer is never consulted.
    KeloHalCortexTimer timer = kelo_hal_cortex_timer_get(forever ? 0 : timeout * 1000u);
    size_t written = 0;
    while (written < buffer_size) {
        while (!(mmio_read32(reg(serial, USART_ISR)) & USART_ISR_TXFNF)) {
            if (!forever && kelo_hal_cortex_timer_is_expired(timer))
                return written;
        }
        // Checked for each byte as well, so the deadline also ends a long transfer in which the
        // FIFO always has room.
        if (!forever && kelo_hal_cortex_timer_is_expired(timer))
            return written;
        mmio_write32(reg(serial, USART_TDR), buffer[written]);
        written++;
    }
    return written;
}

bool kelo_hal_serial_rx_available(KeloHalSerialHandle* handle) {
    return mmio_read32(reg(serial_of(handle), USART_ISR)) & USART_ISR_RXFNE;
}

// Takes one entry from the FIFO without checking that there is one, so test
// kelo_hal_serial_rx_available first. The ninth bit of a 9-bit word is dropped.
uint8_t kelo_hal_serial_rx(KeloHalSerialHandle* handle) {
    return (uint8_t)(mmio_read32(reg(serial_of(handle), USART_RDR)) & 0xFFu);
}

void kelo_hal_serial_async_rx_start(KeloHalSerialHandle* handle, bool report_errors) {
    KeloHalSerial* serial = serial_of(handle);
    // The handler is in place before the sources are enabled, as an enabled line without a
    // callback is fatal. So is a second registration, which means a stop must come before another
    // start.
    kelo_hal_interrupt_set_isr(kResources[handle->id].irq, irq_callback, handle);
    KELO_CRITICAL_ENTER();
    mmio_set_bits32(reg(serial, USART_CR1), USART_CR1_RXFNEIE);
    // Adds interrupts for frame, noise and overrun errors; parity errors follow the setting made
    // in kelo_hal_serial_set_config.
    if (report_errors)
        mmio_set_bits32(reg(serial, USART_CR3), USART_CR3_EIE);
    KELO_CRITICAL_EXIT();
}

// Reverses the start: the sources are switched off before the handler is removed, so no new
// receive interrupt finds the line without a callback.
void kelo_hal_serial_async_rx_stop(KeloHalSerialHandle* handle) {
    KeloHalSerial* serial = serial_of(handle);
    KELO_CRITICAL_ENTER();
    mmio_clear_bits32(reg(serial, USART_CR1), USART_CR1_RXFNEIE);
    mmio_clear_bits32(reg(serial, USART_CR3), USART_CR3_EIE);
    KELO_CRITICAL_EXIT();
    kelo_hal_interrupt_set_isr(kResources[handle->id].irq, nullptr, nullptr);
}

// Drops what is waiting in the chosen FIFOs and returns once they are empty. The direction is
// tested bit by bit, so TxRx clears both. Queued bytes that have not been sent are lost.
void kelo_hal_serial_clear(KeloHalSerialHandle* handle, KeloHalSerialDirection dir) {
    KeloHalSerial* serial = serial_of(handle);
    if (dir & KeloHalSerialDirectionTx) {
        mmio_write32(reg(serial, USART_RQR), USART_RQR_TXFRQ);
        while (!(mmio_read32(reg(serial, USART_ISR)) & USART_ISR_TXFE)) {
        }
    }
    if (dir & KeloHalSerialDirectionRx) {
        mmio_write32(reg(serial, USART_RQR), USART_RQR_RXFRQ);
        while (mmio_read32(reg(serial, USART_ISR)) & USART_ISR_RXFNE) {
        }
    }
}

}  // extern "C"
