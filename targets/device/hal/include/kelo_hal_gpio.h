// Pin configuration and pin-change interrupts (GPIO and EXTI).
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A GPIO port: its register block's base address (GPIOA .. GPIOJ).
typedef uintptr_t GpioPort;

#define GPIO_PORT_A ((GpioPort)0x42020000u)
#define GPIO_PORT_B ((GpioPort)0x42020400u)
#define GPIO_PORT_C ((GpioPort)0x42020800u)
#define GPIO_PORT_D ((GpioPort)0x42020C00u)
#define GPIO_PORT_E ((GpioPort)0x42021000u)
#define GPIO_PORT_F ((GpioPort)0x42021400u)
#define GPIO_PORT_G ((GpioPort)0x42021800u)
#define GPIO_PORT_H ((GpioPort)0x42021C00u)
#define GPIO_PORT_I ((GpioPort)0x42022000u)
#define GPIO_PORT_J ((GpioPort)0x42022400u)
#define GPIO_PORT_STRIDE 0x400u

#define GPIO_PIN(n) ((uint16_t)(1u << (n)))

typedef struct {
    GpioPort port;
    uint16_t pin;  // one-hot mask
} GpioPin;

typedef enum {
    GpioModeInput = 0,
    GpioModeOutputPushPull = 1,
    GpioModeOutputOpenDrain = 2,
    GpioModeAltFunctionPushPull = 3,
    GpioModeAltFunctionOpenDrain = 4,
    GpioModeAnalog = 5,
    GpioModeInterruptRise = 6,
    GpioModeInterruptFall = 7,
    GpioModeInterruptRiseFall = 8,
    GpioModeEventRise = 9,
    GpioModeEventFall = 10,
    GpioModeEventRiseFall = 11,
} GpioMode;

typedef enum {
    GpioPullNo = 0,
    GpioPullUp = 1,
    GpioPullDown = 2,
} GpioPull;

typedef enum {
    GpioSpeedLow = 0,
    GpioSpeedMedium = 1,
    GpioSpeedHigh = 2,
    GpioSpeedVeryHigh = 3,
} GpioSpeed;

// Alternate-function number 0-15; GpioAltFnUnused for modes without one.
typedef uint8_t GpioAltFn;
#define GpioAltFnUnused ((GpioAltFn)16)

typedef void (*GpioExtiCallback)(void* context);

// Board pins.
extern const GpioPin gpio_log_usart_tx;
extern const GpioPin gpio_log_usart_rx;
extern const GpioPin gpio_usart1_tx;
extern const GpioPin gpio_usart1_rx;
extern const GpioPin gpio_usart1_rts;
extern const GpioPin gpio_usart1_cts;
extern const GpioPin gpio_usart2_tx;
extern const GpioPin gpio_usart2_rx;
extern const GpioPin gpio_917_rst;
extern const GpioPin gpio_917_swo;
extern const GpioPin gpio_bq25798_irq;
extern const GpioPin gpio_i2c_scl;
extern const GpioPin gpio_i2c_sda;
extern const GpioPin gpio_sd_card_d0;
extern const GpioPin gpio_sd_card_d1;
extern const GpioPin gpio_sd_card_d2;
extern const GpioPin gpio_sd_card_d3;
extern const GpioPin gpio_sd_card_ck;
extern const GpioPin gpio_sd_card_cmd;
extern const GpioPin gpio_usb_dm;
extern const GpioPin gpio_usb_dp;
extern const GpioPin gpio_ucpd_cc1;
extern const GpioPin gpio_ucpd_cc2;
extern const GpioPin gpio_back_display_spi_sclk;
extern const GpioPin gpio_back_display_spi_sdin;
extern const GpioPin gpio_back_display_cs;
extern const GpioPin gpio_back_display_dc;
extern const GpioPin gpio_back_display_fr;
extern const GpioPin gpio_back_display_vcc_en;
extern const GpioPin gpio_front_display_power_en;
extern const GpioPin gpio_front_display_scan_sdi;
extern const GpioPin gpio_front_display_scan_clk;
extern const GpioPin gpio_front_display_scan_latch;
extern const GpioPin gpio_front_display_gclk;
extern const GpioPin gpio_front_display_sdi_ospi_d0;
extern const GpioPin gpio_front_display_le_ospi_d1;
extern const GpioPin gpio_front_display_dclk_ospi_clk;
extern const GpioPin gpio_i2s_sd;
extern const GpioPin gpio_i2s_sck;
extern const GpioPin gpio_i2s_fs;
extern const GpioPin gpio_audio_en;

// Configures `gpio` (critical section). Fatal "Invalid argument" for a port
// outside A-J or a pin mask that is not one bit; "Incorrect GpioPull" above 2;
// "Incorrect GpioMode" above 11. Interrupt and event modes route the pin's EXTI
// line to its port and set the triggers without unmasking the interrupt.
void kelo_hal_gpio_init_ex(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed,
                           GpioAltFn alt_fn);

// As above without an alternate function; modes 3 and 4 are fatal here.
void kelo_hal_gpio_init(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed);

// No pull, low speed.
void kelo_hal_gpio_init_simple(const GpioPin* gpio, GpioMode mode);

// Stores the callback of the pin's EXTI line (one per pin number, shared by all
// ports) and unmasks the line. NULL pin or callback, or a line already taken:
// fatal. The callback runs in interrupt context once per detected edge.
void kelo_hal_gpio_add_int_callback(const GpioPin* gpio, GpioExtiCallback cb, void* ctx);

// Removes the callback of the pin's line and masks it.
void kelo_hal_gpio_remove_int_callback(const GpioPin* gpio);

void kelo_hal_gpio_enable_int_callback(const GpioPin* gpio);
void kelo_hal_gpio_disable_int_callback(const GpioPin* gpio);

// Output level (BSRR) and input level (IDR).
void kelo_hal_gpio_write(const GpioPin* gpio, bool state);
bool kelo_hal_gpio_read(const GpioPin* gpio);

// EXTI line handlers.
void EXTI0_IRQHandler(void);
void EXTI1_IRQHandler(void);
void EXTI2_IRQHandler(void);
void EXTI3_IRQHandler(void);
void EXTI4_IRQHandler(void);
void EXTI5_IRQHandler(void);
void EXTI6_IRQHandler(void);
void EXTI7_IRQHandler(void);
void EXTI8_IRQHandler(void);
void EXTI9_IRQHandler(void);
void EXTI10_IRQHandler(void);
void EXTI11_IRQHandler(void);
void EXTI12_IRQHandler(void);
void EXTI13_IRQHandler(void);
void EXTI14_IRQHandler(void);
void EXTI15_IRQHandler(void);

#ifdef __cplusplus
}
#endif
