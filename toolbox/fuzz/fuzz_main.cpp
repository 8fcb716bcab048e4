// libFuzzer entry of one target, chosen at build time.
#include "toolbox_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    toolbox_fuzz::TOOLBOX_FUZZ_TARGET(data, size);
    return 0;
}
