/*
 * Builds the process's single descriptor table in place on the heap; init runs once, and nothing
 * here frees the instance afterwards.
 */
#include "storage_posix_api.h"

#include "kelo/allocator.h"
#include "kelo/check.h"
#include "kelo/memmgr.h"

namespace {

using FileTree = kelo::Map<uint16_t, File*>;

struct StoragePosix {
    Storage* storage;
    FileTree files;
};

StoragePosix* storage_posix = nullptr;

}  // namespace

extern "C" void storage_posix_api_init(Storage* storage) {
    kelo_check(storage_posix == nullptr);
    void* memory = kelo_malloc(sizeof(StoragePosix));
    storage_posix = new (memory) StoragePosix{storage, FileTree()};
}
