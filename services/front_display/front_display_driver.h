// LED driver layer of the front matrix: turns a 72 x 16 RGB frame into the
// driver chips' bit stream (gamma, transmission order, latch commands) and
// sends it over OCTOSPI1 (two data lines: SDI on IO0, LE on IO1) by GPDMA1,
// starting at the scan layer's frame-sync point.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FRONT_DISPLAY_WIDTH 72u
#define FRONT_DISPLAY_HEIGHT 16u
#define FRONT_DISPLAY_PIXELS (FRONT_DISPLAY_WIDTH * FRONT_DISPLAY_HEIGHT)
#define FRONT_DISPLAY_FRAME_SIZE (FRONT_DISPLAY_PIXELS * 3u)
// Four bytes a word, three words a pixel.
#define FRONT_DISPLAY_SPI_BUF_SIZE (FRONT_DISPLAY_PIXELS * 12u)
#define FRONT_DISPLAY_GAMMA 0.35f

// The number of data-clock cycles LE stays high at the end of a word.
typedef enum {
    LedDriverCmdNone = 0,
    LedDriverCmdDataLatch = 1,
    LedDriverCmdWriteCfg5Dbg = 2,
    LedDriverCmdVsync = 3,
    LedDriverCmdWriteCfg1 = 4,
    LedDriverCmdReadCfg1 = 5,
    LedDriverCmdWriteCfg2 = 6,
    LedDriverCmdReadCfg2 = 7,
    LedDriverCmdWriteCfg3 = 8,
    LedDriverCmdReadCfg3 = 9,
    LedDriverCmdWriteCfg4 = 10,
    LedDriverCmdReadCfg4 = 11,
    LedDriverCmdEnOp = 12,
    LedDriverCmdDisOp = 13,
    LedDriverCmdPreactive = 14,
    LedDriverCmdMbist = 15,
} LedDriverCommand;

typedef void (*FrontDisplayCallback)(void* context);

// gamma_lut[i] = out_max * (i / 255)^(1 / gamma_val) in single precision,
// out_max = min(brightness, 100) * 65535 / 100.
void front_display_gamma_lut_generate(uint16_t* gamma_lut, float gamma_val, uint8_t brightness);
// Pixel index (y * 72 + x) carried by each of the 1152 transmission slots.
void front_display_index_lut_generate(uint16_t* index_lut);
// One 16-bit word as 4 bytes (MSB first), LE high in its last `cmd` cycles.
void led_driver_encode_cmd_16(uint8_t* tx_buf, LedDriverCommand cmd, uint16_t data);
// Each gamma table entry as its 4-byte word (LE low), so that encoding costs
// one lookup per colour byte.
void front_display_gamma_words_generate(uint8_t (*gamma_words)[4], const uint16_t* gamma_lut);
// A frame (3456 bytes) as 13824 bytes: three words a slot, a data latch after
// every third pixel.
void led_driver_encode_buffer(uint8_t* tx_buf, const uint8_t* frame, const uint16_t* index_lut,
                              const uint8_t (*gamma_words)[4]);
// The all-dark frame.
void led_driver_encode_empty_buffer(uint8_t* tx_buf);
// The 40 bytes of a register write: a pre-active word, then the red, green and
// blue values (data[0..2]) three times over, the command's LE cycles at the end.
void led_driver_encode_reg(uint8_t* tx_buf, LedDriverCommand cmd, const uint16_t data[3]);

// Clears the driver, builds its tables, sets up OCTOSPI1 and a GPDMA1 channel
// (fatal when none is free) and writes the chips' configuration.
void front_display_driver_init(uint8_t initial_brightness);
// Frees the channel, resets and clock-gates OCTOSPI1, pins back to inputs.
void front_display_driver_deinit(void);
// Warm-up: empty frames until ten have been sent (the output is switched on
// at the eleventh completion); returns with one more in flight.
void front_display_driver_start(void);
// Encodes `frame_buf` (3456 bytes) and arms its transfer for the next frame
// sync; completion is reported through the update callback.
void front_display_driver_send_frame(const uint8_t* frame_buf);
// Rebuilds the gamma table; takes effect with the next frame.
void front_display_driver_set_brightness(uint8_t brightness);
void front_display_driver_set_update_callback(FrontDisplayCallback callback, void* context);
// Writes a register of all chips (three values: red, green, blue chips) and
// waits for the transfer; a transfer that does not end is fatal.
void led_driver_write_reg(LedDriverCommand cmd, const uint16_t data[3]);

// Called by the scan layer at the frame-sync point (interrupt context): the
// VSYNC of the warm-up frames, then the armed transfer starts.
void front_display_driver_vsync_trig(void);
void front_display_driver_transfer_start(void);

// Completed frame transfers since the start (stops counting at 11).
uint32_t front_display_driver_refresh_count(void);

#ifdef __cplusplus
}
#endif
