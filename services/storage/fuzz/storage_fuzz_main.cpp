// libFuzzer entry (fuzz preset).
#include <cstdlib>

#include "storage_fuzz.h"

// Aborts on failure because libFuzzer detects findings by crashes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!storage_fuzz::run_one(data, size))
        abort();
    return 0;
}
