/*
 * Holds the board's pin assignments, configures, reads and writes pins, and passes EXTI interrupts
 * on to callbacks. The shorter init functions fill in defaults and end in the full one. An
 * interrupt takes two steps: init selects port and edges, then attaching a callback unmasks the
 * line. The sixteen lines are shared by all ports, so pins with the same number compete for one
 * line and one callback slot. Register updates that read and write back run in critical sections,
 * because other pins share those registers.
 */
#include "kelo_hal_gpio.h"

#include <mmio/mmio.h>

#include "kelo/base.h"
#include "kelo/check.h"
#include "stm32u5.h"

// Pairs the port's base address with a mask holding a single bit, the form that pin_number()
// demands.
#define PIN(port, n) \
    { GPIO_PORT_##port, GPIO_PIN(n) }

const GpioPin gpio_log_usart_tx = PIN(C, 3);
const GpioPin gpio_log_usart_rx = PIN(C, 2);
const GpioPin gpio_usart1_tx = PIN(B, 6);
const GpioPin gpio_usart1_rx = PIN(B, 7);
const GpioPin gpio_usart1_rts = PIN(B, 3);
const GpioPin gpio_usart1_cts = PIN(B, 4);
const GpioPin gpio_usart2_tx = PIN(A, 2);
const GpioPin gpio_usart2_rx = PIN(A, 3);
const GpioPin gpio_917_rst = PIN(A, 4);
const GpioPin gpio_917_swo = PIN(C, 7);
const GpioPin gpio_bq25798_irq = PIN(C, 0);
const GpioPin gpio_i2c_scl = PIN(B, 8);
const GpioPin gpio_i2c_sda = PIN(B, 9);
const GpioPin gpio_sd_card_d0 = PIN(C, 8);
const GpioPin gpio_sd_card_d1 = PIN(C, 9);
const GpioPin gpio_sd_card_d2 = PIN(C, 10);
const GpioPin gpio_sd_card_d3 = PIN(C, 11);
const GpioPin gpio_sd_card_ck = PIN(C, 12);
const GpioPin gpio_sd_card_cmd = PIN(D, 2);
const GpioPin gpio_usb_dm = PIN(A, 11);
const GpioPin gpio_usb_dp = PIN(A, 12);
const GpioPin gpio_ucpd_cc1 = PIN(A, 15);
const GpioPin gpio_ucpd_cc2 = PIN(B, 15);
const GpioPin gpio_back_display_spi_sclk = PIN(A, 5);
const GpioPin gpio_back_display_spi_sdin = PIN(A, 7);
const GpioPin gpio_back_display_cs = PIN(A, 6);
const GpioPin gpio_back_display_dc = PIN(C, 4);
const GpioPin gpio_back_display_fr = PIN(C, 5);
const GpioPin gpio_back_display_vcc_en = PIN(A, 0);
const GpioPin gpio_front_display_power_en = PIN(B, 12);
const GpioPin gpio_front_display_scan_sdi = PIN(C, 1);
const GpioPin gpio_front_display_scan_clk = PIN(B, 13);
const GpioPin gpio_front_display_scan_latch = PIN(A, 1);
const GpioPin gpio_front_display_gclk = PIN(B, 2);
const GpioPin gpio_front_display_sdi_ospi_d0 = PIN(B, 1);
const GpioPin gpio_front_display_le_ospi_d1 = PIN(B, 0);
const GpioPin gpio_front_display_dclk_ospi_clk = PIN(B, 10);
const GpioPin gpio_i2s_sd = PIN(A, 10);
const GpioPin gpio_i2s_sck = PIN(A, 8);
const GpioPin gpio_i2s_fs = PIN(A, 9);
// The same physical pin as gpio_917_swo, so whichever of the two is initialised last decides its
// mode.
const GpioPin gpio_audio_en = PIN(C, 7);

namespace {

struct PinInterrupt {
    GpioExtiCallback callback;
    void* context;
};

// Indexed by line, which equals the pin number on every port. A null callback marks a free slot.
PinInterrupt pin_interrupts[16];

uint32_t port_index(GpioPort port) {
    // The result is also the port code used in the EXTICR registers: port A is 0, port C is 2.
    return (uint32_t)((port - GPIO_PORT_A) / GPIO_PORT_STRIDE);
}

// Pin number of a one-hot mask; fatal for anything else.
uint32_t pin_number(const GpioPin* gpio) {
    kelo_check(gpio != nullptr, "Invalid argument");
    kelo_check(gpio->port >= GPIO_PORT_A && gpio->port <= GPIO_PORT_J &&
                   (gpio->port - GPIO_PORT_A) % GPIO_PORT_STRIDE == 0,
               "Invalid argument");
    // Clearing the lowest set bit must leave nothing: 0x0008 gives 0 and passes, 0x000C gives
    // 0x0008 and is refused. Zero is ruled out separately because __builtin_ctz(0) is undefined.
    kelo_check(gpio->pin != 0 && (gpio->pin & (gpio->pin - 1u)) == 0, "Invalid argument");
    return (uint32_t)__builtin_ctz(gpio->pin);
}

uintptr_t exticr(uint32_t line) {
    return EXTI_EXTICR1 + 4u * (line / 4u);
}

uint32_t exticr_shift(uint32_t line) {
    return 8u * (line % 4u);
}

void set_field2(uintptr_t reg, uint32_t pin, uint32_t value) {
    // Each pin has two bits, so pin 5 uses bits 10 and 11.
    mmio_modify32(reg, 0x3u << (2u * pin), value << (2u * pin));
}

// Clears the pending edges first: an edge that arrives while the callback
// runs stays pending and calls it again instead of being wiped out with the
// one being handled.
void handle_line(uint32_t line) {
    uint32_t bit = 1u << line;
    // Rising and falling edges have separate pending registers. If both are pending, the callback
    // runs twice, the rising edge first.
    if (mmio_read32(EXTI_RPR1) & bit) {
        // Cleared by writing a one, and done even without a callback, since a bit left pending
        // would raise the interrupt again at once.
        mmio_write32(EXTI_RPR1, bit);
        if (pin_interrupts[line].callback)
            pin_interrupts[line].callback(pin_interrupts[line].context);
    }
    if (mmio_read32(EXTI_FPR1) & bit) {
        mmio_write32(EXTI_FPR1, bit);
        if (pin_interrupts[line].callback)
            pin_interrupts[line].callback(pin_interrupts[line].context);
    }
}

}  // namespace

extern "C" {

// Applies speed and pull, silences the pin's own line, then sets the mode. Only the alternate
// function modes use alt_fn. An invalid pull, mode or function is fatal.
void kelo_hal_gpio_init_ex(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed,
                           GpioAltFn alt_fn) {
    uint32_t pin = pin_number(gpio);
    uintptr_t base = gpio->port;
    KELO_CRITICAL_ENTER();
    set_field2(base + GPIO_OSPEEDR, pin, (uint32_t)speed & 3u);
    kelo_check((uint32_t)pull <= 2u, "Incorrect GpioPull");
    set_field2(base + GPIO_PUPDR, pin, (uint32_t)pull);

    uint32_t line = pin;
    // The line is masked only if it is routed to this port; otherwise setting up PB3 would silence
    // an interrupt belonging to PC3. Initialising a pin again therefore masks its interrupt, even
    // with a callback attached, until it is enabled again.
    if (((mmio_read32(exticr(line)) >> exticr_shift(line)) & 0xFFu) == port_index(gpio->port)) {
        mmio_clear_bits32(EXTI_IMR1, 1u << line);
        mmio_clear_bits32(EXTI_EMR1, 1u << line);
    }

    switch (mode) {
        case GpioModeInput:
            set_field2(base + GPIO_MODER, pin, 0);
            break;
        case GpioModeOutputPushPull:
        case GpioModeOutputOpenDrain:
            // The driver type is set before the mode, so a pin that becomes an output starts with
            // the right one.
            mmio_modify32(base + GPIO_OTYPER, 1u << pin,
                          mode == GpioModeOutputOpenDrain ? 1u << pin : 0u);
            set_field2(base + GPIO_MODER, pin, 1);
            break;
        case GpioModeAltFunctionPushPull:
        case GpioModeAltFunctionOpenDrain: {
            kelo_check(alt_fn < GpioAltFnUnused);
            // AFRL covers pins 0 to 7 and AFRH pins 8 to 15, with four bits each: pin 10 uses bits
            // 8 to 11 of AFRH. The function is chosen before the mode switch so that the pin does
            // not briefly connect to the previous one.
            uintptr_t afr = base + (pin < 8u ? GPIO_AFRL : GPIO_AFRH);
            uint32_t shift = 4u * (pin % 8u);
            mmio_modify32(afr, 0xFu << shift, (uint32_t)alt_fn << shift);
            mmio_modify32(base + GPIO_OTYPER, 1u << pin,
                          mode == GpioModeAltFunctionOpenDrain ? 1u << pin : 0u);
            set_field2(base + GPIO_MODER, pin, 2);
            break;
        }
        case GpioModeAnalog:
            set_field2(base + GPIO_MODER, pin, 3);
            break;
        case GpioModeInterruptRise:
        case GpioModeInterruptFall:
        case GpioModeInterruptRiseFall:
        case GpioModeEventRise:
        case GpioModeEventFall:
        case GpioModeEventRiseFall: {
            set_field2(base + GPIO_MODER, pin, 0);
            // Takes the line over from whichever port had it before.
            mmio_modify32(exticr(line), 0xFFu << exticr_shift(line),
                          port_index(gpio->port) << exticr_shift(line));
            bool rise = mode == GpioModeInterruptRise || mode == GpioModeInterruptRiseFall ||
                        mode == GpioModeEventRise || mode == GpioModeEventRiseFall;
            bool fall = mode == GpioModeInterruptFall || mode == GpioModeInterruptRiseFall ||
                        mode == GpioModeEventFall || mode == GpioModeEventRiseFall;
            // An edge that is not wanted is switched off explicitly, so going from both edges to
            // rising drops the falling one.
            mmio_modify32(EXTI_RTSR1, 1u << line, rise ? 1u << line : 0u);
            mmio_modify32(EXTI_FTSR1, 1u << line, fall ? 1u << line : 0u);
            // The comparison needs the event modes to come after all other modes handled in this
            // case. Events are unmasked here, while interrupts stay masked until a callback is
            // attached.
            if (mode >= GpioModeEventRise) {
                mmio_set_bits32(EXTI_EMR1, 1u << line);
            }
            break;
        }
        default:
            kelo_crash("Incorrect GpioMode");
    }
    KELO_CRITICAL_EXIT();
}

void kelo_hal_gpio_init(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed) {
    // Alternate function modes need a function number, which only kelo_hal_gpio_init_ex() takes.
    kelo_check(mode != GpioModeAltFunctionPushPull && mode != GpioModeAltFunctionOpenDrain);
    kelo_hal_gpio_init_ex(gpio, mode, pull, speed, GpioAltFnUnused);
}

void kelo_hal_gpio_init_simple(const GpioPin* gpio, GpioMode mode) {
    kelo_hal_gpio_init(gpio, mode, GpioPullNo, GpioSpeedLow);
}

void kelo_hal_gpio_add_int_callback(const GpioPin* gpio, GpioExtiCallback cb, void* ctx) {
    kelo_check(gpio != nullptr && cb != nullptr);
    uint32_t line = pin_number(gpio);
    KELO_CRITICAL_ENTER();
    // A second callback on a line is fatal, even for a pin on another port, until the first is
    // removed.
    kelo_check(pin_interrupts[line].callback == nullptr);
    pin_interrupts[line].callback = cb;
    pin_interrupts[line].context = ctx;
    // Unmasked last, once callback and context are both in place.
    mmio_set_bits32(EXTI_IMR1, 1u << line);
    KELO_CRITICAL_EXIT();
}

void kelo_hal_gpio_remove_int_callback(const GpioPin* gpio) {
    uint32_t line = pin_number(gpio);
    KELO_CRITICAL_ENTER();
    mmio_clear_bits32(EXTI_IMR1, 1u << line);
    pin_interrupts[line].callback = nullptr;
    pin_interrupts[line].context = nullptr;
    KELO_CRITICAL_EXIT();
}

void kelo_hal_gpio_enable_int_callback(const GpioPin* gpio) {
    uint32_t line = pin_number(gpio);
    KELO_CRITICAL_ENTER();
    // Enabling and disabling change only the mask, so the callback and its context survive.
    mmio_set_bits32(EXTI_IMR1, 1u << line);
    KELO_CRITICAL_EXIT();
}

void kelo_hal_gpio_disable_int_callback(const GpioPin* gpio) {
    uint32_t line = pin_number(gpio);
    KELO_CRITICAL_ENTER();
    mmio_clear_bits32(EXTI_IMR1, 1u << line);
    KELO_CRITICAL_EXIT();
}

void kelo_hal_gpio_write(const GpioPin* gpio, bool state) {
    (void)pin_number(gpio);
    // The low half of BSRR sets pins and the high half resets them: driving pin 12 low writes
    // 0x10000000. Zero bits have no effect, so a single write leaves the other pins alone and
    // needs no critical section.
    mmio_write32(gpio->port + GPIO_BSRR, state ? gpio->pin : (uint32_t)gpio->pin << 16);
}

bool kelo_hal_gpio_read(const GpioPin* gpio) {
    (void)pin_number(gpio);
    // Conversion to bool makes any non-zero result true, such as 0x1000 for pin 12.
    return mmio_read32(gpio->port + GPIO_IDR) & gpio->pin;
}

// The names must match the entries of the interrupt vector table, and C linkage keeps them
// unmangled.
#define KELO_HAL_EXTI_HANDLER(n)      \
    void EXTI##n##_IRQHandler(void) { \
        handle_line(n);               \
    }

KELO_HAL_EXTI_HANDLER(0)
KELO_HAL_EXTI_HANDLER(1)
KELO_HAL_EXTI_HANDLER(2)
KELO_HAL_EXTI_HANDLER(3)
KELO_HAL_EXTI_HANDLER(4)
KELO_HAL_EXTI_HANDLER(5)
KELO_HAL_EXTI_HANDLER(6)
KELO_HAL_EXTI_HANDLER(7)
KELO_HAL_EXTI_HANDLER(8)
KELO_HAL_EXTI_HANDLER(9)
KELO_HAL_EXTI_HANDLER(10)
KELO_HAL_EXTI_HANDLER(11)
KELO_HAL_EXTI_HANDLER(12)
KELO_HAL_EXTI_HANDLER(13)
KELO_HAL_EXTI_HANDLER(14)
KELO_HAL_EXTI_HANDLER(15)

}  // extern "C"
