#include "kelo/log.h"

#include <gtest/gtest.h>

#include <string>

#include "firmware_test.h"
#include "kelo/kelo.h"

namespace {

using kelo_test::run_in_thread;

std::string line(uint32_t tick, const char* colour, const char* letter, const char* tag,
                 const char* message) {
    return std::to_string(tick) + " " + colour + "[" + letter + "][" + tag + "] \x1b[0m" + message +
           "\r\n";
}

TEST(Log, LineBytesForEveryLevel) {
    static std::string expected;
    auto result = run_in_thread([] {
        kelo_log_set_level(KeloLogLevelTrace);
        struct {
            KeloLogLevel level;
            const char* letter;
            const char* colour;
        } levels[] = {
            {KeloLogLevelDefault, " ", "\x1b[0m"},  {KeloLogLevelNone, " ", "\x1b[0m"},
            {KeloLogLevelError, "E", "\x1b[0;31m"}, {KeloLogLevelWarn, "W", "\x1b[0;33m"},
            {KeloLogLevelInfo, "I", "\x1b[0;32m"},  {KeloLogLevelDebug, "D", "\x1b[0;34m"},
            {KeloLogLevelTrace, "T", "\x1b[0;35m"},
        };
        expected.clear();
        for (const auto& l : levels) {
            kelo_delay_tick(3);
            uint32_t tick = kelo_get_tick();
            kelo_log_print_format(l.level, "SvcStartup", "level %d: %s", (int)l.level, "ok");
            expected += line(tick, l.colour, l.letter, "SvcStartup",
                             ("level " + std::to_string(l.level) + ": ok").c_str());
        }
    });
    EXPECT_EQ(result.outcome, sim::Outcome::Reset);
    EXPECT_EQ(result.log, expected);
}

TEST(Log, ThresholdFiltersAndDefaultMeansInfo) {
    auto result = run_in_thread([] {
        // No level has been set yet, so these three calls test the threshold a run starts with:
        // Info passes, Debug and Trace do not.
        kelo_log_print_format(KeloLogLevelDebug, "T", "hidden debug");
        kelo_log_print_format(KeloLogLevelTrace, "T", "hidden trace");
        kelo_log_print_format(KeloLogLevelInfo, "T", "shown info");
        kelo_log_set_level(KeloLogLevelDebug);
        kelo_log_print_format(KeloLogLevelDebug, "T", "shown debug");
        kelo_log_set_level(KeloLogLevelDefault);
        // Default is not stored as such: reading the level back gives Info, and the Debug line
        // that follows is filtered again.
        EXPECT_EQ(kelo_log_get_level(), KeloLogLevelInfo);
        kelo_log_print_format(KeloLogLevelDebug, "T", "hidden again");
    });
    EXPECT_EQ(result.log.find("hidden"), std::string::npos);
    EXPECT_NE(result.log.find("shown info"), std::string::npos);
    EXPECT_NE(result.log.find("shown debug"), std::string::npos);

    // 7 is outside the range of levels and stops the run instead of being clamped.
    auto fatal = run_in_thread([] { kelo_log_set_level(7); });
    EXPECT_EQ(fatal.outcome, sim::Outcome::Crashed);
    EXPECT_EQ(kelo_test::crash_line(fatal), "[CRASH][Test] kelo_check failed");
}

std::string order;
void handler_a(const uint8_t* data, size_t size, void*) {
    order += "A" + std::string((const char*)data, size);
}
void handler_b(const uint8_t* data, size_t size, void*) {
    order += "B" + std::string((const char*)data, size);
}

TEST(Log, HandlersAreUniqueAndNewestIsCalledFirst) {
    auto result = run_in_thread([] {
        order.clear();
        EXPECT_TRUE(kelo_log_add_handler({handler_a, nullptr}));
        // A handler is identified by callback and context together, so adding the same pair twice
        // is refused.
        EXPECT_FALSE(kelo_log_add_handler({handler_a, nullptr}));
        // Same callback, other context: another handler.
        EXPECT_TRUE(kelo_log_add_handler({handler_b, &order}));
        kelo_log_puts("x");
        EXPECT_EQ(order, "BxAx");
        EXPECT_TRUE(kelo_log_remove_handler({handler_a, nullptr}));
        EXPECT_FALSE(kelo_log_remove_handler({handler_a, nullptr}));
        // handler_b was added with &order as context, so a null context matches nothing and
        // handler_b stays registered. The "By" below confirms it.
        EXPECT_FALSE(kelo_log_remove_handler({handler_b, nullptr}));
        order.clear();
        kelo_log_puts("y");
        EXPECT_EQ(order, "By");
    });
    EXPECT_EQ(result.outcome, sim::Outcome::Reset) << result.log;
}

TEST(Log, RawNumberWrites) {
    auto result = run_in_thread([] {
        // The largest value needs all ten digits and zero must still print one. Hex output is
        // lower case with neither prefix nor padding, so 0xAB becomes "ab".
        kelo_log_putu32(4294967295u);
        kelo_log_puts("|");
        kelo_log_putu32(0);
        kelo_log_puts("|");
        kelo_log_puthex32(0xAB);
        kelo_log_puts("|");
        kelo_log_puthex32(0);
        kelo_log_puts("|");
        kelo_log_puthex32(0xFFFFFFFFu);
    });
    EXPECT_EQ(result.log, "4294967295|0|ab|0|ffffffff");
}

// A handler that gives the processor away in the middle of a line.
void slow_handler(const uint8_t*, size_t, void*) {
    kelo_delay_tick(1);
}

TEST(Log, LinesOfTwoThreadsNeverInterleave) {
    auto result = run_in_thread([] {
        kelo_log_add_handler({slow_handler, nullptr});
        KeloThread* other = kelo_thread_alloc_ex(
            "Other", 2048,
            [](void*) -> int32_t {
                for (int i = 0; i < 5; i++) {
                    kelo_log_print_format(KeloLogLevelInfo, "Other", "bbbbbbbb %d", i);
                }
                return 0;
            },
            nullptr);
        kelo_thread_start(other);
        for (int i = 0; i < 5; i++) {
            kelo_log_print_format(KeloLogLevelInfo, "Test", "aaaaaaaa %d", i);
        }
        kelo_thread_join(other);
        kelo_thread_free(other);
    });
    ASSERT_EQ(result.outcome, sim::Outcome::Reset);
    // Every line is whole: header, message and line end together.
    size_t lines = 0;
    size_t pos = 0;
    while (pos < result.log.size()) {
        size_t end = result.log.find("\r\n", pos);
        ASSERT_NE(end, std::string::npos);
        std::string l = result.log.substr(pos, end - pos);
        bool a = l.find("[Test] \x1b[0maaaaaaaa ") != std::string::npos;
        bool b = l.find("[Other] \x1b[0mbbbbbbbb ") != std::string::npos;
        EXPECT_TRUE(a != b) << l;
        EXPECT_EQ(l.find('\r'), std::string::npos);
        lines++;
        pos = end + 2;
    }
    EXPECT_EQ(lines, 10u);
}

bool interrupt_during_line;
void interrupting_handler(const uint8_t* data, size_t size, void*) {
    if (interrupt_during_line &&
        std::string((const char*)data, size).find("mid-line") != std::string::npos) {
        interrupt_during_line = false;
        kelo_test::run_in_interrupt([] { kelo_log_puts("<isr>"); });
    }
}

TEST(Log, RawWriteFromInterruptIsDroppedWhileAThreadHoldsTheLog) {
    auto result = run_in_thread([] {
        kelo_log_add_handler({interrupting_handler, nullptr});
        interrupt_during_line = true;
        kelo_log_print_format(KeloLogLevelInfo, "Test", "mid-line");
        // With nobody in the middle of a line the same write goes out.
        kelo_test::run_in_interrupt([] { kelo_log_puts("<isr-free>"); });
        // A full line cannot be written from an interrupt at all.
        kelo_test::run_in_interrupt(
            [] { kelo_log_print_format(KeloLogLevelError, "Isr", "never"); });
    });
    ASSERT_EQ(result.outcome, sim::Outcome::Reset);
    EXPECT_EQ(result.log.find("<isr>"), std::string::npos);
    EXPECT_NE(result.log.find("mid-line\r\n<isr-free>"), std::string::npos) << result.log;
    EXPECT_EQ(result.log.find("never"), std::string::npos);
}

TEST(Log, NullTextAndNullHandlerAreFatal) {
    auto text = run_in_thread([] { kelo_log_puts(nullptr); });
    EXPECT_EQ(kelo_test::crash_line(text), "[CRASH][Test] kelo_check failed");
    auto handler = run_in_thread([] { kelo_log_add_handler({nullptr, nullptr}); });
    EXPECT_EQ(kelo_test::crash_line(handler), "[CRASH][Test] kelo_check failed");
}

}  // namespace
