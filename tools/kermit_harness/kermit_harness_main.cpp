// kermit_harness send LINE FILE     send FILE with the updater's Kermit sender
// kermit_harness receive LINE OUT   receive one file with the co-processor
//                                   model's receiver and write it to OUT
// LINE is a tty (for example one end of `socat pty,raw,echo=0 pty,raw,echo=0`).
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "kermit_harness/kermit_harness.h"
#include "kermit_host_runtime.h"

int main(int argc, char** argv) {
    if (argc != 4 || (std::string(argv[1]) != "send" && std::string(argv[1]) != "receive")) {
        std::fprintf(stderr, "usage: kermit_harness send LINE FILE | receive LINE OUT\n");
        return 64;
    }
    kermit_host::set_log_echo(true);
    int fd = kermit_harness::open_raw_line(argv[2]);
    if (fd < 0) {
        std::perror(argv[2]);
        return 1;
    }
    constexpr int kIdleMs = 20000;
    kermit_harness::Result result;
    if (std::string(argv[1]) == "send") {
        std::ifstream in(argv[3], std::ios::binary);
        if (!in) {
            std::perror(argv[3]);
            return 1;
        }
        kermit_harness::Bytes file((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
        result = kermit_harness::send_file(fd, file, kIdleMs);
    } else {
        result = kermit_harness::receive_file(fd, kIdleMs);
        std::ofstream out(argv[3], std::ios::binary);
        out.write(reinterpret_cast<const char*>(result.file.data()),
                  static_cast<std::streamsize>(result.file.size()));
        if (!out) {
            std::perror(argv[3]);
            return 1;
        }
    }
    close(fd);
    if (!result.ok) {
        std::fprintf(stderr, "kermit_harness: %s\n", result.error.c_str());
        return 1;
    }
    return 0;
}
