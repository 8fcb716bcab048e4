#pragma once

#include "kelo/board.h"

// The board, or null before `kelo_board_set`: for the crash report, which must
// not check (a failed check would report again).
const KeloBoardPort* kelo_board_if_set();
