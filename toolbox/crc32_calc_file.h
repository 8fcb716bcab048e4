// CRC-32 of whole files on the storage.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "filesystem_api.h"
#include "toolbox/crc32_calc.h"

#ifdef __cplusplus
extern "C" {
#endif

// Progress of a file CRC pass, in percent.
typedef void (*FileCrcProgressCb)(uint8_t progress, void* context);

// CRC-32 of the whole of the open `file` into `crc`, read from its start in
// chunks of 60 KiB. After each 512 bytes of a chunk whose end lies on a
// multiple of 512, `progress_cb` (when given) receives position * 100 / size. The file is left
// at its end. False when the file cannot be positioned or a read fails before
// its end (a damaged file is the caller's error to report, not a crash).
// A file that is not open is a fatal check.
bool crc32_calc_file(File* file, FileCrcProgressCb progress_cb, void* context, uint32_t* crc);

#ifdef __cplusplus
}
#endif
