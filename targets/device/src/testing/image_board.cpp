#include "image_board.h"

#include "sim/vectors.h"

namespace image_board {

void install_vectors() {
    sim_set_vector_table(kelo_vector_table, KELO_VECTOR_COUNT);
}

uint8_t* heap_area() {
    alignas(8) static uint8_t area[kHeapSize];
    return area;
}

}  // namespace image_board
