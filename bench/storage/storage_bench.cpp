// Storage throughput on the simulated board: a sequential write and read of
// one large file and the creation of many small files through the storage
// API, in device time, against the bus limit of the card model (4 data lines
// at the card clock the driver negotiated), measured in the same run. Also
// how much device time a host second simulates.
//
// Device time covers what the card, the controller and the bus take; the
// processor's own computing time is not modelled, so the figures are an upper
// bound for computing-heavy work.
//
// Usage: storage_bench [--quick]
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sim/time.h"
#include "storage.h"
#include "storage_board.h"

namespace {

struct Phase {
    const char* name;
    uint64_t bytes = 0;
    sim::Nanoseconds device = 0;
    double host = 0;
};

double host_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

template <typename F>
void measure(Phase& p, F&& body) {
    sim::Nanoseconds d0 = sim::now();
    double h0 = host_now();
    body();
    p.device = sim::now() - d0;
    p.host = host_now() - h0;
}

}  // namespace

int main(int argc, char** argv) {
    bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const size_t file_bytes = quick ? (2u << 20) : (16u << 20);
    const int small_files = quick ? 100 : 1000;
    const size_t chunk = 64 * 1024;

    // An 8 GiB card laid out as the device lays it out, the main volume
    // formatted by mkfs.exfat with its default 32 KiB clusters.
    std::string card = storage_test::temp_path("bench.img");
    storage_test::CardLayout layout;
    layout.total_mib = 8 * 1024;
    storage_test::make_card(card, layout);
    storage_test::BoardConfig cfg;
    cfg.image = card;

    Phase write{"sequential write"}, read{"sequential read"}, files{"small files"};
    bool ok = true;
    auto r = storage_test::run(cfg, [&](Storage* s) {
        std::vector<uint8_t> buf(chunk);
        for (size_t i = 0; i < buf.size(); i++)
            buf[i] = static_cast<uint8_t>(i * 13);
        File* f = storage_file_alloc(s);
        measure(write, [&] {
            ok &= storage_file_open(f, "/ext/big.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS);
            for (size_t done = 0; done < file_bytes; done += chunk)
                ok &= storage_file_write(f, buf.data(), chunk) == chunk;
            ok &= storage_file_close(f);
        });
        write.bytes = file_bytes;
        measure(read, [&] {
            ok &= storage_file_open(f, "/ext/big.bin", FSAM_READ, FSOM_OPEN_EXISTING);
            for (size_t done = 0; done < file_bytes; done += chunk)
                ok &= storage_file_read(f, buf.data(), chunk) == chunk;
            ok &= storage_file_close(f);
        });
        read.bytes = file_bytes;
        ok &= storage_simply_mkdir(s, "/ext/small");
        measure(files, [&] {
            char path[64];
            for (int i = 0; i < small_files; i++) {
                snprintf(path, sizeof path, "/ext/small/file%04d.txt", i);
                ok &= storage_file_open(f, path, FSAM_WRITE, FSOM_CREATE_NEW);
                ok &= storage_file_write(f, path, 100) == 100;
                ok &= storage_file_close(f);
            }
        });
        files.bytes = static_cast<uint64_t>(small_files) * 100;
        storage_file_free(f);
    });
    if (r.outcome != sim::Outcome::Reset || !ok) {
        fprintf(stderr, "storage_bench: run failed (%s)\n%s\n", r.detail.c_str(), r.log.c_str());
        return 1;
    }
    // Four data lines, one bit each per card clock.
    double bus_limit = r.data_clock_hz * 4.0 / 8.0;
    printf("card clock %.1f MHz, 4-bit bus: limit %.2f MB/s\n", r.data_clock_hz / 1e6,
           bus_limit / 1e6);
    for (const Phase* p : {&write, &read}) {
        double rate = p->bytes / (p->device / 1e9);
        printf(
            "%-17s %6.2f MiB in %8.3f device-s: %6.2f MB/s, %.2f of the bus limit; %.2f device-s "
            "per host-s\n",
            p->name, p->bytes / 1048576.0, p->device / 1e9, rate / 1e6, rate / bus_limit,
            (p->device / 1e9) / p->host);
    }
    printf("%-17s %6d files in %8.3f device-s: %.2f ms each; %.2f device-s per host-s\n",
           files.name, small_files, files.device / 1e9, files.device / 1e6 / small_files,
           (files.device / 1e9) / files.host);
    return 0;
}
