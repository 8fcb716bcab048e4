#include "sim/bus.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "sim/diagnostics.h"
#include "sim/run.h"
#include "sim/test_support.h"
#include "sim/time.h"
#include "sim_internal.h"

namespace sim {
namespace {

struct Window {
    uint32_t base;
    uint64_t end;  // exclusive; 64 bits so a window may end at 4 GiB
    RegisterModel* model;
};

// A polling loop that reads the same value this many times in a row without
// any event or write in between is waiting for something to happen.
constexpr unsigned kSpinReads = 64;
// A register whose earlier waits slept and then saw its value change is
// waited on again the same way (a byte at a time on a serial line, a status
// bit per card command): it sleeps after this many reads, and at once when an
// event left its value as it was. A register that never changed in a wait
// (a loop that counts its polls of a stuck bit) keeps the long watch.
constexpr unsigned kSpinReadsAgain = 2;
// It then sleeps to the next event, but at most this far: a model may
// compute a register from the time on read without an event of its own.
constexpr Nanoseconds kSpinStep = kMillisecond;
// Polling this long with no event at all cannot end.
constexpr Nanoseconds kSpinHopeless = kSecond;

struct Bus {
    std::vector<Window> windows;  // sorted by base
    std::vector<std::string> reports;
    uint32_t spin_addr = 0;
    uint32_t spin_value = 0;
    uint64_t spin_epoch = 0;
    unsigned spin_count = 0;
    Nanoseconds spin_since = 0;
    bool spin_valid = false;
    bool spin_slept = false;  // the current poll has slept
    // Registers whose waits ended in a change after a sleep, oldest replaced
    // first (0: none; no register lives at address 0).
    std::array<uint32_t, 8> waited{};
    size_t waited_next = 0;
    // Registers a wait touches between polls of its status register: a
    // counter for its time-out, the kernel's switch request when it yields.
    std::vector<uint32_t> bookkeeping;
};

// Constant-initialised: usable by other files' static set-up, and no
// first-use check on every access. Never destroyed: boards held by other
// files' statics unmap their models at exit, in no particular order.
union BusStorage {
    Bus bus;
    constexpr BusStorage() : bus() {}
    ~BusStorage() {}
};
constinit BusStorage g_bus;

Bus& bus() {
    return g_bus.bus;
}

const Window* find(uint32_t addr) {
    auto& w = bus().windows;
    auto it = std::upper_bound(w.begin(), w.end(), addr,
                               [](uint32_t a, const Window& x) { return a < x.base; });
    if (it == w.begin()) {
        return nullptr;
    }
    --it;
    return addr < it->end ? &*it : nullptr;
}

[[noreturn]] void unmapped(const char* what, uint32_t addr, unsigned size) {
    char text[96];
    std::snprintf(text, sizeof text, "bus fault: %s%u at 0x%08" PRIX32 " (no model)", what,
                  size * 8, addr);
    end_run(Outcome::Fault, std::string(text) + " in " + internal::current_context_name());
}

bool is_bookkeeping(uint32_t addr) {
    const auto& k = bus().bookkeeping;
    return std::find(k.begin(), k.end(), addr) != k.end();
}

// Lets a loop that polls an unchanging register sleep to the next event.
void note_read(uint32_t addr, uint32_t value) {
    Bus& b = bus();
    if (is_bookkeeping(addr)) {
        return;
    }
    uint64_t epoch = internal::progress_epoch();
    const bool same = b.spin_valid && b.spin_addr == addr;
    const bool known = std::find(b.waited.begin(), b.waited.end(), addr) != b.waited.end();
    if (same && b.spin_value == value) {
        unsigned limit = known ? kSpinReadsAgain : kSpinReads;
        if (b.spin_epoch != epoch) {
            b.spin_epoch = epoch;
            if (!known) {
                b.spin_count = 0;
                b.spin_since = now();
                return;
            }
            b.spin_count = limit - 1;
        }
        if (++b.spin_count < limit) {
            return;
        }
        b.spin_count = 0;
        b.spin_slept = true;
        Nanoseconds next = next_event_time();
        if (next == UINT64_MAX && now() - b.spin_since >= kSpinHopeless) {
            char text[96];
            std::snprintf(text, sizeof text, "polling 0x%08" PRIX32 " with nothing left to happen",
                          addr);
            end_run(Outcome::Fault, std::string(text) + " in " + internal::current_context_name());
        }
        Nanoseconds to = std::min(next, now() + kSpinStep);
        internal::pace(to);
        consume(to - now());
        return;
    }
    if (same && b.spin_slept && !known) {
        b.waited[b.waited_next] = addr;
        b.waited_next = (b.waited_next + 1) % b.waited.size();
    }
    b.spin_since = now();
    b.spin_valid = true;
    b.spin_slept = false;
    b.spin_addr = addr;
    b.spin_value = value;
    b.spin_epoch = epoch;
    b.spin_count = 0;
}

uint32_t read(uint32_t addr, unsigned size) {
    const Window* w = find(addr);
    if (w == nullptr || addr + uint64_t{size} > w->end) {
        unmapped("read", addr, size);
    }
    uint32_t value = w->model->read(addr - w->base, size);
    consume(kBusAccessCost);
    note_read(addr, value);
    return value;
}

void write(uint32_t addr, uint32_t value, unsigned size) {
    const Window* w = find(addr);
    if (w == nullptr || addr + uint64_t{size} > w->end) {
        unmapped("write", addr, size);
    }
    if (!is_bookkeeping(addr)) {
        bus().spin_valid = false;
    }
    w->model->write(addr - w->base, value, size);
    consume(kBusAccessCost);
}

void read_block(uint32_t addr, uint8_t* dst, size_t size) {
    const Window* w = find(addr);
    if (w == nullptr || addr + uint64_t{size} > w->end) {
        unmapped("read", addr, 1);
    }
    consume(w->model->read_block(addr - w->base, dst, size));
}

}  // namespace

Nanoseconds RegisterModel::read_block(uint32_t offset, uint8_t* dst, size_t size) {
    size_t i = 0;
    Nanoseconds cost = 0;
    for (; i + 4 <= size; i += 4, cost += kBusAccessCost) {
        uint32_t v = read(offset + static_cast<uint32_t>(i), 4);
        std::memcpy(dst + i, &v, 4);
    }
    for (; i < size; ++i, cost += kBusAccessCost) {
        dst[i] = static_cast<uint8_t>(read(offset + static_cast<uint32_t>(i), 1));
    }
    return cost;
}

void bus_map(uint32_t base, uint32_t length, RegisterModel* model) {
    Bus& b = bus();
    uint64_t end = uint64_t{base} + length;
    for (const Window& w : b.windows) {
        if (base < w.end && w.base < end) {
            char text[128];
            std::snprintf(text, sizeof text,
                          "bus: window 0x%08" PRIX32 "+0x%" PRIX32 " of %s overlaps %s", base,
                          length, model->name(), w.model->name());
            std::fprintf(stderr, "sim: %s\n", text);
            end_run(Outcome::Fault, text);
        }
    }
    Window w{base, end, model};
    b.windows.insert(
        std::upper_bound(b.windows.begin(), b.windows.end(), w,
                         [](const Window& x, const Window& y) { return x.base < y.base; }),
        w);
}

void bus_mark_bookkeeping(uint32_t addr) {
    if (!is_bookkeeping(addr)) {
        bus().bookkeeping.push_back(addr);
    }
}

void bus_unmap(RegisterModel* model) {
    auto& w = bus().windows;
    w.erase(
        std::remove_if(w.begin(), w.end(), [model](const Window& x) { return x.model == model; }),
        w.end());
}

void bus_report(const RegisterModel& model, const std::string& message) {
    std::string line = std::string(model.name()) + ": " + message;
    bus().reports.push_back(line);
    std::fprintf(stderr, "sim: %s\n", line.c_str());
}

const std::vector<std::string>& bus_reports() {
    return bus().reports;
}

void bus_reset_models() {
    std::vector<RegisterModel*> done;
    for (const Window& w : bus().windows) {
        if (std::find(done.begin(), done.end(), w.model) == done.end()) {
            done.push_back(w.model);
            w.model->reset();
        }
    }
}

namespace {

// Host buffers as the 32-bit addresses a DMA master is given: each 16 MiB
// page of host memory that holds one gets a slot of the external-memory
// range, reused round-robin (a mapping only has to outlive one transfer).
constexpr uint32_t kDmaWindow = 0x60000000u;
constexpr unsigned kDmaPageBits = 24;
constexpr size_t kDmaSlots = 64;
constexpr uint32_t kDmaOffsetMask = (1u << kDmaPageBits) - 1;

struct DmaPages {
    std::array<uintptr_t, kDmaSlots> page{};
    std::array<bool, kDmaSlots> used{};
    size_t next = 0;
};

DmaPages& dma_pages() {
    static DmaPages pages;
    return pages;
}

}  // namespace

uint8_t* bus_dma_pointer(uint32_t address) {
    uint32_t slot = (address - kDmaWindow) >> kDmaPageBits;
    DmaPages& d = dma_pages();
    if (address < kDmaWindow || slot >= kDmaSlots || !d.used[slot]) {
        return nullptr;
    }
    return reinterpret_cast<uint8_t*>((d.page[slot] << kDmaPageBits) | (address & kDmaOffsetMask));
}

namespace internal {

void bus_reset() {
    Bus& b = bus();
    b.windows.clear();
    b.reports.clear();
    b.bookkeeping.clear();
    b.spin_valid = false;
    b.waited.fill(0);
    b.waited_next = 0;
}

}  // namespace internal
}  // namespace sim

