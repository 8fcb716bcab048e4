/*
 * Computes timer state on demand from device time instead of stepping a counter. A running timer
 * is described by an origin (epoch_, c0_) and the active prescaler, reload and repetition values;
 * pos() turns a time into an unwrapped position, and time_at() does the reverse. Register accesses
 * first call sync(), which converts the positions passed since the last look into flags. Writes
 * then refresh the interrupt lines and plan one event for the next enabled flag. The same
 * arithmetic answers the GPDMA model's questions about trigger counts and times.
 */
#include "sim/models/timer.h"

#include <array>

#include "sim/bus.h"
#include "sim/irq.h"
#include "sim/scs.h"

namespace sim {
namespace {

constexpr uint32_t CEN = 1u << 0, URS = 1u << 2, OPM = 1u << 3, DIR = 1u << 4, CMS = 3u << 5,
                   ARPE = 1u << 7;
constexpr uint32_t UG = 1u << 0, UIF = 1u << 0;
constexpr uint32_t kMmsUpdate = 2u << 4, kMmsMask = 7u << 4;
constexpr uint32_t kSmsMask = 7u | (1u << 16), kSmsTrigger = 6u;
constexpr uint32_t kTsMask = (7u << 4) | (3u << 20), kTsItr4 = 1u << 20;
constexpr uint32_t kSrMask = 0x1F;  // UIF, CC1IF..CC4IF

using u128 = unsigned __int128;

// The fallback applies when the core clock reads 0 and keeps the divisions by this value defined.
uint64_t timer_clock() {
    return core_clock_hz() ? core_clock_hz() : 160'000'000;
}

class Tim : public RegisterModel, public Timer {
  public:
    Tim(const char* name, uint32_t base, bool advanced, int up_irq, int cc_irq)
        : name_(name), advanced_(advanced), up_irq_(up_irq), cc_irq_(cc_irq) {
        reset();
        bus_map(base, 0x400, this);
    }
    ~Tim() override {
        // The pending event's callback captures this, so it must not outlive the object.
        if (event_)
            cancel(event_);
        bus_unmap(this);
    }

    const char* name() const override { return name_; }

    void reset() override {
        if (event_)
            cancel(event_);
        event_ = 0;
        r_.fill(0);
        r_[kTimArr / 4] = advanced_ ? 0xFFFF : 0xFFFFFFFF;
        arr_ = r_[kTimArr / 4];
        psc_ = rcr_ = 0;
        counting_ = false;
        c0_ = p_last_ = 0;
        trgo_before_ = 0;
        pending_ = false;
    }

    void set_master(Tim* master) { master_ = master; }
    void set_gpdma_trigger(int sel) { gpdma_trigger_ = sel; }

    // --- Timer ---------------------------------------------------------------------------
    uint32_t reg(uint32_t off) override { return read(off, 4); }
    // A timer in slave trigger mode reports its master's state, not its own counting_ flag.
    bool running() const override {
        if (slave_triggered())
            return master_ && master_->running();
        return counting_;
    }
    // Example: PSC 159 and ARR 999 at 160 MHz give 160 * 1000 / 160,000,000 s, which is 1 ms. The
    // 128-bit product keeps large prescaler and reload values from overflowing before the
    // division.
    Nanoseconds period() const override {
        return static_cast<Nanoseconds>(u128(psc_ + 1) * (u128(arr_) + 1) * kSecond /
                                        timer_clock());
    }
    uint64_t count(Nanoseconds t) const override {
        // A time before the origin must be caught here, because pos() subtracts epoch_ from it in
        // unsigned arithmetic.
        if (!counting_ || (r_[kTimCr2 / 4] & kMmsMask) != kMmsUpdate || t < epoch_)
            return trgo_before_;
        return trgo_before_ + uevs(pos(t));
    }
    // Inverse of count(): an event already counted maps to the current origin, and UINT64_MAX
    // means the event will not come under the present settings. With modulus 1000 and no
    // repetition, the second event after trgo_before_ lies at position 2000.
    Nanoseconds time_of(uint64_t n) const override {
        if (n <= trgo_before_)
            return epoch_;
        if (!counting_ || (r_[kTimCr2 / 4] & kMmsMask) != kMmsUpdate)
            return UINT64_MAX;
        uint64_t k = n - trgo_before_;
        if ((r_[kTimCr1 / 4] & OPM) && k > 1)
            return UINT64_MAX;
        return time_at(k * (rcr_ + 1) * modulus());
    }

