// A card image with the device's layout, reached through the FAT file system
// stand-in: "/bkp" is partition 1 (volume "0:"), "/ext" partition 2 ("1:").
// Every failure throws CardError with a one-line message.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace card {

struct CardError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Sectors of partition 1 and the label both volumes get, as on the device.
constexpr uint32_t kBackupSectors = 0x80000;
constexpr const char* kLabel = "Vantrel SD";

// Parses "123", "64K", "300M", "2G" (binary multiples) into bytes.
uint64_t parse_size(const std::string& text);

// Creates an image of `bytes` (a multiple of 512): zeros when `blank`, else
// partitioned and formatted as the device does it. An existing file is
// refused unless `force`.
void create_image(const std::string& path, uint64_t bytes, bool blank, bool force);

struct Entry {
    std::string name;  // UTF-8.
    uint64_t size;
    bool dir;
};

class Card {
  public:
    explicit Card(const std::string& image, bool writable);
    ~Card();
    Card(const Card&) = delete;
    Card& operator=(const Card&) = delete;

    // Host file or directory to a card path (missing parent directories are
    // made; a file lands inside an existing card directory by its own name).
    void put(const std::string& host, const std::string& card_path);
    // Card file or directory to the host (into an existing host directory by
    // its own name).
    void get(const std::string& card_path, const std::string& host);
    // The entries of a card directory (or the one file), with paths relative
    // to it when `recursive`.
    std::vector<Entry> list(const std::string& card_path, bool recursive);
    // Removes a file or an empty directory; with `recursive`, a whole tree.
    void remove(const std::string& card_path, bool recursive);
    void mkdir(const std::string& card_path);
    // One line per volume: prefix, type, label, total and free bytes.
    std::vector<std::string> info();

  private:
    struct Volumes;
    Volumes* vols_;
};

}  // namespace card
