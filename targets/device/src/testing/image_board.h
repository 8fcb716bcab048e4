// The image's own board set-up for tests that run parts of it on the
// simulated CPU: its vector table and its heap figure, so that a test board
// cannot drift from what the image installs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "device_image.h"

namespace image_board {

constexpr size_t kHeapSize = KELO_HEAP_SIZE;

// Hands the image's vector table to the simulated CPU. A vector whose module
// is not linked into the test ends in Default_Handler, as on the device; a
// test may define a handler of the table's name to take a line.
void install_vectors();

// Opens the FPU as SystemInit does, for boards without the clock
// controller's model (from the reset context: SystemInit itself for the
// others).
void open_fpu();

// A heap area of the image's size, shared by every run in the process.
uint8_t* heap_area();

// install_vectors, the heap area as the hardware layer's heap region, and the
// hardware layer as the runtime's board: what the image's reset entry and
// `main` do before `kelo_init`, but SystemInit, which the board's reset
// context calls.
void install_with_hardware_layer();

}  // namespace image_board
