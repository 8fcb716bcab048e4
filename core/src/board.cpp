/*
 * Keeps the one board pointer the firmware works through; kelo_board_set must come first, because
 * kelo_board is fatal while it is null.
 */
#include "kelo/board.h"

#include "board_internal.h"
#include "kelo/check.h"

namespace {

const KeloBoardPort* board_port;

}  // namespace

extern "C" void kelo_board_set(const KeloBoardPort* port) {
    kelo_check(port);
    board_port = port;
}

extern "C" const KeloBoardPort* kelo_board(void) {
    kelo_check(board_port);
    return board_port;
}

const KeloBoardPort* kelo_board_if_set() {
    return board_port;
}
