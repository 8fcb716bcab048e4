/*
 * Checks DFU firmware files on storage and feeds their elements to a caller's callback, one flash
 * page at a time. The dfu_layout functions do the parsing and reach the file through a DfuSource,
 * which file_source builds over an open File. Header validation yields the number of targets, and
 * that number is what processing needs, so it has to run first. Processing then checks all
 * elements before it handles the first one, and reads their data through a sector-aligned buffer.
 * The CRC check stands apart: no other function here calls it.
 */
#include "toolbox/update_lib/dfu_file.h"

#include <string.h>

#include "kelo/check.h"
#include "kelo/log.h"
#include "kelo/memmgr.h"
#include "kelo_hal_flash.h"

#define TAG "DfuFile"

const DfuValidationParams vyr_dfu_params = {0x0483, 0xDF11, 0xFFFF};

namespace {

// Reads at absolute offsets, seeking only when the file is not already there.
struct FileSource {
    File* file;
    uint32_t position;
    // False while the file's real position is unknown: at the start, after a failed seek and after
    // a short read. The next read then seeks.
    bool positioned;
};

// Answers the bytes read, and 0 when the seek fails, so callers detect errors by comparing with
// the size they asked for.
uint32_t file_read_at(void* context, uint32_t offset, void* buffer, uint32_t size) {
    auto* source = static_cast<FileSource*>(context);
    if (!source->positioned || source->position != offset) {
        source->positioned = storage_file_seek(source->file, offset, true);
        if (!source->positioned)
            return 0;
        source->position = offset;
    }
    const uint32_t got = static_cast<uint32_t>(storage_file_read(source->file, buffer, size));
    source->position += got;
    if (got != size)
        source->positioned = false;
    return got;
}

// The returned source keeps a pointer to `state`, which must live as long as the source does. Each
// entry point holds both as locals for that reason. The file size is taken once, here.
DfuSource file_source(File* file, FileSource* state) {
    *state = FileSource{file, 0, false};
    return DfuSource{file_read_at, state, static_cast<uint32_t>(storage_file_size(file))};
}

// Sequential reads through a buffer whose refills start on a card sector
// boundary: element data sits at odd file offsets, and a read from there
// lands at an odd place in the buffer, which the card driver can only fill
// through its small bounce buffer, a few sectors a command.
constexpr uint32_t kSectorSize = 512;
// Pages held ahead: every refill costs the card's access time once, and
// stays within one storage request (at most 65024 bytes).
constexpr uint32_t kReadAheadPages = 7;

struct ReadAhead {
    const DfuSource* source;
    uint8_t* buffer;
    uint32_t capacity;  // a multiple of the sector size
    uint32_t start;     // file offset of buffer[0]
    // Valid bytes in the buffer. It starts at 0, so the first read always refills.
    uint32_t length;
};

// Copies [offset, offset + size) of the file to `out`, reading forward only;
// answers the bytes copied (short at the end of the file or on a read error).
uint32_t read_ahead(ReadAhead* ahead, uint32_t offset, uint8_t* out, uint32_t size) {
    uint32_t done = 0;
    while (done < size) {
        const uint32_t at = offset + done;
        if (at < ahead->start || at >= ahead->start + ahead->length) {
            // Rounds down to a sector: byte 1000 is fetched from 512 on and then found at buffer
            // place 488.
            const uint32_t from = at / kSectorSize * kSectorSize;
            // Stops a refill at the end of the file. Comparing the remaining length avoids adding
            // the capacity to an offset near the end of the 32-bit range.
            const uint32_t end = ahead->source->size - from < ahead->capacity
                                     ? ahead->source->size
                                     : from + ahead->capacity;
            ahead->start = from;
            ahead->length =
                ahead->source->read_at(ahead->source->context, from, ahead->buffer, end - from);
            // The refill ended before the wanted byte, so there is nothing to copy; leaving here
            // also keeps the loop from repeating the same read for ever.
            if (ahead->length <= at - from)
                break;
        }
        const uint32_t from = at - ahead->start;
        // Takes what the buffer still holds, at most what is missing; a request that crosses the
        // buffer's end is finished after the next refill.
        const uint32_t n = size - done < ahead->length - from ? size - done : ahead->length - from;
        memcpy(out + done, ahead->buffer + from, n);
        done += n;
    }
    return done;
}

int32_t flash_page_number(uint32_t address) {
    return kelo_hal_flash_get_page_number(address);
}

void report(const DfuUpdateTask* task, uint8_t progress) {
    if (task->progress_cb != nullptr)
        task->progress_cb(progress, task->context);
}

DfuUpdateBlockResult perform_task_for_update_pages(const DfuUpdateTask* task,
                                                   const DfuSource* source,
                                                   const DfuElement* element) {
    const uint32_t page_size = static_cast<uint32_t>(kelo_hal_flash_get_page_size());
    report(task, 0);
    // Pages are handed over whole from their start, so an element that begins inside a page cannot
    // be handled.
    if (element->address % page_size != 0)
        return UpdateBlockResult_Failed;
    // For an empty element this is the address before it, which is why the size is tested before
    // `last` is used.
    const uint32_t last = element->address + element->size - 1u;  // checked not to wrap
    // Asks about both ends of the element. A refusal skips it without failing the update, and
    // progress goes to 100 so that the element still looks finished to the listener.
    if (task->address_cb != nullptr &&
        (!task->address_cb(element->address) || (element->size > 0 && !task->address_cb(last)))) {
        report(task, 100);
        KELO_LOG_W(TAG,
                   "Update task address callback failed for element at 0x%08lX, size %lu, skipping",
                   static_cast<unsigned long>(element->address),
                   static_cast<unsigned long>(element->size));
        return UpdateBlockResult_Skipped;
    }
    auto* block = static_cast<uint8_t*>(kelo_malloc(page_size));
    const uint32_t capacity = kReadAheadPages * page_size;
    ReadAhead ahead = {source, static_cast<uint8_t*>(kelo_malloc(capacity)), capacity, 0, 0};
    KELO_LOG_D(TAG, "Processing update element at 0x%08lX, size %lu",
               static_cast<unsigned long>(element->address),
               static_cast<unsigned long>(element->size));
    uint32_t offset = 0;
    while (offset < element->size) {
        // With 4096-byte pages an element of 10000 bytes goes out as 4096, 4096 and 1808 bytes,
        // reported as 40, 81 and 100 percent. The last page is not padded: the callback gets its
        // true length.
        const uint32_t want =
            element->size - offset < page_size ? element->size - offset : page_size;
        // A short read fails the element: a partial page must not be written.
        if (read_ahead(&ahead, element->data_offset + offset, block, want) != want)
            break;
        const int32_t page = kelo_hal_flash_get_page_number(element->address + offset);
        // Checked before the cast to 16 bits, which would turn a negative or too large page number
        // into a valid-looking one.
        if (page < 0 || page >= static_cast<int32_t>(DFU_MAX_PAGES))
            break;
        if (!task->task_cb(static_cast<uint16_t>(page), block, static_cast<uint16_t>(want)))
            break;
        offset += want;
        // Widened to 64 bits because offset times 100 passes 32 bits from about 43 MB on.
        report(task, static_cast<uint8_t>(static_cast<uint64_t>(offset) * 100u / element->size));
    }
    kelo_free(ahead.buffer);
    kelo_free(block);
    // Every break leaves offset short of the size, so this one comparison covers read, page and
    // callback failures. An empty element never enters the loop and is OK.
    return offset == element->size ? UpdateBlockResult_OK : UpdateBlockResult_Failed;
}

// Every element checked before any is handled; a refusal is logged.
bool elements_fit(const DfuUpdateTask* task, const DfuSource* source, uint8_t n_targets) {
    const DfuFlashGeometry geometry = {static_cast<uint32_t>(kelo_hal_flash_get_page_size()),
                                       flash_page_number, task->address_cb};
    // Filled by the check with the element it refused, for the log line below.
    DfuElement failed = {};
    const DfuLayoutResult check = dfu_layout_check_elements(source, n_targets, &geometry, &failed);
    if (check == DfuLayoutOk)
        return true;
    KELO_LOG_E(TAG, "Invalid DFU file: %s (target %lu, element %lu at 0x%08lX, size %lu)",
               dfu_layout_result_text(check), static_cast<unsigned long>(failed.target),
               static_cast<unsigned long>(failed.index), static_cast<unsigned long>(failed.address),
               static_cast<unsigned long>(failed.size));
    return false;
}

}  // namespace