extern "C" {

uint8_t mmio_read8(uintptr_t addr) {
    return static_cast<uint8_t>(sim::read(static_cast<uint32_t>(addr), 1));
}
uint16_t mmio_read16(uintptr_t addr) {
    return static_cast<uint16_t>(sim::read(static_cast<uint32_t>(addr), 2));
}
uint32_t mmio_read32(uintptr_t addr) {
    return sim::read(static_cast<uint32_t>(addr), 4);
}
void mmio_write8(uintptr_t addr, uint8_t v) {
    sim::write(static_cast<uint32_t>(addr), v, 1);
}
void mmio_write16(uintptr_t addr, uint16_t v) {
    sim::write(static_cast<uint32_t>(addr), v, 2);
}
void mmio_write32(uintptr_t addr, uint32_t v) {
    sim::write(static_cast<uint32_t>(addr), v, 4);
}

void mmio_read_block(uintptr_t addr, void* dst, size_t size) {
    sim::read_block(static_cast<uint32_t>(addr), static_cast<uint8_t*>(dst), size);
}

uint32_t mmio_dma_address(const volatile void* buffer) {
    auto host = reinterpret_cast<uintptr_t>(buffer);
    uintptr_t page = host >> sim::kDmaPageBits;
    sim::DmaPages& d = sim::dma_pages();
    size_t slot = sim::kDmaSlots;
    for (size_t i = 0; i < sim::kDmaSlots; ++i) {
        if (d.used[i] && d.page[i] == page) {
            slot = i;
        }
    }
    if (slot == sim::kDmaSlots) {
        slot = d.next;
        d.next = (d.next + 1) % sim::kDmaSlots;
        d.page[slot] = page;
        d.used[slot] = true;
    }
    return sim::kDmaWindow + (static_cast<uint32_t>(slot) << sim::kDmaPageBits) +
           static_cast<uint32_t>(host & sim::kDmaOffsetMask);
}

}  // extern "C"
