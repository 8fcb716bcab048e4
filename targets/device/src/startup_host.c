/* Host reset entry: what the device's reset handler and linker provide, the
 * simulated board gets here. */
#include <stdint.h>

#include "device_image.h"
#include "kelo_hal_memory.h"
#include "sim/vectors.h"

static uint8_t heap_area[KELO_HEAP_SIZE] __attribute__((aligned(8)));

void Reset_Handler(void) {
    SystemInit();
    sim_set_vector_table(kelo_vector_table, KELO_VECTOR_COUNT);
    kelo_hal_memory_set_heap_region(heap_area, KELO_HEAP_SIZE);
    device_main();
    for (;;) {
    }
}