    // --- registers -----------------------------------------------------------------------
    uint32_t read(uint32_t off, unsigned) override {
        if (off >= r_.size() * 4) {
            bus_report(*this, "read of unimplemented register");
            return 0;
        }
        sync();
        if (off == kTimCnt)
            return counting_ ? static_cast<uint32_t>(pos(now()) % modulus()) : r_[off / 4];
        return r_[off / 4];
    }

    void write(uint32_t off, uint32_t v, unsigned) override {
        if (off >= r_.size() * 4) {
            bus_report(*this, "write of unimplemented register");
            return;
        }
        // Time up to now must be settled under the old settings before the write changes them.
        sync();
        uint32_t& reg = r_[off / 4];
        switch (off) {
            case kTimCr1: {
                if (v & (DIR | CMS))
                    bus_report(*this, "only edge-aligned upcounting is modelled");
                bool was = reg & CEN;
                reg = v;
                if ((v & CEN) && !was) {
                    if (slave_triggered())
                        bus_report(*this,
                                   "CEN set in slave trigger mode: the trigger starts the counter");
                    start();
                } else if (!(v & CEN) && was) {
                    stop();
                }
                break;
            }
            case kTimSr:
                reg &= v;
                break;  // rc_w0
            case kTimEgr:
                // The register itself is not stored, so it reads back as 0.
                if (v & UG)
                    update_generation();
                break;
            case kTimCnt:
                reg = v;
                // A running counter takes its value from the origin, not from r_, so the write has
                // to move the origin.
                if (counting_)
                    rebase(now(), v);
                break;
            case kTimPsc:
            case kTimRcr:
                reg = v;
                pending_ = true;  // loaded at the next update event
                break;
            case kTimArr:
                reg = v;
                // Without preload the new limit acts at once. A running counter is first folded
                // with the old modulus, so arr_ may change only after the rebase.
                if (r_[kTimCr1 / 4] & ARPE)
                    pending_ = true;
                else if (counting_)
                    rebase(now(), static_cast<uint32_t>(pos(now()) % modulus())), arr_ = v;
                else
                    arr_ = v;
                break;
            case kTimCr2:
                reg = v;
                // The MMS field decides whether update events count as triggers, so the GPDMA
                // model must look again.
                notify_trigger();
                break;
            default:
                reg = v;
        }
        update_irq();
        schedule();
    }

  private:
    bool slave_triggered() const {
        return (r_[kTimSmcr / 4] & kSmsMask) == kSmsTrigger &&
               (r_[kTimSmcr / 4] & kTsMask) == kTsItr4;
    }
    uint64_t modulus() const { return uint64_t{arr_} + 1; }
    // Position in counter ticks, not wrapped at the reload value: it starts at c0_ and rounds down
    // to whole ticks. The counter value is this modulo modulus(). Requires t >= epoch_.
    uint64_t pos(Nanoseconds t) const {
        return c0_ +
               static_cast<uint64_t>(u128(t - epoch_) * timer_clock() / (u128(psc_ + 1) * kSecond));
    }
    // Rounds up, so that pos() at the returned time has reached the position. At 160 MHz with PSC
    // 0, one tick is 6.25 ns and gives 7 ns; at 6 ns pos() would still be a tick short, and an
    // event planned there would find no flag to set.
    Nanoseconds time_at(uint64_t position) const {
        u128 ticks = position - c0_;
        u128 den = timer_clock();
        return epoch_ + static_cast<Nanoseconds>((ticks * (psc_ + 1) * kSecond + den - 1) / den);
    }
    uint64_t overflows(uint64_t p) const { return p / modulus(); }
    // With modulus 1000 and rcr_ 2, position 6500 has 6 overflows and so 2 update events.
    // One-pulse mode caps the result at 1.
    uint64_t uevs(uint64_t p) const {
        uint64_t u = overflows(p) / (rcr_ + 1);
        return (r_[kTimCr1 / 4] & OPM) && u > 1 ? 1 : u;
    }
    // Times the counter has equalled v up to p. With modulus 1000, v 300 and p 2500 the result is
    // 3: at 300, 1300 and 2300.
    uint64_t matches(uint64_t p, uint64_t v) const { return p >= v ? (p - v) / modulus() + 1 : 0; }

