// Hardware layer of the board: start-up sequence.
//
// `kelo_hal_init_early` runs from `main` before the kernel starts, on the 4 MHz
// MSI clock; `kelo_hal_init` runs from the "Init" thread and brings the core to
// 160 MHz and every block to its working state. Each step's failure is fatal.
#pragma once

#include "kelo_hal_bus.h"
#include "kelo_hal_clock.h"
#include "kelo_hal_cortex.h"
#include "kelo_hal_debug.h"
#include "kelo_hal_dma.h"
#include "kelo_hal_flash.h"
#include "kelo_hal_gpio.h"
#include "kelo_hal_i2c.h"
#include "kelo_hal_interrupt.h"
#include "kelo_hal_memory.h"
#include "kelo_hal_mpu.h"
#include "kelo_hal_nvm.h"
#include "kelo_hal_os.h"
#include "kelo_hal_power.h"
#include "kelo_hal_random.h"
#include "kelo_hal_resources.h"
#include "kelo_hal_rtc.h"
#include "kelo_hal_sai.h"
#include "kelo_hal_serial.h"
#include "kelo_hal_serial_control.h"
#include "kelo_hal_spi.h"
#include "kelo_hal_usb.h"
#include "kelo_hal_version.h"

#ifdef __cplusplus
extern "C" {
#endif

// Reset-time set-up: cortex, clock (MSI), bus, DMA, resources, OS hooks, SPI and
// I2C bus objects, RTC clock, retained state. Before the scheduler only.
void kelo_hal_init_early(void);

// Undoes the early set-up (RTC, I2C, resources, DMA, bus, clock) before a jump
// to the chip's boot-loader.
void kelo_hal_deinit_early(void);

// Main set-up from the "Init" thread: MPU, 160 MHz clock, retained state, card
// controller, RNG, serial control, RTC, interrupts, flash option bytes, SPI, I2C,
// USB, audio. Needs the kernel running.
void kelo_hal_init(void);

#ifdef __cplusplus
}
#endif
