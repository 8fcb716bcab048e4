#include "toolbox/color.h"

#include "kelo/check.h"

extern "C" Color color_hex_to_rgb(uint32_t hex) {
    kelo_check(hex < 0x1000000u);
    return Color{static_cast<uint8_t>(hex), static_cast<uint8_t>(hex >> 8),
                 static_cast<uint8_t>(hex >> 16), 255};
}