extern "C" bool dfu_file_validate_crc(File* dfuf, FileCrcProgressCb progress_cb, void* context) {
    kelo_check(dfuf != nullptr);
    uint32_t crc = 0;
    if (!crc32_calc_file(dfuf, progress_cb, context, &crc)) {
        KELO_LOG_E(TAG, "DFU file read failed: %s",
                   storage_error_get_desc(storage_file_get_error(dfuf)));
        return false;
    }
    // The file ends with its own CRC, which DFU stores without the usual final inversion. Running
    // the sum over those four bytes too brings an intact file to this constant, whatever its
    // content.
    if (crc != 0xFFFFFFFFu) {
        KELO_LOG_E(TAG, "DFU file CRC mismatch");
        return false;
    }
    return true;
}

// Answers the number of targets for dfu_file_process_targets, or 0 for a file that is closed,
// cannot be rewound or has invalid headers.
extern "C" uint8_t dfu_file_validate_headers(File* dfuf,
                                             const DfuValidationParams* reference_params) {
    kelo_check(dfuf != nullptr && reference_params != nullptr);
    if (!storage_file_is_open(dfuf) || !storage_file_seek(dfuf, 0, true))
        return 0;
    FileSource state;
    const DfuSource source = file_source(dfuf, &state);
    uint8_t n_targets = 0;
    const DfuLayoutResult result = dfu_layout_check_headers(&source, reference_params, &n_targets);
    if (result != DfuLayoutOk) {
        KELO_LOG_E(TAG, "Invalid DFU file: %s", dfu_layout_result_text(result));
        return 0;
    }
    return n_targets;
}

