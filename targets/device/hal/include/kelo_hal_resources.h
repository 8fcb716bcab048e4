// GPIO port clocks and the EXTI lines in the interrupt controller.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Clocks of GPIO ports A to J on, EXTI0 to EXTI15 enabled in the NVIC.
void kelo_hal_resources_init_early(void);
// Port clocks off.
void kelo_hal_resources_deinit_early(void);

#ifdef __cplusplus
}
#endif
