// Kermit throughput of the co-processor update at the three line rates the
// update task uses, in device time on the simulated board, against the bound
// Kermit's own encoding of the same image allows.
//
// For each rate: the image's bytes per second over the line rate in bytes per
// second (ten bits a byte), and the same for the bound: the encoded data (control
// prefixes), each data packet's framing and acknowledgement, and the Send-Init,
// header, end-of-file and break exchanges, sent back to back with no gap.
#include <cstdio>
#include <random>
#include <string>

#include "coproc_board.h"

namespace {

using coproc_test::Bytes;

// Device milliseconds of the log line containing `text` (the tick stamp that
// starts the line), or -1.
long tick_of(const std::string& log, const std::string& text) {
    size_t at = log.find(text);
    if (at == std::string::npos)
        return -1;
    size_t start = log.rfind('\n', at);
    start = start == std::string::npos ? 0 : start + 1;
    return std::stol(log.substr(start));
}

// Line bytes of the whole exchange if every data packet carried the most the
// receiver accepts (9024: 9023 encoded bytes and the check).
double bound_line_bytes(const Bytes& image) {
    double encoded = 0;
    for (uint8_t b : image)
        encoded += ((b & 0x60) == 0 || b == 0x7F || b == '#') ? 2 : 1;
    double packets = static_cast<double>(static_cast<uint64_t>(encoded + 9022) / 9023);
    const double data_framing = 9 + 6;  // D packet frame + its acknowledgement
    const double exchanges =
        (19 + 19) + (16 + 6) + (6 + 6) + (6 + 6);  // S, F, Z, B and their answers
    return encoded + packets * data_framing + exchanges;
}

}  // namespace

int main() {
    std::mt19937 rng(2024);
    Bytes image(256 * 1024);
    for (auto& b : image)
        b = static_cast<uint8_t>(rng());
    const double bound = bound_line_bytes(image);
    const uint32_t rates[] = {921600, 460800, 230400};
    std::printf("Kermit upload of a %zu-byte random image, device time\n", image.size());
    std::printf("%8s %10s %12s %12s %12s\n", "baud", "upload ms", "achieved", "bound", "of bound");
    int failures = 0;
    for (uint8_t throttle = 0; throttle < 3; throttle++) {
        coproc_test::Scenario s;
        s.image = image;
        s.attempts = 1;
        s.first_throttle = throttle;
        s.chip.install_time = 100 * 1000 * 1000;
        coproc_test::Result r = coproc_test::run(s);
        long start = tick_of(r.log, "Kermit init");
        long end = tick_of(r.log, "Kermit upload complete");
        if (r.attempts != std::vector<bool>{true} || start < 0 || end <= start) {
            std::printf("%8u upload failed\n%s\n", rates[throttle], r.log.c_str());
            failures++;
            continue;
        }
        double seconds = (end - start) / 1000.0;
        double line_bytes_per_s = rates[throttle] / 10.0;
        double achieved = image.size() / seconds / line_bytes_per_s;
        double bound_ratio = image.size() / bound;
        std::printf("%8u %10ld %12.4f %12.4f %11.1f%%\n", rates[throttle], end - start, achieved,
                    bound_ratio, 100.0 * achieved / bound_ratio);
    }
    std::printf(
        "achieved and bound: image bytes per line byte; goal at 921600: at least 95%% of the "
        "bound\n");
    return failures ? 1 : 0;
}
