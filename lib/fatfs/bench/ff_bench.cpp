// Host throughput of the FAT stand-in over a RAM drive, each figure set
// against a plain memcpy of the same bytes measured in the same run.
//   ff_bench [repeats]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fatfs_host.h"
#include "ff.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Ends the process with status 1, so that no figure is printed for an operation that failed part
// way.
void must(FRESULT r, const char* what) {
    if (r != FR_OK) {
        std::fprintf(stderr, "ff_bench: %s failed: %d\n", what, int(r));
        std::exit(1);
    }
}

// Best of `repeats` runs of `fn`, in seconds.
template <typename F>
double best(int repeats, F fn) {
    // Starts far above a real run time, so the first run replaces it; it comes back unchanged when
    // `repeats` is zero or less.
    double t = 1e9;
    for (int i = 0; i < repeats; i++) {
        const auto t0 = Clock::now();
        fn();
        // The minimum is kept because other load on the host can only lengthen a run.
        t = std::min(t, seconds_since(t0));
    }
    return t;
}

// Volatile, so the store in memcpy_time() must happen and the copies before it cannot be dropped
// as unused.
volatile uint8_t g_sink;

// Copies in pieces of `chunk` bytes, so the baseline pays the same per-call split as the file
// operation it is compared with.
double memcpy_time(size_t bytes, size_t chunk, int repeats) {
    std::vector<uint8_t> src(bytes, 0x5A), dst(bytes);
    return best(repeats, [&] {
        for (size_t at = 0; at < bytes; at += chunk)
            std::memcpy(dst.data() + at, src.data() + at, std::min(chunk, bytes - at));
        g_sink = dst[bytes / 2];
    });
}

struct Volume {
    const char* name;
    BYTE fmt;
};

// MB here is 10^6 bytes: 16 MiB in 0.01 s prints 1677.7 MB/s, and a memcpy time of 0.002 s gives a
// ratio of 0.200.
void report(const char* what, const char* vol, size_t bytes, double t, double t_memcpy) {
    std::printf("%-28s %-6s %9.1f MB/s   memcpy %9.1f MB/s   ratio %6.3f\n", what, vol,
                bytes / t / 1e6, bytes / t_memcpy / 1e6, t_memcpy / t);
}

}  // namespace

int main(int argc, char** argv) {
    const int repeats = argc > 1 ? std::atoi(argv[1]) : 3;
    constexpr size_t kFile = 16 << 20, kChunk = 64 << 10;
    constexpr int kSmallFiles = 1000;
    constexpr size_t kSmall = 100;
    constexpr size_t kDrive = 64 << 20;
    // Two baselines: 256 copies of 64 KiB for the big file, 1000 copies of 100 bytes for the small
    // ones.
    const double t_copy = memcpy_time(kFile, kChunk, repeats);
    const double t_small_copy = memcpy_time(kSmall * kSmallFiles, kSmall, repeats);
    std::printf(
        "ratio = memcpy time / file-system time for the same bytes (1.0 = as fast as memcpy)\n");
    const Volume vols[] = {{"exFAT", FM_EXFAT}, {"FAT32", FM_FAT32}};
    // Resident memory: first-touch page faults would be charged to the file system.
    std::vector<uint8_t> drive(kDrive);
    std::vector<uint8_t> data(kFile, 0xA5), back(kFile);
    for (const Volume& v : vols) {
        fatfs_host::attach_memory(drive.data(), kDrive);
        // Partition 0 lets FatFs locate the volume itself, which suits FM_SFD: that format puts no
        // partition table on the drive.
        VolToPart[0] = {0, 0};
        BYTE work[512];
        const MKFS_PARM opt = {BYTE(v.fmt | FM_SFD), 0, 0, 0, 0};
        must(f_mkfs("0:", &opt, work, sizeof work), "f_mkfs");
        // FatFs keeps a pointer to this object, so it has to outlive the file calls up to the
        // unmount at the end of the loop body.
        FATFS fs;
        must(f_mount(&fs, "0:", 1), "f_mount");
        // FA_CREATE_ALWAYS empties the file left by the previous run. The close is timed too,
        // since it writes out cached data and the directory entry.
        const double t_write = best(repeats, [&] {
            FIL f;
            UINT bw;
            must(f_open(&f, "0:/big.bin", FA_WRITE | FA_CREATE_ALWAYS), "f_open");
            for (size_t at = 0; at < kFile; at += kChunk)
                must(f_write(&f, data.data() + at, kChunk, &bw), "f_write");
            must(f_close(&f), "f_close");
        });
        const double t_read = best(repeats, [&] {
            FIL f;
            UINT br;
            must(f_open(&f, "0:/big.bin", FA_READ), "f_open");
            for (size_t at = 0; at < kFile; at += kChunk)
                must(f_read(&f, back.data() + at, kChunk, &br), "f_read");
            must(f_close(&f), "f_close");
        });
        // Compared outside the timed section; `back` holds what the last read run delivered.
        if (back != data) {
            std::fprintf(stderr, "ff_bench: read back differs\n");
            return 1;
        }
        // A new directory for each run: FA_CREATE_NEW fails on an existing name, and a directory
        // already holding 1000 entries would make later runs slower.
        int round = 0;
        const double t_small = best(repeats, [&] {
            const std::string dir = "0:/small" + std::to_string(round++);
            must(f_mkdir(dir.c_str()), "f_mkdir");
            for (int i = 0; i < kSmallFiles; i++) {
                FIL f;
                UINT bw;
                const std::string name = dir + "/file_" + std::to_string(i) + ".txt";
                must(f_open(&f, name.c_str(), FA_WRITE | FA_CREATE_NEW), "f_open");
                must(f_write(&f, data.data(), kSmall, &bw), "f_write");
                must(f_close(&f), "f_close");
            }
        });
        report("sequential write 16 MiB", v.name, kFile, t_write, t_copy);
        report("sequential read 16 MiB", v.name, kFile, t_read, t_copy);
        report("create 1000 files of 100 B", v.name, kSmall * kSmallFiles, t_small, t_small_copy);
        std::printf("%-28s %-6s %9.0f files/s\n", "", v.name, kSmallFiles / t_small);
        f_mount(nullptr, "0:", 0);
        fatfs_host::detach();
        // Puts the drive back to the zeros it began with, so the next format finds no remains of
        // the previous one.
        std::memset(drive.data(), 0, kDrive);
    }
    return 0;
}
