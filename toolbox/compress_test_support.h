// Test-side compressed containers, made with the real heatshrink encoder.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "heatshrink_encoder.h"

namespace compress_test {

inline std::vector<uint8_t> heatshrink_stream(const std::vector<uint8_t>& payload, uint8_t window,
                                              uint8_t lookahead) {
    heatshrink_encoder* hse = heatshrink_encoder_alloc(window, lookahead);
    if (hse == nullptr)
        std::abort();
    std::vector<uint8_t> out;
    uint8_t buffer[4096];
    auto drain = [&] {
        HSE_poll_res res;
        do {
            size_t polled = 0;
            res = heatshrink_encoder_poll(hse, buffer, sizeof(buffer), &polled);
            out.insert(out.end(), buffer, buffer + polled);
        } while (res == HSER_POLL_MORE);
    };
    size_t at = 0;
    while (at < payload.size()) {
        size_t sunk = 0;
        heatshrink_encoder_sink(hse, const_cast<uint8_t*>(payload.data()) + at, payload.size() - at,
                                &sunk);
        at += sunk;
        drain();
    }
    while (heatshrink_encoder_finish(hse) == HSER_FINISH_MORE)
        drain();
    heatshrink_encoder_free(hse);
    return out;
}

// The 7-byte header ("HSDS", version 1, window, lookahead) and the stream.
inline std::vector<uint8_t> container(const std::vector<uint8_t>& payload, uint8_t window,
                                      uint8_t lookahead) {
    std::vector<uint8_t> out = {'H', 'S', 'D', 'S', 1, window, lookahead};
    const auto stream = heatshrink_stream(payload, window, lookahead);
    out.insert(out.end(), stream.begin(), stream.end());
    return out;
}

// Compressible but not trivial: text-like runs with pseudo-random noise.
inline std::vector<uint8_t> sample_payload(size_t size, uint32_t seed) {
    std::vector<uint8_t> data(size);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; i++) {
        x = x * 1103515245u + 12345u;
        data[i] = (x >> 28) < 4 ? static_cast<uint8_t>(x >> 16)
                                : static_cast<uint8_t>("resource "[i % 9]);
    }
    return data;
}

}  // namespace compress_test
