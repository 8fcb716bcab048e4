#include "sim/bus.h"

#include <gtest/gtest.h>

#include <vector>

#include "mmio/mmio.h"
#include "sim/diagnostics.h"
#include "sim/test_support.h"

namespace sim {
namespace {

// A block of plain registers that records every access.
class Regs : public RegisterModel {
  public:
    explicit Regs(const char* n) : n_(n) {}
    const char* name() const override { return n_; }
    uint32_t read(uint32_t offset, unsigned size) override {
        log.push_back({false, offset, 0, size});
        return value + offset;
    }
    void write(uint32_t offset, uint32_t v, unsigned size) override {
        log.push_back({true, offset, v, size});
    }
    void reset() override { ++resets; }

    struct Access {
        bool write;
        uint32_t offset, value;
        unsigned size;
        bool operator==(const Access&) const = default;
    };
    const char* n_;
    std::vector<Access> log;
    uint32_t value = 0x1000;
    int resets = 0;
};

class BusTest : public ::testing::Test {
  protected:
    void SetUp() override { reset_for_test(); }
};

TEST_F(BusTest, DispatchesByWindowWithOffsetAndSize) {
    Regs a("A"), b("B");
    bus_map(0x40000000, 0x400, &a);
    bus_map(0x40000400, 0x400, &b);
    EXPECT_EQ(mmio_read32(0x40000010), 0x1010u);
    mmio_write16(0x40000402, 0xBEEF);
    mmio_write8(0x400003FF, 0x5A);
    EXPECT_EQ(mmio_read8(0x40000401), 0x01u);  // truncated to the access size
    EXPECT_EQ(a.log, (std::vector<Regs::Access>{{false, 0x10, 0, 4}, {true, 0x3FF, 0x5A, 1}}));
    EXPECT_EQ(b.log, (std::vector<Regs::Access>{{true, 2, 0xBEEF, 2}, {false, 1, 0, 1}}));
    EXPECT_EQ(now(), 4 * kBusAccessCost);
    bus_reset_models();
    EXPECT_EQ(a.resets, 1);
}

TEST_F(BusTest, UnmappedAccessEndsTheRunAsAFault) {
    Regs a("A");
    bus_map(0x40000000, 0x100, &a);
    struct Case {
        uintptr_t addr;
        bool write;
    } cases[] = {{0x40000100, false}, {0x3FFFFFFC, true}, {0x400000FE, false}};
    for (const Case& c : cases) {
        reset_for_test();
        bus_map(0x40000000, 0x100, &a);
        try {
            if (c.write) {
                mmio_write32(c.addr, 1);
            } else {
                mmio_read32(c.addr);  // 0x400000FE: straddles the window's end
            }
            ADD_FAILURE() << std::hex << c.addr;
        } catch (const RunEnded& e) {
            EXPECT_EQ(e.outcome(), Outcome::Fault);
            EXPECT_NE(outcome_detail().find("bus fault"), std::string::npos) << outcome_detail();
        }
    }
}

TEST_F(BusTest, OverlapIsFatalAndUnmapFreesTheWindow) {
    Regs a("A"), b("B");
    bus_map(0x40000000, 0x100, &a);
    EXPECT_THROW(bus_map(0x400000F0, 0x100, &b), RunEnded);
    reset_for_test();
    bus_map(0x40000000, 0x100, &a);
    bus_unmap(&a);
    bus_map(0x40000000, 0x100, &b);
    mmio_write32(0x40000000, 7);
    EXPECT_TRUE(a.log.empty());
    EXPECT_EQ(b.log.size(), 1u);
}

TEST_F(BusTest, PollingAnUnchangingRegisterSleepsToTheNextEvent) {
    Regs status("STATUS");
    bus_map(0x40000000, 4, &status);
    schedule_at(5 * kMillisecond, [&] { status.value = 0x2000; });
    int reads = 0;
    while (mmio_read32(0x40000000) != 0x2000) {
        ++reads;
    }
    // The loop slept in steps of at most a millisecond and woke when the
    // event changed the value, without millions of reads.
    EXPECT_LT(reads, 64 * 6);
    EXPECT_GE(now(), 5 * kMillisecond);
    EXPECT_LT(now(), 5 * kMillisecond + kMicrosecond);
}

TEST_F(BusTest, PollingWithATimeOutBetweenReadsStillSleeps) {
    Regs status("STATUS");
    Regs counter("COUNTER");  // a cycle counter and a switch request in one
    bus_map(0x40000000, 4, &status);
    bus_map(0x40001000, 4, &counter);
    bus_mark_bookkeeping(0x40001000);
    for (Nanoseconds at : {5 * kMillisecond, 9 * kMillisecond}) {
        status.value = 0;
        schedule_at(at, [&] { status.value = 1; });
        int reads = 0;
        while (mmio_read32(0x40000000) == 0) {
            mmio_read32(0x40001000);
            mmio_write32(0x40001000, 1);  // a yield's switch request
            ++reads;
        }
        EXPECT_GE(now(), at);
        EXPECT_LT(now(), at + kMicrosecond);
        // The second wait on the same register sleeps sooner.
        EXPECT_LT(reads, at == 5 * kMillisecond ? 64 * 6 : 4 * 5);
    }
    // A plain register between the reads is not a clock: the loop reads on
    // (a status bit checked between reads of a data register) and sees the
    // change when it happens.
    Regs data("DATA");
    bus_map(0x40002000, 4, &data);
    status.value = 0;
    Nanoseconds until = now() + 50 * kMicrosecond;
    schedule_at(until, [&] { status.value = 1; });
    int reads = 0;
    while (mmio_read32(0x40000000) == 0) {
        mmio_read32(0x40002000);
        ++reads;
    }
    EXPECT_GT(reads, 900);
    EXPECT_LT(now(), until + 3 * kBusAccessCost);
}

// A register whose waits end in a change sleeps through events that leave it
// as it was; a loop that counts its polls of a bit that never changes keeps
// the long watch, so its polls stay close to their bus time.
TEST_F(BusTest, OnlyRegistersWhoseWaitsEndSleepThroughUnrelatedEvents) {
    Regs status("STATUS"), stuck("STUCK");
    bus_map(0x40000000, 4, &status);
    bus_map(0x40001000, 4, &stuck);
    for (int i = 1; i <= 100; ++i) {
        schedule_at(i * 10 * kMicrosecond, [] {});  // another model's traffic
    }
    for (Nanoseconds at : {300 * kMicrosecond, 900 * kMicrosecond}) {
        status.value = 0;
        schedule_at(at, [&] { status.value = 1; });
        int reads = 0;
        while (mmio_read32(0x40000000) == 0) {
            ++reads;
        }
        EXPECT_LT(now(), at + kMicrosecond);
        // The second wait reads about once per unrelated event.
        EXPECT_LT(reads, at == 300 * kMicrosecond ? 64 * 31 : 2 * 60);
    }
    Nanoseconds from = now();
    for (int i = 0; i < 6400; ++i) {
        mmio_read32(0x40001000);
    }
    EXPECT_LT(now() - from, 110 * kMillisecond);
}

TEST_F(BusTest, PollingSeesRegistersComputedFromTimeWithoutEvents) {
    // A counter model with no events of its own: its value follows the clock.
    class Seconds : public Regs {
      public:
        Seconds() : Regs("RTC") {}
        uint32_t read(uint32_t, unsigned) override {
            return static_cast<uint32_t>(now() / kSecond);
        }
    } rtc;
    bus_map(0x40000000, 4, &rtc);
    schedule_at(3600 * kSecond, [] {});  // something far away
    while (mmio_read32(0x40000000) == 0) {
    }
    // Seen within a step of the change, not at the far event.
    EXPECT_LE(now(), kSecond + kMillisecond);
}

TEST_F(BusTest, PollingWithNothingScheduledIsAFault) {
    Regs status("STATUS");
    bus_map(0x40000000, 4, &status);
    EXPECT_THROW(
        for (;;) { mmio_read32(0x40000000); }, RunEnded);
    EXPECT_NE(outcome_detail().find("nothing left to happen"), std::string::npos);
}

TEST_F(BusTest, ReportsAreKept) {
    Regs a("FLASH");
    bus_report(a, "write to unimplemented field");
    ASSERT_EQ(bus_reports().size(), 1u);
    EXPECT_EQ(bus_reports()[0], "FLASH: write to unimplemented field");
}

TEST(BusDma, AddressesMapBackToTheBufferAndNothingElse) {
    // Buffers in far-apart host pages (static data, heap, stack) and one
    // that crosses into the next byte of a page keep their own addresses.
    static uint8_t in_data[64];
    std::vector<uint8_t> on_heap(64);
    uint8_t on_stack[64];
    for (uint8_t* p : {in_data + 1, on_heap.data(), on_stack + 3}) {
        uint32_t a = mmio_dma_address(p);
        EXPECT_EQ(bus_dma_pointer(a), p);
        EXPECT_EQ(bus_dma_pointer(a + 5), p + 5);
        EXPECT_EQ(a & 3, reinterpret_cast<uintptr_t>(p) & 3);  // alignment is the buffer's
        EXPECT_EQ(mmio_dma_address(p), a);                     // stable while in use
    }
    EXPECT_EQ(bus_dma_pointer(0x20000000u), nullptr);  // plain SRAM address: not a mapped buffer
    EXPECT_EQ(bus_dma_pointer(0xFFFFFFF0u), nullptr);
}

}  // namespace
}  // namespace sim
