/*
 * Reports the firmware's version and hardware target and compares that target with the board's id.
 */
#include "kelo_hal_version.h"

#include <mmio/mmio.h>

#include "kelo/version.h"

extern "C" {

const struct Version* kelo_hal_version_get_firmware_version(void) {
    return version_get();
}

uint8_t kelo_hal_version_get_hw_target(void) {
    return version_get_target(version_get());
}

uint8_t kelo_hal_version_get_board_target(void) {
    // Only the low byte of the id word counts; the upper bits are dropped before the comparison.
    return (uint8_t)(mmio_read32(KELO_HAL_BOARD_ID_ADDRESS) & 0xFFu);
}

bool kelo_hal_version_do_i_belong_here(void) {
    return kelo_hal_version_get_hw_target() == kelo_hal_version_get_board_target();
}

}  // extern "C"
