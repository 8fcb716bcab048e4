// CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320, initial value and
// final inversion all ones), of buffers (whole files: crc32_calc_file.h).
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Continues `crc` over `size` more bytes of `buffer`; start a new CRC with 0.
// Two calls over the halves of a buffer give the CRC of the whole.
uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size);

#ifdef __cplusplus
}
#endif
