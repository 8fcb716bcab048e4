// Unpacking a 32 MiB tree of 2000 files onto the simulated card, from a plain
// and from a compressed archive, against copying the same bytes into the same
// files through the storage API; and the decoder's host throughput. Prints
// ratios measured in this run. Usage: toolbox_tar_bench [files] [MiB]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "microtar.h"
#include "sim/time.h"
#include "storage_board.h"
#include "toolbox/compress.h"
#include "toolbox/compress_test_support.h"
#include "toolbox/tar/tar_archive.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Result of one run. Host seconds are real time spent simulating, device seconds are simulated
// time; ok stays false unless the body reports success.
struct Measure {
    double host_s = 0;
    double device_s = 0;
    bool ok = false;
};

struct Item {
    std::string name;
    uint32_t size;
    // Zero until main walks the archive's headers and fills it in.
    uint32_t offset;  // of the data in the plain archive
};

// Runs the body on a board started for this one measurement. Both clocks are read inside the
// callback, so starting and stopping the board is left out of the figures.
Measure timed(const std::string& image, const std::function<bool(Storage*)>& body) {
    Measure m;
    storage_test::BoardConfig config;
    config.image = image;
    storage_test::run(config, [&](Storage* storage) {
        const auto host_start = Clock::now();
        const sim::Nanoseconds device_start = sim::now();
        m.ok = body(storage);
        m.device_s = static_cast<double>(sim::now() - device_start) / 1e9;
        m.host_s = std::chrono::duration<double>(Clock::now() - host_start).count();
    });
    return m;
}

// Making the output directory and opening the archive are part of the measured work, as they are
// in plain_copy. The && skips unpacking after a failed open, and the handle is freed either way.
bool unpack(Storage* storage, const char* path, TarOpenMode mode) {
    storage_simply_mkdir(storage, "/ext/out");
    TarArchive* tar = tar_archive_alloc(storage);
    bool ok = tar_archive_open(tar, path, mode) && tar_archive_unpack_to(tar, "/ext/out", nullptr);
    tar_archive_free(tar);
    return ok;
}

// The same directories and bytes, copied from the plain archive's data areas
// into the same files in blocks of 16 KiB.
bool plain_copy(Storage* storage, const std::vector<std::string>& dirs,
                const std::vector<Item>& items) {
    storage_simply_mkdir(storage, "/ext/out");
    for (const auto& d : dirs)
        storage_simply_mkdir(storage, ("/ext/out/" + d).c_str());
    File* in = storage_file_alloc(storage);
    if (!storage_file_open(in, "/ext/in.tar", FSAM_READ, FSOM_OPEN_EXISTING))
        return false;
    std::vector<uint8_t> buffer(16384);
    bool ok = true;
    for (const auto& item : items) {
        File* out = storage_file_alloc(storage);
        ok = ok && storage_file_seek(in, item.offset, true) &&
             storage_file_open(out, ("/ext/out/" + item.name).c_str(), FSAM_WRITE,
                               FSOM_CREATE_ALWAYS);
        for (uint32_t done = 0; ok && done < item.size;) {
            const size_t n = std::min<size_t>(buffer.size(), item.size - done);
            ok = storage_file_read(in, buffer.data(), n) == n &&
                 storage_file_write(out, buffer.data(), n) == n;
            done += n;
        }
        storage_file_free(out);
    }
    storage_file_free(in);
    return ok;
}

// Feeds the decoder from memory. The context pairs the data with the current read position, which
// must not exceed the data's size. Near the end it hands out what is left, and after that 0.
int32_t memory_source(void* context, uint8_t* buffer, size_t size) {
    auto* m = static_cast<std::pair<const std::vector<uint8_t>*, size_t>*>(context);
    const size_t n = std::min(size, m->first->size() - m->second);
    memcpy(buffer, m->first->data() + m->second, n);
    m->second += n;
    return static_cast<int32_t>(n);
}

}  // namespace