    void start() {
        counting_ = true;
        epoch_ = now();
        c0_ = p_last_ = r_[kTimCnt / 4] % modulus();
        notify_trigger();
    }
    void stop() {
        r_[kTimCnt / 4] = static_cast<uint32_t>(pos(now()) % modulus());
        // Must run while counting_ is still true, since count() otherwise leaves out the current
        // run.
        trgo_before_ = count(now());
        counting_ = false;
        notify_trigger();
    }
    // New time origin at `t` with counter value `cnt`, keeping the trigger count.
    void rebase(Nanoseconds t, uint64_t cnt) {
        trgo_before_ = count(t);
        epoch_ = t;
        c0_ = p_last_ = cnt;
        notify_trigger();
    }
    // Copies the written values into the active ones that all the arithmetic uses. A timer that is
    // not advanced keeps a repetition value of 0.
    void load_preload() {
        psc_ = r_[kTimPsc / 4];
        arr_ = r_[kTimArr / 4];
        rcr_ = advanced_ ? r_[kTimRcr / 4] & 0xFFFF : 0;
        pending_ = false;
    }
    void update_generation() {
        if ((r_[kTimCr2 / 4] & kMmsMask) == kMmsUpdate)
            ++trgo_before_;
        // The events of the current stretch are banked before load_preload() changes the divisors
        // they were counted with.
        if (counting_)
            trgo_before_ = count(now());
        load_preload();
        if (!(r_[kTimCr1 / 4] & URS))
            r_[kTimSr / 4] |= UIF;
        r_[kTimCnt / 4] = 0;
        epoch_ = now();
        c0_ = p_last_ = 0;
        notify_trigger();
    }

    // Turns what happened since the last look into flags, preload loads and the
    // one-pulse stop.
    void sync() {
        if (!counting_)
            return;
        Nanoseconds t = now();
        uint64_t p = pos(t);
        // The elapsed time is split at the first overflow: flags and triggers before it use the
        // old values, and the rest is measured from a new origin with the loaded ones.
        if (pending_ && overflows(p) > overflows(p_last_)) {
            // The first overflow loads the preloaded values.
            uint64_t at_pos = (overflows(p_last_) + 1) * modulus();
            Nanoseconds at = time_at(at_pos);
            flag_between(p_last_, at_pos);
            trgo_before_ = count(at);
            load_preload();
            epoch_ = at;
            c0_ = p_last_ = 0;
            notify_trigger();
            p = pos(t);
        }
        flag_between(p_last_, p);
        // One-pulse mode stops at its update event even if that is noticed later. The trigger
        // count is taken before counting_ is cleared.
        if ((r_[kTimCr1 / 4] & OPM) && uevs(p) >= 1) {
            trgo_before_ = count(t);
            counting_ = false;
            r_[kTimCr1 / 4] &= ~CEN;
            r_[kTimCnt / 4] = 0;
            notify_trigger();
            return;
        }
        p_last_ = p;
    }

    // Covers positions after from up to and including to, so a match already seen at from is not
    // flagged twice. A compare value beyond the reload value is never reached and sets no flag.
    void flag_between(uint64_t from, uint64_t to) {
        if (uevs(to) > uevs(from))
            r_[kTimSr / 4] |= UIF;
        for (int ch = 0; ch < 4; ++ch) {
            uint64_t v = r_[(kTimCcr1 / 4) + ch];
            if (v < modulus() && matches(to, v) > matches(from, v))
                r_[kTimSr / 4] |= 2u << ch;
        }
    }

    void update_irq() {
        uint32_t active = r_[kTimSr / 4] & r_[kTimDier / 4] & kSrMask;
        // With a shared line the level is set once from all flags; two separate calls would let
        // the second override the first.
        if (up_irq_ == cc_irq_) {
            irq_set_level(up_irq_, active != 0);
        } else {
            irq_set_level(up_irq_, (active & UIF) != 0);
            irq_set_level(cc_irq_, (active & ~UIF) != 0);
        }
    }

