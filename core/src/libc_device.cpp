// Device only: the C library's and the C++ runtime's allocation and failure
// paths lead into the system heap and the crash routine.
#include <reent.h>
#include <stddef.h>

#include <new>

#include "kelo/check.h"
#include "kelo/memmgr.h"

extern "C" {

void* malloc(size_t size) {
    return kelo_malloc(size);
}
void free(void* ptr) {
    kelo_free(ptr);
}
void* calloc(size_t count, size_t size) {
    return kelo_calloc(count, size);
}
void* realloc(void* ptr, size_t size) {
    return kelo_realloc(ptr, size);
}
char* strdup(const char* s) {
    return kelo_strdup(s);
}

// Works with the linker's --wrap option, which redirects calls to _malloc_r here. The reent
// argument goes unused because one heap serves all contexts.
void* __wrap__malloc_r(struct _reent* reent, size_t size) {
    (void)reent;
    return kelo_malloc(size);
}
void __wrap__free_r(struct _reent* reent, void* ptr) {
    (void)reent;
    kelo_free(ptr);
}
void* __wrap__calloc_r(struct _reent* reent, size_t count, size_t size) {
    (void)reent;
    return kelo_calloc(count, size);
}
void* __wrap__realloc_r(struct _reent* reent, void* ptr, size_t size) {
    (void)reent;
    return kelo_realloc(ptr, size);
}

// Only the failed expression is reported.
__attribute__((noreturn)) void __wrap___assert_func(const char* file, int line, const char* func,
                                                    const char* e) {
    (void)file;
    (void)line;
    (void)func;
    kelo_crash(e);
}

__attribute__((noreturn)) void abort(void) {
    kelo_crash("AbortHandler");
}

}  // extern "C"

void* operator new(size_t size) {
    return kelo_malloc(size);
}
void* operator new[](size_t size) {
    return kelo_malloc(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return kelo_malloc(size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return kelo_malloc(size);
}
void operator delete(void* ptr) noexcept {
    kelo_free(ptr);
}
void operator delete[](void* ptr) noexcept {
    kelo_free(ptr);
}
void operator delete(void* ptr, size_t) noexcept {
    kelo_free(ptr);
}
void operator delete[](void* ptr, size_t) noexcept {
    kelo_free(ptr);
}
