#include "toolbox/crc32_calc_file.h"

#include "kelo/check.h"
#include "kelo/memmgr.h"
#include "storage.h"

namespace {

// Every card command costs the card's access time: a large read (one command
// when the file lies on consecutive clusters, and within one storage request
// of at most 65024 bytes) keeps the pass near the bus rate. Progress is still
// reported per 512 bytes.
constexpr uint32_t kReport = 512;
constexpr uint32_t kChunk = 120 * kReport;

}  // namespace

extern "C" bool crc32_calc_file(File* file, FileCrcProgressCb progress_cb, void* context,
                                uint32_t* crc) {
    kelo_check(file != nullptr && crc != nullptr);
    kelo_check(storage_file_is_open(file));
    if (!storage_file_seek(file, 0, true))
        return false;
    auto* buffer = static_cast<uint8_t*>(kelo_malloc(kChunk));
    const uint64_t size = storage_file_size(file);
    uint64_t position = 0;
    uint32_t value = 0;
    while (position < size) {
        const size_t got = storage_file_read(file, buffer, kChunk);
        if (got == 0)
            break;
        for (size_t at = 0; at < got; at += kReport) {
            const size_t n = got - at < kReport ? got - at : kReport;
            value = crc32_calc_buffer(value, buffer + at, n);
            position += n;
            // 64-bit product: 32 bits overflow from 41 MiB on.
            if (progress_cb != nullptr && position % kReport == 0) {
                progress_cb(static_cast<uint8_t>(position * 100u / size), context);
            }
        }
    }
    kelo_free(buffer);
    *crc = value;
    return position == size;
}
