// Colours as the canvas takes them.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint8_t b;
    uint8_t g;
    uint8_t r;
    uint8_t a;
} Color;

// 0xRRGGBB to a Color with alpha 255. A value of 0x1000000 or more is a fatal
// check.
Color color_hex_to_rgb(uint32_t hex);

#ifdef __cplusplus
}
#endif
