// The runtime's view of this board (reset-time memory, cycle counter, crash
// output), for the image's start-up to hand to `kelo_board_set`.
#pragma once

#include "kelo/board.h"

#ifdef __cplusplus
extern "C" {
#endif

// Heap region 0, no pool, heap tracking off, the cycle-counter delay, the
// interrupt names of the vector table, the debug interface kept on at a halt.
extern const KeloBoardPort kelo_hal_board_port;

#ifdef __cplusplus
}
#endif
