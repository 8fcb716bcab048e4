// Internal flash: geometry, page erase and page programming.
//
// Every wait has a fixed time limit; a timeout or an error flag is fatal (a
// half-written firmware cannot be repaired from here), with the messages the
// functions below name. Erase and program run in critical sections and leave the
// controller locked.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Option-byte set-up: PA15's internal pull-up (PA15_PUPEN) is switched off when
// set (it is the Type-C CC1 line). Fatal "BSY timeout" / "BSY timeout:
// programming option bytes" after 1 s, code 2 on an option error.
void kelo_hal_flash_init(void);

// 0x08000000.
size_t kelo_hal_flash_get_base(void);

// 8192.
size_t kelo_hal_flash_get_page_size(void);

// First address after the flash: base + size from the flash-size word
// (0x08400000 when that word reads 0 or 0xFFFF).
size_t kelo_hal_flash_get_free_end_address(void);

// Number of 8 KiB pages across both banks (512 for 4 MiB).
uint16_t kelo_hal_flash_get_page_count(void);

// Page of `address`: (address - base) / 8192 for base <= address < end, else -1.
int16_t kelo_hal_flash_get_page_number(size_t address);

// Erases `page` (counted from the base across both banks; pages at or above the
// pages per bank are in bank 2). A page not below the page count is fatal (code
// 2): the number is never reduced, so page 256 cannot wrap to page 0. Fatal "BSY
// timeout: Erase pre-op", "erase timeout" (3 s); error flags after the erase:
// code 2.
void kelo_hal_flash_erase(uint16_t page);

// Erases `page` and writes `length` bytes of `data` at its start: 128-byte
// bursts, then the tail in 16-byte quad-words padded with 0xFF. Fatal (code 2)
// for a page not below the page count, NULL data, or length 0 or above 8192;
// fatal with the wait's message on a timeout, "error: QW write" on a quad-word
// error, code 2 on a burst error.
void kelo_hal_flash_program_page(uint16_t page, const uint8_t* data, uint16_t length);

// Internal steps, exposed for the tests of the sequence.
void kelo_hal_flash_unlock(void);
void kelo_hal_flash_lock(void);
void kelo_hal_flash_ob_unlock(void);
void kelo_hal_flash_program_quad_word_remainder(size_t page_start_addr,
                                                uint16_t bytes_programmed_total,
                                                const uint8_t* data, uint16_t total_length);

#ifdef __cplusplus
}
#endif
