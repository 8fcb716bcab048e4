#include "sim/image_statics.h"

#include <cstdint>
#include <vector>

// Bounds of the firmware archives' writable statics, gathered into one output
// section by the generated image_statics.ld.
extern "C" uint8_t kelo_image_statics_start[];
extern "C" uint8_t kelo_image_statics_end[];

namespace sim {
namespace {

std::vector<uint8_t>& snapshot() {
    static std::vector<uint8_t> bytes;
    return bytes;
}

bool& taken() {
    static bool t = false;
    return t;
}

// The range holds the sanitizer's red zones between globals: an instrumented
// copy (or a library memcpy) would report them. Volatile keeps the compiler
// from turning the loop back into a memcpy call.
__attribute__((no_sanitize("address"))) void copy_bytes(uint8_t* to, const uint8_t* from,
                                                        size_t size) {
    volatile uint8_t* out = to;
    const volatile uint8_t* in = from;
    for (size_t i = 0; i < size; ++i) {
        out[i] = in[i];
    }
}

__attribute__((no_sanitize("address"))) bool same_bytes(const uint8_t* a, const uint8_t* b,
                                                        size_t size) {
    const volatile uint8_t* x = a;
    const volatile uint8_t* y = b;
    for (size_t i = 0; i < size; ++i) {
        if (x[i] != y[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

ImageStatics image_statics() {
    return {kelo_image_statics_start,
            static_cast<size_t>(kelo_image_statics_end - kelo_image_statics_start)};
}

void image_statics_reset() {
    ImageStatics range = image_statics();
    std::vector<uint8_t>& bytes = snapshot();
    if (!taken()) {
        bytes.resize(range.size);
        copy_bytes(bytes.data(), range.start, range.size);
        taken() = true;
        return;
    }
    copy_bytes(range.start, bytes.data(), range.size);
}

bool image_statics_as_recorded() {
    ImageStatics range = image_statics();
    return taken() && same_bytes(range.start, snapshot().data(), range.size);
}

}  // namespace sim
