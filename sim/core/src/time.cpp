#include "sim/time.h"

#include <map>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "sim/test_support.h"
#include "sim_internal.h"

namespace sim {
namespace {

using Key = std::tuple<Nanoseconds, int, EventId>;

struct Clock {
    Nanoseconds now = 0;
    EventId next_id = 1;
    std::map<Key, std::function<void()>> queue;
    std::unordered_map<EventId, Key> keys;
    bool in_event = false;
};

Clock& clock() {
    static Clock c;
    return c;
}

// Runs every event due at or before `until`; the clock moves to each event's
// time as it runs. An event callback that reaches here again (it should not
// consume time) only has its time added by the outer loop.
void run_due(Nanoseconds until) {
    Clock& c = clock();
    if (c.in_event) {
        return;
    }
    while (!c.queue.empty()) {
        auto it = c.queue.begin();
        if (std::get<0>(it->first) > until) {
            break;
        }
        c.now = std::get<0>(it->first);
        std::function<void()> fn = std::move(it->second);
        c.keys.erase(std::get<2>(it->first));
        c.queue.erase(it);
        internal::note_progress();
        c.in_event = true;
        struct Guard {
            ~Guard() { clock().in_event = false; }
        } guard;
        fn();
    }
}

}  // namespace

Nanoseconds now() {
    return clock().now;
}

EventId schedule_at(Nanoseconds at, std::function<void()> fn, int priority) {
    Clock& c = clock();
    if (at < c.now) {
        at = c.now;
    }
    EventId id = c.next_id++;
    Key key{at, priority, id};
    c.queue.emplace(key, std::move(fn));
    c.keys.emplace(id, key);
    return id;
}

EventId schedule_in(Nanoseconds delay, std::function<void()> fn, int priority) {
    Nanoseconds n = clock().now;
    Nanoseconds at = delay > UINT64_MAX - n ? UINT64_MAX : n + delay;
    return schedule_at(at, std::move(fn), priority);
}

bool cancel(EventId id) {
    Clock& c = clock();
    auto it = c.keys.find(id);
    if (it == c.keys.end()) {
        return false;
    }
    c.queue.erase(it->second);
    c.keys.erase(it);
    return true;
}

void consume(Nanoseconds cost) {
    Clock& c = clock();
    if (c.in_event) {
        return;
    }
    Nanoseconds target = c.now + cost;
    run_due(target);
    if (c.now < target) {
        c.now = target;
    }
    internal::preemption_point();
}

Nanoseconds next_event_time() {
    Clock& c = clock();
    return c.queue.empty() ? UINT64_MAX : std::get<0>(c.queue.begin()->first);
}

void advance_to(Nanoseconds t) {
    Clock& c = clock();
    run_due(t);
    if (c.now < t) {
        c.now = t;
    }
}

void advance_by(Nanoseconds delay) {
    advance_to(clock().now + delay);
}

bool run_until_idle(Nanoseconds limit) {
    Clock& c = clock();
    while (!c.queue.empty()) {
        Nanoseconds t = std::get<0>(c.queue.begin()->first);
        if (t > limit) {
            return false;
        }
        run_due(t);
    }
    return true;
}

namespace internal {

void time_reset() {
    Clock& c = clock();
    c.queue.clear();
    c.keys.clear();
    c.now = 0;
    c.next_id = 1;
    c.in_event = false;
}

bool in_event() {
    return clock().in_event;
}

// Moves the clock to `t` running what falls due, without a preemption point:
// the waiting processor takes interrupts itself.
void jump_to(Nanoseconds t) {
    Clock& c = clock();
    run_due(t);
    if (c.now < t) {
        c.now = t;
    }
}

}  // namespace internal
}  // namespace sim
