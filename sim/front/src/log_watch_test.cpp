#include "log_watch.h"

#include <gtest/gtest.h>

#include <string>

namespace sim::front {
namespace {

void feed(LogWatch& w, const std::string& s, Nanoseconds t) {
    w.feed(reinterpret_cast<const uint8_t*>(s.data()), s.size(), t);
}

TEST(LogWatchTest, FindsStageLinesAcrossChunksAndIgnoresOthers) {
    LogWatch w;
    int calls = 0;
    w.on_stage = [&](const StageEvent&) { ++calls; };
    const std::string line = "12 \x1b[32m[I][UpdWorker] \x1b[0mStage 3, progress 0\r\n";
    // Byte by byte: the event carries the time of the line's last byte.
    for (size_t i = 0; i < line.size(); ++i) {
        feed(w, line.substr(i, 1), 100 + i);
    }
    feed(w, "13 \x1b[32m[I][Updater] \x1b[0mStage 4, progress 0\r\n", 200);          // another tag
    feed(w, "14 \x1b[32m[I][UpdWorker] \x1b[0mStage 4, progress 7 extra\r\n", 300);  // not the format
    feed(w, "15 \x1b[31m[E][UpdWorker] \x1b[0mStage 13, progress 0\r\n", 400);
    ASSERT_EQ(w.stages().size(), 2u);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(w.stages()[0].stage, 3);
    EXPECT_EQ(w.stages()[0].time, 100 + line.size() - 1);
    EXPECT_EQ(w.stages()[1].stage, kStageError);
    EXPECT_STREQ(stage_name(3), "Writing flash");
    EXPECT_STREQ(stage_name(99), "Error");
}

TEST(LogWatchTest, KeepsTheFirstCrashLineWithoutColour) {
    LogWatch w;
    feed(w, "\r\n\x1b[0;31m[CRASH][StorageSrv] kelo_check failed\r\n\tr0 : 0\r\n", 1);
    feed(w, "\x1b[0;31m[CRASH][Init] later\r\n", 2);
    EXPECT_EQ(w.crash_line(), "[CRASH][StorageSrv] kelo_check failed");
    EXPECT_EQ(LogWatch::plain("a\x1b[1;31mb\x1b[0mc\r"), "abc");
}

TEST(LogWatchTest, AnEndlessLineDoesNotGrowWithoutBound) {
    LogWatch w;
    std::string noise(100000, 'x');
    feed(w, noise, 1);
    feed(w, "\n7 [I][UpdWorker] Stage 1, progress 0\n", 2);
    ASSERT_EQ(w.stages().size(), 1u);
}

}  // namespace
}  // namespace sim::front
