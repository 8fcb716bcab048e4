/* Host reset entry: what the device's reset handler and linker provide, the
 * simulated board gets here. */
#include <stdint.h>

#include "device_image.h"
#include "kelo_hal_memory.h"
#include "sim/vectors.h"

static uint8_t heap_area[KELO_HEAP_SIZE] __attribute__((aligned(8)));

/* The clock and vector set-up of the reset handler, from the hardware layer;
 * without it the simulated chip starts from its own reset state. */
void SystemInit(void) __attribute__((weak));

void Reset_Handler(void) {
    sim_set_vector_table(kelo_vector_table, KELO_VECTOR_COUNT);
    kelo_hal_memory_set_heap_region(heap_area, KELO_HEAP_SIZE);
    if(SystemInit) {
        SystemInit();
    }
    device_main();
    for(;;) {
    }
}