int main(int argc, char** argv) {
    const int files = argc > 1 ? atoi(argv[1]) : 2000;
    const int mib = argc > 2 ? atoi(argv[2]) : 32;
    const std::string work = storage_test::temp_path("tar_bench");
    fs::create_directories(work + "/tree");

    // The tree: 40 directories, sizes spread around the mean, text-like data.
    std::mt19937 rng(1);
    std::vector<std::string> dirs;
    for (int d = 0; d < 40; d++) {
        dirs.push_back("d" + std::to_string(d));
        fs::create_directories(work + "/tree/" + dirs.back());
    }
    const uint64_t total = static_cast<uint64_t>(mib) << 20;
    std::vector<Item> items;
    for (int i = 0; i < files; i++) {
        const uint32_t size = static_cast<uint32_t>(total / files / 2 + rng() % (total / files));
        std::string data(size, '\0');
        for (auto& c : data)
            c = (rng() % 8) ? "resource data "[rng() % 14] : static_cast<char>(rng());
        const std::string name = dirs[i % dirs.size()] + "/f" + std::to_string(i) + ".bin";
        std::ofstream(work + "/tree/" + name, std::ios::binary) << data;
        items.push_back({name, size, 0});
    }
    storage_test::shell("cd " + work + "/tree && tar --format=ustar -cf " + work + "/in.tar d*");
    std::ifstream in(work + "/in.tar", std::ios::binary);
    const std::vector<uint8_t> archive{std::istreambuf_iterator<char>(in), {}};

    // Data offsets of the entries, for the plain copy.
    {
        size_t at = 0;
        while (at + 512 <= archive.size() && archive[at] != 0) {
            const std::string name(reinterpret_cast<const char*>(&archive[at]));
            const uint32_t size = static_cast<uint32_t>(
                strtoul(reinterpret_cast<const char*>(&archive[at + 124]), nullptr, 8));
            for (auto& item : items) {
                if (item.name == name)
                    item.offset = static_cast<uint32_t>(at + 512);
            }
            at += 512 + (size + 511) / 512 * 512;
        }
    }
    const auto compressed = compress_test::container(archive, 11, 4);
    std::ofstream(work + "/in.tar.hs", std::ios::binary)
        .write(reinterpret_cast<const char*>(compressed.data()), compressed.size());

    const std::string image = work + "/card.img";
    storage_test::CardLayout layout;
    layout.total_mib = 512;
    layout.main = storage_test::Fs::Fat32;
    storage_test::make_card(image, layout);
    const std::string target = storage_test::mtools_image(image, 2);
    storage_test::shell("mcopy -i " + target + " " + work + "/in.tar ::/in.tar");
    storage_test::shell("mcopy -i " + target + " " + work + "/in.tar.hs ::/in.tar.hs");

    const Measure copy = timed(image, [&](Storage* s) { return plain_copy(s, dirs, items); });
    const Measure plain =
        timed(image, [&](Storage* s) { return unpack(s, "/ext/in.tar", TarOpenModeRead); });
    const Measure packed = timed(
        image, [&](Storage* s) { return unpack(s, "/ext/in.tar.hs", TarOpenModeReadHeatshrink); });

    double decode_mb_s = 0;
    storage_test::BoardConfig config;
    config.image = image;
    storage_test::run(config, [&](Storage*) {
        std::pair<const std::vector<uint8_t>*, size_t> source{&compressed,
                                                              HEATSHRINK_STREAM_HEADER_SIZE};
        const CompressConfigHeatshrink hs = {11, 4, 16384};
        CompressStreamDecoder* decoder =
            compress_stream_decoder_alloc(CompressTypeHeatshrink, &hs, memory_source, &source);
        std::vector<uint8_t> out(16384);
        const auto start = Clock::now();
        size_t done = 0;
        while (done < archive.size()) {
            const size_t n = std::min(out.size(), archive.size() - done);
            if (!compress_stream_decoder_read(decoder, out.data(), n))
                break;
            done += n;
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        decode_mb_s = static_cast<double>(done) / 1e6 / seconds;
        compress_stream_decoder_free(decoder);
    });

    printf(
        "tree: %d files, %.1f MiB; archive %.1f MiB, compressed %.1f MiB (window 11, lookahead "
        "4)\n",
        files, static_cast<double>(total) / (1 << 20), archive.size() / 1048576.0,
        compressed.size() / 1048576.0);
    printf("%-28s %10s %10s %12s %12s %s\n", "", "device s", "host s", "device ratio", "host ratio",
           "ok");
    for (const auto& [name, m] :
         {std::pair{"plain copy (storage API)", copy}, std::pair{"unpack plain tar", plain},
          std::pair{"unpack compressed tar", packed}}) {
        printf("%-28s %10.3f %10.3f %12.3f %12.3f %s\n", name, m.device_s, m.host_s,
               m.device_s / copy.device_s, m.host_s / copy.host_s, m.ok ? "yes" : "NO");
    }
    printf("decoder throughput (host): %.1f MB/s of decoded data\n", decode_mb_s);
    fs::remove_all(work);
    return copy.ok && plain.ok && packed.ok ? 0 : 1;
}
