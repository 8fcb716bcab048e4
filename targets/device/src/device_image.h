/* The image's start-up: the reset entry, the vector table and `main`. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*kelo_vector_t)(void);

/* 16 core exceptions and the chip's 132 interrupt lines. */
#define KELO_VECTOR_COUNT (16 + 132)

/* The heap region of the device image: from the end of the static data to
 * 1 KiB below the top of RAM. */
#define KELO_HEAP_SIZE 2129448u

extern const kelo_vector_t kelo_vector_table[KELO_VECTOR_COUNT];

/* The reset entry. On the device: stack, SystemInit, data and zero-initialised
 * sections, static constructors, `main`. On the host the simulated CPU runs
 * it as the reset context: it hands the vector table and the heap region to
 * the simulated board, then does the same without the memory set-up. */
void Reset_Handler(void);

/* The reset handler's first call, also on the host: full access to the FPU
 * (CP10, CP11), the clock controller in its reset state (MSIS on and the
 * system clock, other oscillators and PLLs off, configuration cleared, clock
 * interrupts off), VTOR on `kelo_vector_table`. Needs no RAM initialisation
 * and cannot fail. */
void SystemInit(void);

/* Every vector that nothing else defines. */
void Default_Handler(void);

/* Initialises the runtime and the early hardware, creates "Init", starts the
 * scheduler; never returns. Built as `device_main` on the host, where `main`
 * belongs to the simulator. */
#if defined(__arm__)
int main(void);
#else
int device_main(void);
#endif

#ifdef __cplusplus
}
#endif
