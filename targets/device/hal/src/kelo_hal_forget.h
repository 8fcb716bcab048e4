// Host builds only: returns a block's RAM state to what the C runtime gives it
// at reset, so that one test process can boot the layer many times.
#pragma once

#if !defined(__arm__)
#ifdef __cplusplus
extern "C" {
#endif

void kelo_hal_clock_forget(void);
void kelo_hal_dma_forget(void);
void kelo_hal_gpio_forget(void);
void kelo_hal_i2c_forget(void);
void kelo_hal_interrupt_forget(void);
void kelo_hal_power_forget(void);
void kelo_hal_random_forget(void);
void kelo_hal_sai_forget(void);
void kelo_hal_serial_forget(void);
void kelo_hal_serial_control_forget(void);
void kelo_hal_spi_forget(void);

// All of the above.
void kelo_hal_forget(void);

#ifdef __cplusplus
}
#endif
#endif
