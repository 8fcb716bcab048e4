#include "kelo/record.h"

#include <string_view>

#include "kelo/allocator.h"
#include "kelo/check.h"
#include "kelo/event_flag.h"
#include "kelo/mutex.h"

namespace {

// Waits pass KeloFlagNoClear, so one create releases all waiters and later opens return at once.
constexpr uint32_t kRecordCreated = 0x1;

struct KeloRecordData {
    KeloEventFlag* flags;
    void* data;
    size_t holders_count;
};

struct NameHash {
    size_t operator()(const kelo::String& name) const {
        return std::hash<std::string_view>()(std::string_view(name.data(), name.size()));
    }
};

struct KeloRecord {
    KeloMutex* mutex;
    kelo::UnorderedMap<kelo::String, KeloRecordData, NameHash> records;
};

KeloRecord* kelo_record;

void kelo_record_lock() {
    kelo_check(kelo_mutex_acquire(kelo_record->mutex, KeloWaitForever) == KeloStatusOk);
}
void kelo_record_unlock() {
    kelo_check(kelo_mutex_release(kelo_record->mutex) == KeloStatusOk);
}

// The caller must hold the lock. An unknown name gives null and is not inserted.
KeloRecordData* kelo_record_get(const char* name) {
    auto found = kelo_record->records.find(kelo::String(name));
    return found == kelo_record->records.end() ? nullptr : &found->second;
}

KeloRecordData* kelo_record_data_get_or_create(const char* name) {
    KeloRecordData* entry = kelo_record_get(name);
    if (!entry) {
        entry = &kelo_record->records[kelo::String(name)];
        entry->flags = kelo_event_flag_alloc();
        entry->data = nullptr;
        entry->holders_count = 0;
    }
    return entry;
}

}  // namespace

extern "C" void kelo_record_init(void) {
    kelo_record = kelo::make<KeloRecord>();
    kelo_record->mutex = kelo_mutex_alloc(KeloMutexTypeNormal);
}

extern "C" void kelo_record_create(const char* name, void* data) {
    kelo_check(kelo_record);
    kelo_check(name);
    kelo_record_lock();
    KeloRecordData* entry = kelo_record_data_get_or_create(name);
    // Null means opened but not yet created, so an early open passes and a second create with a
    // non-null pointer before it fails.
    kelo_check(entry->data == nullptr);
    entry->data = data;
    // Set after data is stored, because woken openers read data without the lock.
    kelo_event_flag_set(entry->flags, kRecordCreated);
    kelo_record_unlock();
}

extern "C" void* kelo_record_open(const char* name) {
    kelo_check(kelo_record);
    kelo_check(name);
    kelo_record_lock();
    KeloRecordData* entry = kelo_record_data_get_or_create(name);
    entry->holders_count++;
    kelo_record_unlock();
    // Outside the lock, so the creator can always get in. Entries are never
    // removed, so `entry` stays valid (node-based map).
    uint32_t flags = kelo_event_flag_wait(entry->flags, kRecordCreated,
                                          KeloFlagWaitAny | KeloFlagNoClear, KeloWaitForever);
    kelo_check(flags == kRecordCreated);
    return entry->data;
}

extern "C" void kelo_record_close(const char* name) {
    kelo_check(kelo_record);
    kelo_check(name);
    kelo_record_lock();
    KeloRecordData* entry = kelo_record_get(name);
    kelo_check(entry);
    entry->holders_count--;
    kelo_record_unlock();
}
