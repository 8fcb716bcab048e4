// The runtime's heap and crash entry for fuzz and replay binaries, which run
// the format readers on the host without the simulated CPU: the host's
// allocator (zero-filled, never null, as the system heap) and abort().
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "kelo/check.h"
#include "kelo/memmgr.h"

extern "C" void* kelo_malloc(size_t size) {
    if (size == 0)
        abort();
    void* p = calloc(1, size);
    if (p == nullptr)
        abort();
    return p;
}

extern "C" void kelo_free(void* ptr) {
    free(ptr);
}

extern "C" void* kelo_calloc(size_t count, size_t size) {
    if (size != 0 && count > SIZE_MAX / size)
        abort();
    return kelo_malloc(count * size);
}

extern "C" void* kelo_realloc(void* ptr, size_t size) {
    if (size == 0) {
        free(ptr);
        return nullptr;
    }
    void* p = realloc(ptr, size);
    if (p == nullptr)
        abort();
    return p;
}

extern "C" char* kelo_strdup(const char* s) {
    if (s == nullptr)
        abort();
    return strcpy(static_cast<char*>(kelo_malloc(strlen(s) + 1)), s);
}

extern "C" void __kelo_crash_implementation(uintptr_t) {
    abort();
}
