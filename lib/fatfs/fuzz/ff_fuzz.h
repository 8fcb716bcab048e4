// Fuzzing the FAT file system: an input is a sparse drive image that is
// mounted, walked and changed through the FatFs interface.
//
// Input layout: one byte of operation flags, then records of a 4-byte
// little-endian sector number (taken modulo the drive size) and 512 bytes of
// sector content; sectors not given read as zeros. The drive has
// kFuzzSectors sectors; volume 0 is partition 1 and volume 1 partition 2 of
// its MBR, as on the device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ff_fuzz {

constexpr uint32_t kFuzzSectors = 0x20000;

// Operation flags (first input byte).
constexpr uint8_t kMountVolume0 = 0x01, kMountVolume1 = 0x02, kChange = 0x04, kWalkAgain = 0x08,
                  kGrowFar = 0x10, kRenameFirst = 0x20, kRemoveFirst = 0x40, kSetLabel = 0x80;

// Encodes an image (kFuzzSectors * 512 bytes or less) as a fuzz input,
// keeping only sectors that are not all zeros.
std::vector<uint8_t> encode(const uint8_t* image, size_t size, uint8_t flags);

// Runs one input; aborts when the library writes outside the partitions the
// input's MBR declares.
void run_one(const uint8_t* data, size_t size);

// Seed making: an empty drive linked as drive 0 without the write guard,
// for the library to partition and fill, and its encoding afterwards.
void start_blank_drive();
std::vector<uint8_t> encode_drive(uint8_t flags);

}  // namespace ff_fuzz
