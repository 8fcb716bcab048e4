// Host-side drive for tests, tools and benchmarks: physical drive 0 backed by
// an image file or a block of memory, linked through the generic driver
// registration. This file's library also supplies what the system supplies
// on the device: VolToPart (volume 0 on partition 1 and volume 1 on
// partition 2 of drive 0) and get_fattime (the device's fixed time stamp,
// 2024-02-23 00:00:00).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fatfs_host {

constexpr uint32_t kFixedTime = 0x58570000;

// Attaches an image file as drive 0 (its size rounded down to whole
// sectors). Returns false with a message when the file cannot be opened.
bool attach_file(const std::string& path, bool writable, std::string* error);
// Attaches `size` bytes of memory as drive 0; the memory must outlive it.
void attach_memory(uint8_t* data, size_t size);
// Unlinks and closes the drive; volumes on it must be unmounted first.
void detach();

// Test faults: every write after the next `n` fails (negative: none).
void fail_writes_after(long n);
// Number of write commands since attaching.
uint64_t writes();
// Number of read commands since attaching.
uint64_t reads();

}  // namespace fatfs_host
