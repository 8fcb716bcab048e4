/*
 * Registers the vectors, the heap region and the hardware port, ready for kelo_init to follow.
 */
#include "image_board.h"
#include "kelo_hal_board.h"
#include "kelo_hal_memory.h"

namespace image_board {

void install_with_hardware_layer() {
    install_vectors();
    kelo_hal_memory_set_heap_region(heap_area(), kHeapSize);
    kelo_board_set(&kelo_hal_board_port);
}

}  // namespace image_board
