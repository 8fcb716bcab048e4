// Runs the storage stack on the simulated board for tests and benchmarks: the
// clock, RTC, interrupt and GPIO set-up the card needs, the SDMMC controller
// with an SD card or eMMC on a card image, the storage service thread, and a
// test body on a thread of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sim/models/sdmmc.h"
#include "sim/run.h"
#include "storage.h"

namespace storage_test {

enum class CardKind { None, Sd, Emmc };

struct BoardConfig {
    // The card image (never changed; the run works on a private copy).
    std::string image;
    CardKind kind = CardKind::Sd;
    sim::CardFaults faults;
    // Start the storage service (otherwise the body runs alone and may call
    // the card driver itself).
    bool service = true;
    uint64_t time_limit_ms = 3'600'000;
    // Written with the card's contents after the run, when not empty.
    std::string save_card;
    // Changes the run's copy of the card before the board starts.
    std::function<void(sim::CardImage&)> prepare;
    // Builds further models for the run (after the board's own, before the
    // CPU starts); the caller keeps them alive until the run ends.
    std::function<void()> models;
};

struct RunResult {
    sim::Outcome outcome;
    std::string detail;
    std::string log;
    sim::Nanoseconds end_time;
    // Bytes the controller moved as storage blocks, and the card clock used.
    uint64_t bytes_moved;
    uint64_t data_clock_hz;
};

// The body gets the "storage" record (null without the service). The run
// ends when the body returns.
RunResult run(const BoardConfig& config, const std::function<void(Storage*)>& body);

// During a run: the card in the slot (null for an empty slot).
sim::Card* card();

// Host helpers for preparing card images with real tools.

enum class Fs { None, Exfat, Fat32 };

// An MBR card image made by sfdisk: partition 1 of `backup_sectors` from
// sector 2048, partition 2 the rest, each formatted by mkfs.exfat or
// mkfs.fat -F 32 (or left blank).
struct CardLayout {
    uint64_t total_mib = 320;
    uint64_t backup_sectors = 0x80000;
    Fs backup = Fs::Exfat;
    Fs main = Fs::Exfat;
};
void make_card(const std::string& path, const CardLayout& layout = {});
// Byte offset and size of partition `n` (1 or 2) of an MBR image.
struct Partition {
    uint64_t offset;
    uint64_t size;
};
Partition partition(const std::string& image, int n);
// Copies partition `n` into a file of its own (for fsck) and returns its path.
std::string extract_partition(const std::string& image, int n);
// The mtools image argument for partition `n` ("image@@offset").
std::string mtools_image(const std::string& image, int n);
// Runs a shell command; throws with its output when it fails.
std::string shell(const std::string& command);
// A fresh path in the test's temporary folder.
std::string temp_path(const std::string& name);

}  // namespace storage_test