// Checks the elements without handling any, so task_cb may be null here, unlike in
// dfu_file_process_targets.
extern "C" bool dfu_file_check_elements(const DfuUpdateTask* task, File* dfuf,
                                        const DfuValidationParams* reference_params) {
    kelo_check(task != nullptr && dfuf != nullptr && reference_params != nullptr);
    FileSource state;
    const DfuSource source = file_source(dfuf, &state);
    uint8_t n_targets = 0;
    // Headers that are refused answer true: this function judges elements alone, so its result
    // means something only for a file that passes dfu_file_validate_headers.
    if (dfu_layout_check_headers(&source, reference_params, &n_targets) != DfuLayoutOk)
        return true;
    return elements_fit(task, &source, n_targets);
}

extern "C" bool dfu_file_process_targets(const DfuUpdateTask* task, File* dfuf, uint8_t n_targets) {
    kelo_check(task != nullptr && dfuf != nullptr && task->task_cb != nullptr);
    FileSource state;
    const DfuSource source = file_source(dfuf, &state);
    // Done for the whole file first, so that a bad element near the end is found before the
    // callback has received a single page.
    if (!elements_fit(task, &source, n_targets))
        return false;
    DfuCursor cursor;
    dfu_layout_cursor_init(&cursor, source.size, n_targets);
    DfuElement element;
    for (;;) {
        const DfuLayoutResult next = dfu_layout_next_element(&source, &cursor, &element);
        // Running out of elements is the one successful way out of the loop.
        if (next == DfuLayoutEnd)
            return true;
        if (next != DfuLayoutOk) {
            KELO_LOG_E(TAG, "DFU file read failed: %s", dfu_layout_result_text(next));
            return false;
        }
        // A skipped element does not stop the run. After a failure the pages already given to the
        // callback stay as they are; nothing is rolled back here.
        if (perform_task_for_update_pages(task, &source, &element) == UpdateBlockResult_Failed) {
            KELO_LOG_E(TAG, "Update element at 0x%08lX, size %lu failed",
                       static_cast<unsigned long>(element.address),
                       static_cast<unsigned long>(element.size));
            return false;
        }
    }
}
