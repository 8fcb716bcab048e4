// The image's version record and the board it belongs to.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The core's version record (`version_get()`); its type is `struct Version`.
struct Version;

// Address of the board identification word: the first OTP word, whose low byte
// holds the board's hardware target number (written at production).
#define KELO_HAL_BOARD_ID_ADDRESS 0x0BFA0000u

// The version record of this build, or NULL when the build has none.
const struct Version* kelo_hal_version_get_firmware_version(void);

// The record's hardware target number (the build's; see `version_get_target`).
uint8_t kelo_hal_version_get_hw_target(void);

// The board's own hardware target number, from the identification word.
uint8_t kelo_hal_version_get_board_target(void);

// True when the record's hardware target equals the board's: this image was
// built for this board.
bool kelo_hal_version_do_i_belong_here(void);

#ifdef __cplusplus
}
#endif
