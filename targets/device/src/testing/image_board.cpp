/*
 * Gives tests the image's vector table, FPU access and one static, 8-byte aligned heap area, the
 * same buffer on every call.
 */
#include "image_board.h"

#include "mmio/mmio.h"
#include "sim/vectors.h"

namespace image_board {

void install_vectors() {
    sim_set_vector_table(kelo_vector_table, KELO_VECTOR_COUNT);
}

void open_fpu() {
    constexpr uintptr_t kCpacr = 0xE000ED88;
    mmio_write32(kCpacr, 0xFu << 20);  // CP10 and CP11: full access
}

uint8_t* heap_area() {
    alignas(8) static uint8_t area[kHeapSize];
    return area;
}

}  // namespace image_board
