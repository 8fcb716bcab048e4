// One fuzz run: mount both volumes of a sparse drive, walk every directory,
// read every file, then create, grow, cut, rename and remove objects.
#include "ff_fuzz.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>

#include "ff.h"
#include "ff_gen_drv.h"

extern "C" {
PARTITION VolToPart[FF_VOLUMES] = {{0, 1}, {0, 2}};
// A constant time keeps the sectors written for a given input identical from run to run.
DWORD get_fattime(void) {
    return 0x58570000;
}
}

namespace ff_fuzz {
namespace {

using Sector = std::array<uint8_t, 512>;

// Holds just the sectors that were given or written; an absent one reads as zeros.
struct Drive {
    std::unordered_map<uint32_t, Sector> sectors;
    // Partitions as the input's MBR declares them, computed here rather than
    // taken from the library, so a write outside them is caught.
    uint64_t part_start[2] = {0, 0};
    uint64_t part_end[2] = {0, 0};
    // On for fuzz runs. Making seeds turns it off, because partitioning writes sector 0 and both
    // ranges are still empty then.
    bool guard = true;
} g_drive;

// Caps what the library can make the map hold: 8192 sectors are 4 MiB of content.
constexpr size_t kMaxStoredSectors = 8192;

DSTATUS drive_status(BYTE) {
    return 0;
}

// The sum is taken in 64 bits so that a huge sector number cannot wrap into range. find() is used
// because operator[] would store a sector on each read.
DRESULT drive_read(BYTE, BYTE* buff, LBA_t sector, UINT count) {
    if (uint64_t(sector) + count > kFuzzSectors)
        return RES_PARERR;
    for (UINT i = 0; i < count; i++) {
        auto it = g_drive.sectors.find(sector + i);
        if (it == g_drive.sectors.end()) {
            std::memset(buff + i * 512, 0, 512);
        } else {
            std::memcpy(buff + i * 512, it->second.data(), 512);
        }
    }
    return RES_OK;
}

// The guard runs before the range check, so a stray write aborts even beyond the drive's end. A
// partition may itself be declared past that end; writes there pass the guard and get RES_PARERR.
DRESULT drive_write(BYTE, const BYTE* buff, LBA_t sector, UINT count) {
    for (UINT i = 0; i < count && g_drive.guard; i++) {
        const uint64_t s = uint64_t(sector) + i;
        const bool inside = (s >= g_drive.part_start[0] && s < g_drive.part_end[0]) ||
                            (s >= g_drive.part_start[1] && s < g_drive.part_end[1]);
        if (!inside) {
            std::fprintf(stderr, "write to sector %llu outside the partitions\n",
                         static_cast<unsigned long long>(s));
            std::abort();
        }
    }
    if (uint64_t(sector) + count > kFuzzSectors)
        return RES_PARERR;
    // Counts the whole request as new, even for sectors already stored: with 8190 held, a 3-sector
    // write is refused. The library then goes through its write-error path.
    if (g_drive.sectors.size() + count > kMaxStoredSectors)
        return RES_ERROR;
    for (UINT i = 0; i < count; i++)
        std::memcpy(g_drive.sectors[sector + i].data(), buff + i * 512, 512);
    return RES_OK;
}

DRESULT drive_ioctl(BYTE, BYTE cmd, void* buff) {
    switch (cmd) {
        case CTRL_SYNC:
            return RES_OK;
        case GET_SECTOR_COUNT:
            *static_cast<LBA_t*>(buff) = kFuzzSectors;
            return RES_OK;
        case GET_SECTOR_SIZE:
            *static_cast<WORD*>(buff) = 512;
            return RES_OK;
        case GET_BLOCK_SIZE:
            *static_cast<DWORD*>(buff) = 1;
            return RES_OK;
        default:
            return RES_PARERR;
    }
}

const Diskio_drvTypeDef kDriver = {drive_status, drive_status, drive_read, drive_write,
                                   drive_ioctl};

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Results are mostly ignored, since a damaged image is expected to make calls fail; the run goes
// on regardless.
void read_file(const std::string& path) {
    FIL f;
    if (f_open(&f, path.c_str(), FA_READ) != FR_OK)
        return;
    static uint8_t buf[70000];
    UINT br;
    // The start, a stretch in the middle and the end, with odd lengths.
    f_read(&f, buf, sizeof buf, &br);
    f_lseek(&f, f_size(&f) / 2 + 3);
    f_read(&f, buf, 1000, &br);
    // A 1000-byte file is read from offset 300 in pieces of 333, 333 and 34; files of 700 bytes or
    // less start at 0.
    f_lseek(&f, f_size(&f) > 700 ? f_size(&f) - 700 : 0);
    while (f_read(&f, buf, 333, &br) == FR_OK && br) {
    }
    f_close(&f);
}

// A corrupt directory can contain itself, so depth stops at 6 and `budget`, shared by the whole
// recursion, bounds the entries visited.
void walk(const std::string& dir, int depth, int* budget) {
    DIR d;
    if (depth > 6 || f_opendir(&d, dir.c_str()) != FR_OK)
        return;
    FILINFO fi;
    while (--*budget > 0 && f_readdir(&d, &fi) == FR_OK && fi.fname[0]) {
        const std::string path = dir + "/" + fi.fname;
        FILINFO st;
        f_stat(path.c_str(), &st);
        if (fi.fattrib & AM_DIR) {
            walk(path, depth + 1, budget);
        } else {
            read_file(path);
        }
    }
    f_rewinddir(&d);
    f_readdir(&d, &fi);
    f_closedir(&d);
}

void change(const std::string& vol, uint8_t flags) {
    const std::string dir = vol + "/fz dir";
    f_mkdir(dir.c_str());
    FIL f;
    const std::string file = dir + "/A new file with a long name.txt";
    if (f_open(&f, file.c_str(), FA_READ | FA_WRITE | FA_OPEN_ALWAYS) == FR_OK) {
        static const uint8_t data[5000] = {1, 2, 3};
        UINT bw;
        f_write(&f, data, sizeof data, &bw);
        // Seeking past the end of a writable file extends it, so the next write ends at 9100 or
        // 70100. The truncation at 1234 then has a cluster chain to release.
        f_lseek(&f, (flags & kGrowFar) ? 70000 : 9000);
        f_write(&f, data, 100, &bw);
        f_lseek(&f, 1234);
        f_truncate(&f);
        f_close(&f);
    }
    // Whatever the volume held first gets changed too.
    DIR d;
    FILINFO fi;
    if (f_opendir(&d, (vol + "/").c_str()) == FR_OK) {
        // On a volume that was empty this can be the directory made above.
        if (f_readdir(&d, &fi) == FR_OK && fi.fname[0]) {
            const std::string first = vol + "/" + fi.fname;
            if (!(fi.fattrib & AM_DIR) &&
                f_open(&f, first.c_str(), FA_WRITE | FA_OPEN_APPEND) == FR_OK) {
                UINT bw;
                f_write(&f, "appended", 8, &bw);
                f_close(&f);
            }
            if (flags & kRenameFirst)
                f_rename(first.c_str(), (vol + "/renamed").c_str());
            if (flags & kRemoveFirst)
                f_unlink(first.c_str());
        }
        f_closedir(&d);
    }
    // Moves the file out of its directory under a shorter name, then deletes it; both simply fail
    // if it was never created.
    f_rename(file.c_str(), (vol + "/moved.txt").c_str());
    f_unlink((vol + "/moved.txt").c_str());
    if (flags & kSetLabel)
        f_setlabel((vol + "New Label").c_str());
}

}  // namespace

// Each kept sector costs 516 bytes, so one non-zero sector encodes to 517 with the flags. A
// partial sector at the end of the image is dropped.
std::vector<uint8_t> encode(const uint8_t* image, size_t size, uint8_t flags) {
    std::vector<uint8_t> out{flags};
    static const uint8_t zeros[512] = {};
    for (size_t s = 0; s * 512 + 512 <= size && s < kFuzzSectors; s++) {
        if (std::memcmp(image + s * 512, zeros, 512) == 0)
            continue;
        for (int i = 0; i < 4; i++)
            out.push_back(uint8_t(s >> (8 * i)));
        out.insert(out.end(), image + s * 512, image + s * 512 + 512);
    }
    return out;
}

void link_drive() {
    static bool linked = false;
    static char path[4];
    // Linking again would register a further drive, so it happens once per process; the contents
    // are reset on each call so that no input sees sectors of an earlier one.
    if (!linked) {
        FATFS_LinkDriver(&kDriver, path);
        linked = true;
    }
    g_drive = Drive{};
}

void start_blank_drive() {
    link_drive();
    g_drive.guard = false;
}

std::vector<uint8_t> encode_drive(uint8_t flags) {
    std::vector<uint8_t> out{flags};
    // The hash map has no defined order; sorting by sector number makes the seed bytes
    // reproducible.
    std::map<uint32_t, const Sector*> sorted;
    for (const auto& [n, s] : g_drive.sectors)
        sorted[n] = &s;
    static const Sector zeros{};
    for (const auto& [n, s] : sorted) {
        if (*s == zeros)
            continue;
        for (int i = 0; i < 4; i++)
            out.push_back(uint8_t(n >> (8 * i)));
        out.insert(out.end(), s->begin(), s->end());
    }
    return out;
}

// The order matters: sectors are loaded first, the guard's limits are taken from sector 0 next,
// and only then is the library let loose. Later writes do not move the limits.
void run_one(const uint8_t* data, size_t size) {
    link_drive();
    if (size == 0)
        return;
    const uint8_t flags = data[0];
    for (size_t at = 1; at < size; at += 516) {
        // A record cut short reads as if padded with zeros.
        uint8_t head[4] = {};
        std::memcpy(head, data + at, std::min<size_t>(4, size - at));
        // Sector number 0x20005 lands on sector 5. When a sector occurs twice the later record
        // wins, and the fill clears what the earlier one left.
        Sector& s = g_drive.sectors[le32(head) % kFuzzSectors];
        s.fill(0);
        if (at + 4 < size)
            std::memcpy(s.data(), data + at + 4, std::min<size_t>(512, size - at - 4));
    }
    Sector mbr{};
    if (auto it = g_drive.sectors.find(0); it != g_drive.sectors.end())
        mbr = it->second;
    for (int p = 0; p < 2; p++) {
        // Partition entries are 16 bytes each from offset 446, with the first sector at 8 and the
        // count at 12. Start 2048 and count 1000 allow sectors 2048 to 3047. Without a sector 0
        // both ranges are empty.
        g_drive.part_start[p] = le32(mbr.data() + 446 + p * 16 + 8);
        g_drive.part_end[p] = g_drive.part_start[p] + le32(mbr.data() + 446 + p * 16 + 12);
    }
    static FATFS fs[2];
    const char* vols[2] = {"0:", "1:"};
    for (int v = 0; v < 2; v++) {
        if (!(flags & (v ? kMountVolume1 : kMountVolume0)) || f_mount(&fs[v], vols[v], 1) != FR_OK)
            continue;
        int budget = 400;
        walk(vols[v], 0, &budget);
        DWORD nfree;
        FATFS* pfs;
        f_getfree(vols[v], &nfree, &pfs);
        TCHAR label[24];
        DWORD vsn;
        f_getlabel(vols[v], label, &vsn);
        if (flags & kChange)
            change(vols[v], flags);
        // Reads the tree again as the changes left it, with a fresh budget.
        if (flags & kWalkAgain) {
            budget = 400;
            walk(vols[v], 0, &budget);
        }
    }
    // Done for both volumes even if mounting failed, because f_mount registers the object before
    // it examines the volume.
    f_mount(nullptr, "0:", 0);
    f_mount(nullptr, "1:", 0);
}

}  // namespace ff_fuzz
