// SSD1320 OLED controller of the back display: SPI1 (write only) through the
// back display's bus handle, with the data/command line on PC4, the panel
// supply enable on PA0 and the frame line on PC5.
//
// Every call blocks until its bytes have left the bus. Misuse (null buffers, a
// damaged initialisation table) is fatal; transfers have no failure result.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "kelo_hal_spi.h"

#ifdef __cplusplus
extern "C" {
#endif

// Panel memory of one frame: 160 x 80 pixels, 4 bits each, two per byte (low
// nibble the even pixel), rows top down.
#define SSD1320_FRAME_SIZE 6400u

// Initialisation table records: a byte n <= 15 followed by n + 1 command bytes
// (one command transfer); 0xFE followed by a delay in milliseconds; 0xFF ends.
#define SSD1320_INIT_RECORD_MAX 15u
#define SSD1320_INIT_DELAY 0xFEu
#define SSD1320_INIT_END 0xFFu

// The panel's own initialisation (66 bytes).
extern const uint8_t ssd1320_init_table[66];

// Supply off, D/C as output, the initialisation table, cleared memory, supply
// on (5 ms), display on (10 ms).
void ssd1320_init(void);

// Walks `init_table`. A length byte above 15 or a table that runs past
// `table_len` without its end marker is fatal.
void ssd1320_send_init_sequence(const uint8_t* init_table, size_t table_len);

// D/C low, then one transfer of `len` command bytes on `handle`.
void ssd1320_send_command(KeloHalSpiBusHandle* handle, const uint8_t* command, size_t len);

// Zeroes the whole 160 x 80 window of panel memory.
void ssd1320_clear(void);

// Writes one frame of SSD1320_FRAME_SIZE bytes into the window in one transfer.
void ssd1320_draw(const uint8_t* buf);

// As ssd1320_draw, but only while the frame line FR (PC5, an input the caller
// has set up) is high, i.e. the panel is between two frames and scans no row;
// the level is read after the window command, just before the data. Returns
// false, with the memory unchanged, when the line is low.
bool ssd1320_draw_between_frames(const uint8_t* buf);

// Command 81 `contrast`.
void ssd1320_set_contrast(uint8_t contrast);

// Display off (AE) when `sleep`, on (AF) otherwise.
void ssd1320_sleep_mode(bool sleep);

#ifdef __cplusplus
}
#endif