    // One event at the next enabled flag that is not set yet.
    void schedule() {
        if (event_)
            cancel(event_);
        event_ = 0;
        // Flags already set or not enabled need no event; sync() catches up on them at the next
        // access.
        uint32_t want = r_[kTimDier / 4] & ~r_[kTimSr / 4] & kSrMask;
        if (!counting_ || !want)
            return;
        uint64_t p = pos(now());
        uint64_t next = UINT64_MAX;
        if (want & UIF)
            next = (p / (modulus() * (rcr_ + 1)) + 1) * modulus() * (rcr_ + 1);
        for (int ch = 0; ch < 4; ++ch) {
            uint64_t v = r_[(kTimCcr1 / 4) + ch];
            if (!(want & (2u << ch)) || v >= modulus())
                continue;
            // Next match after p: with modulus 1000, v 300 and p 2500, base is 2300, already
            // passed, so it becomes 3300.
            uint64_t base = p - p % modulus() + v;
            if (base <= p)
                base += modulus();
            next = std::min(next, base);
        }
        // Loading new values moves all later flag times, so the event may not lie beyond the
        // overflow that loads them.
        if (pending_)
            next = std::min(next, (overflows(p) + 1) * modulus());
        event_ = schedule_at(time_at(next), [this] {
            // Cleared first, so that schedule() does not cancel the event that is now running.
            event_ = 0;
            sync();
            update_irq();
            schedule();
        });
    }

    // Called whenever the origin, the run state or the trigger selection changes, since times
    // obtained from time_of() may then no longer hold.
    void notify_trigger() {
        if (gpdma_trigger_ >= 0 && gpdma_model())
            gpdma_model()->trigger_changed(gpdma_trigger_);
    }

    const char* name_;
    bool advanced_;
    int up_irq_, cc_irq_;
    // Written values, indexed by register offset divided by 4; the last word is BDTR at 0x44.
    std::array<uint32_t, 0x48 / 4> r_{};
    // Active values, which can lag behind r_ while pending_ is set.
    uint32_t psc_ = 0, arr_ = 0, rcr_ = 0;
    bool pending_ = false;
    bool counting_ = false;
    Nanoseconds epoch_ = 0;
    // c0_ is the position at epoch_; p_last_ is the position up to which flags have been settled.
    uint64_t c0_ = 0, p_last_ = 0;
    // Trigger events from before the current origin, kept across stops and rebases and cleared by
    // reset().
    uint64_t trgo_before_ = 0;
    EventId event_ = 0;
    Tim* master_ = nullptr;
    int gpdma_trigger_ = -1;
};

}  // namespace

struct TimerModel::Impl {
    // Interrupt lines: TIM5 48; TIM8 update 52, capture/compare 54.
    Tim tim5{"TIM5", 0x40000C00, false, 48, 48};
    Tim tim8{"TIM8", 0x40013400, true, 52, 54};
};

namespace {
TimerModel* g_timers = nullptr;
}

TimerModel::TimerModel() : impl_(std::make_unique<Impl>()) {
    impl_->tim8.set_master(&impl_->tim5);
    impl_->tim5.set_gpdma_trigger(kGpdmaTrigTim5Trgo);
    // The trigger is attached only if a GPDMA model exists at this moment, so that model has to be
    // created first.
    if (gpdma_model())
        gpdma_model()->attach_trigger(kGpdmaTrigTim5Trgo, &impl_->tim5);
    g_timers = this;
}

TimerModel::~TimerModel() {
    // Detached while impl_ still exists, so the GPDMA model is not left with a pointer to a
    // destroyed timer.
    if (gpdma_model())
        gpdma_model()->attach_trigger(kGpdmaTrigTim5Trgo, nullptr);
    // A model created later may have taken over the global pointer, which must then stay.
    if (g_timers == this)
        g_timers = nullptr;
}

Timer& TimerModel::tim5() {
    return impl_->tim5;
}
Timer& TimerModel::tim8() {
    return impl_->tim8;
}

TimerModel* timer_model() {
    return g_timers;
}

}  // namespace sim
