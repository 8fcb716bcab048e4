// The sender fed arbitrary bytes from the line after its Send-Init: whatever
// arrives, it fails cleanly or finishes, never reads outside a packet or trips
// a fatal check.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fkermit/fkermit.h"

namespace {

struct File {
    uint8_t data[3000];
    size_t pos = 0;
    File() {
        for (size_t i = 0; i < sizeof(data); i++)
            data[i] = static_cast<uint8_t>(i * 7);
    }
};

int32_t read_file(void* ctx, uint8_t* buffer, int32_t length) {
    File* f = static_cast<File*>(ctx);
    size_t n = sizeof(f->data) - f->pos;
    if (n > static_cast<size_t>(length))
        n = static_cast<size_t>(length);
    memcpy(buffer, f->data + f->pos, n);
    f->pos += n;
    return static_cast<int32_t>(n);
}

int32_t send(void*, const uint8_t*, int32_t length) {
    return length;
}

int64_t size(void*) {
    return sizeof(File::data);
}

const kermit_io_t kIo = {read_file, send, size};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    File file;
    kermit_t* kermit = kermit_alloc(&kIo, &file);
    kermit_start(kermit, 2);
    if (size > 0)
        kermit_feed_serial_data(kermit, data, size);
    kermit_free(kermit);
    return 0;
}
