// libFuzzer entry.
#include <cstddef>
#include <cstdint>

#include "ff_fuzz.h"

// Passes each input to run_one; 0 lets libFuzzer keep it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ff_fuzz::run_one(data, size);
    return 0;
}
