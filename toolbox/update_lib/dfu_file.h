// DfuSe firmware files on the storage: whole-file CRC, header check, and a
// walk that hands every element's data to a page task one flash page at a
// time, after the whole structure has been checked.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "storage.h"
#include "toolbox/crc32_calc_file.h"
#include "toolbox/update_lib/dfu_layout.h"

#ifdef __cplusplus
extern "C" {
#endif

// Handles one block (at most one page) for the page `page`; false stops the walk.
typedef bool (*DfuPageTaskCb)(uint16_t page, const uint8_t* data, uint16_t length);
typedef void (*DfuPageTaskProgressCb)(uint8_t progress, void* context);
// The writer's rule for an address; a refused element is skipped.
typedef bool (*DfuAddressValidationCb)(uint32_t address);

typedef struct {
    DfuPageTaskCb task_cb;
    DfuPageTaskProgressCb progress_cb;
    DfuAddressValidationCb address_cb;  // may be null
    void* context;                      // passed to progress_cb
} DfuUpdateTask;

typedef enum {
    UpdateBlockResult_Unknown = 0,
    UpdateBlockResult_OK = 1,
    UpdateBlockResult_Skipped = 2,
    UpdateBlockResult_Failed = 3,
} DfuUpdateBlockResult;

// The identity the updater expects: vendor 0x0483, product 0xDF11, device 0xFFFF.
extern const DfuValidationParams vyr_dfu_params;

// True when the CRC-32 of the whole file is 0xFFFFFFFF (the suffix CRC is
// right). False also when the file cannot be read to its end.
bool dfu_file_validate_crc(File* dfuf, FileCrcProgressCb progress_cb, void* context);

// The number of targets of a file whose prefix and suffix are well formed and
// whose suffix carries `reference_params` (fatal check on null); else 0 with
// a log line naming the fault.
uint8_t dfu_file_validate_headers(File* dfuf, const DfuValidationParams* reference_params);

// Checks, without the CRC pass, the headers and then every target and element
// as dfu_file_process_targets does, so that a file the flash cannot take is
// refused before the long pass. False, with the same log line, when an element
// is refused; true when every element fits or is skipped by the address rule,
// and also when the headers are not well formed (dfu_file_validate_headers
// reports those, after the CRC pass has told a damaged file apart).
bool dfu_file_check_elements(const DfuUpdateTask* task, File* dfuf,
                             const DfuValidationParams* reference_params);

// Checks every target and element first (bounds, alignment, address range,
// pages 0 to DFU_MAX_PAGES - 1, overlap) and refuses the file, with a log
// line, before any page task runs; then walks them, handing each element's data to
// `task->task_cb` in blocks of at most one page. True when every element was
// processed or skipped by the address rule.
bool dfu_file_process_targets(const DfuUpdateTask* task, File* dfuf, uint8_t n_targets);

#ifdef __cplusplus
}
#endif
