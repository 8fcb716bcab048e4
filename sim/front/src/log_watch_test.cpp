/*
 * Checks that the crash line is found whatever the chunking, and that the newline after an
 * overlong line lets the next one be read normally.
 */
#include "log_watch.h"

#include <gtest/gtest.h>

#include <string>

namespace sim::front {
namespace {

void feed(LogWatch& w, const std::string& s) {
    w.feed(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

TEST(LogWatchTest, KeepsTheFirstCrashLineWithoutColourAcrossChunks) {
    LogWatch w;
    const std::string report =
        "\r\n\x1b[0;31m[CRASH][StorageSrv] kelo_check failed\r\n\tr0 : 0\r\n";
    // One byte per call splits both the colour code and the marker between chunks.
    for (char c : report) {
        feed(w, std::string(1, c));
    }
    feed(w, "\x1b[0;31m[CRASH][Init] later\r\n");
    EXPECT_EQ(w.crash_line(), "[CRASH][StorageSrv] kelo_check failed");
    EXPECT_EQ(LogWatch::plain("a\x1b[1;31mb\x1b[0mc\r"), "abc");
}

TEST(LogWatchTest, AnEndlessLineDoesNotGrowWithoutBound) {
    LogWatch w;
    std::string noise(100000, 'x');
    feed(w, noise);
    // The "7 " before the marker must be cut.
    feed(w, "\n7 \x1b[0;31m[CRASH][Init] boom\n");
    EXPECT_EQ(w.crash_line(), "[CRASH][Init] boom");
}

}  // namespace
}  // namespace sim::front
