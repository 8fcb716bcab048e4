/*
 * Plays a USB power source at the far end of the cable from the UCPD model, and parses the `--usb`
 * text that describes it. After attach it raises VBUS to 5 V, repeats its capabilities until they
 * are acknowledged, answers a Request with Accept or Reject, moves VBUS and confirms with PS_RDY.
 * The steps run as events on simulated time, and the sink's messages arrive through the peer
 * callbacks. A hard reset or a detach bumps `epoch`, which voids work already queued. Only one
 * message can await its GoodCRC at a time, since `pending` and its callback are single slots.
 */
#include "sim/models/usb_pd_source.h"

#include <cmath>
#include <stdexcept>

#include "sim/run.h"

namespace sim {
namespace {

// Source timing (USB PD 3.0), within each rule's range.
constexpr Nanoseconds kFirstSourceCap = 150 * kMillisecond;     // tFirstSourceCap <= 250 ms
constexpr Nanoseconds kSendSourceCap = 150 * kMillisecond;      // tTypeCSendSourceCap 100-200 ms
constexpr Nanoseconds kReceive = 1100 * kMicrosecond;           // tReceive 0.9-1.1 ms
constexpr Nanoseconds kGoodCrcDelay = 100 * kMicrosecond;       // within tTransmit (195 us)
constexpr Nanoseconds kSenderResponse = 27 * kMillisecond;      // tSenderResponse 24-30 ms
constexpr Nanoseconds kSrcTransition = 30 * kMillisecond;       // tSrcTransition 25-35 ms
constexpr Nanoseconds kSupplySettle = 20 * kMillisecond;        // VBUS slew, within tSrcReady
constexpr Nanoseconds kPpsTimeout = 15 * kSecond;               // tPPSTimeout 10-15 s
constexpr Nanoseconds kPsHardReset = 30 * kMillisecond;         // tPSHardReset 25-35 ms
constexpr Nanoseconds kSrcRecover = 800 * kMillisecond;         // tSrcRecover 0.66-1 s
constexpr Nanoseconds kContractHardReset = 100 * kMillisecond;  // fault: after each contract
// Counts repeats after the first transmission, so a message goes out at most three times.
constexpr int kRetryCount = 2;                                  // nRetryCount
constexpr int kCapsCount = 50;                                  // nCapsCount

// Header fields.
constexpr uint8_t kGoodCrc = 1, kAccept = 3, kReject = 4, kPsRdy = 6;  // control
constexpr uint8_t kSourceCaps = 1, kRequest = 2;                       // data

// The type sits in bits 0-4, the message id in bits 9-11 and the object count in bits 12-14.
// Source capabilities with one object and id 0 give 0x11A1, which travels low byte first as A1 11.
uint16_t source_header(uint8_t type, uint8_t objects, uint8_t id) {
    // Source, DFP, revision 3.0.
    return uint16_t(type | 1u << 5 | 2u << 6 | 1u << 8 | (id & 7u) << 9 | (objects & 7u) << 12);
}

// Maps a current to the two-bit level that `set_rp` takes: 3 for 3 A, 2 for 1.5 A, and 1 for
// anything less.
uint8_t rp_level(uint32_t ma) {
    return ma >= 3000 ? 3 : ma >= 1500 ? 2 : 1;
}

// `stod` stops quietly at the first character it can't use, so `used` must cover the whole text.
// The empty text needs its own test because there both lengths are 0, and `!(v >= 0)` refuses NaN
// as well as negative values.
double number(const std::string& text, const std::string& what) {
    size_t used = 0;
    double v = 0;
    try {
        v = std::stod(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != text.size() || text.empty() || !(v >= 0)) {
        throw std::invalid_argument("--usb: '" + text + "' is not a number in " + what);
    }
    return v;
}

// "9V2A" or "pps3.3-11V3A".
SourcePdo parse_pdo(const std::string& item) {
    SourcePdo p;
    std::string s = item;
    if (s.rfind("pps", 0) == 0) {
        p.fixed = false;
        s = s.substr(3);
    }
    // For "pps3.3-11V3A" the prefix is gone by now, so V is at 6 and A at 8: volts become "3.3-11"
    // and amps "3". The A must be the last character, which also refuses trailing text and a
    // missing current.
    size_t v = s.find('V'), a = s.find('A');
    if (v == std::string::npos || a != s.size() - 1 || a < v) {
        throw std::invalid_argument("--usb: '" + item +
                                    "' is not a supply like 9V2A or pps3.3-11V3A");
    }
    std::string volts = s.substr(0, v), amps = s.substr(v + 1, a - v - 1);
    // Rounded rather than truncated, so that a decimal fraction whose product lands just under a
    // whole number doesn't lose a milliampere; the voltages are treated alike.
    p.max_ma = uint32_t(std::lround(number(amps, item) * 1000));
    if (p.fixed) {
        p.min_mv = p.max_mv = uint32_t(std::lround(number(volts, item) * 1000));
    } else {
        size_t dash = volts.find('-');
        if (dash == std::string::npos)
            throw std::invalid_argument("--usb: PPS range missing in '" + item + "'");
        p.min_mv = uint32_t(std::lround(number(volts.substr(0, dash), item) * 1000));
        p.max_mv = uint32_t(std::lround(number(volts.substr(dash + 1), item) * 1000));
        if (p.min_mv > p.max_mv)
            throw std::invalid_argument("--usb: PPS range reversed in '" + item + "'");
    }
    // A fixed supply has equal limits, so this one test covers both kinds.
    if (p.max_mv > 21000 || p.max_ma > 5000 || p.min_mv < 3000) {
        throw std::invalid_argument("--usb: '" + item + "' is outside 3-21 V and 5 A");
    }
    return p;
}

}  // namespace

UsbSourceConfig parse_usb_source(const std::string& text) {
    UsbSourceConfig c;
    if (text == "none")
        return c;
    c.attached = true;
    if (text.rfind("typec:", 0) == 0) {
        std::string a = text.substr(6);
        if (a == "0.5A" || a == "default")
            c.typec_ma = 500;
        else if (a == "1.5A")
            c.typec_ma = 1500;
        else if (a == "3A" || a == "3.0A")
            c.typec_ma = 3000;
        else
            throw std::invalid_argument("--usb: Type-C current must be default, 1.5A or 3A, not '" +
                                        a + "'");
        return c;
    }
    if (text.rfind("pd:", 0) != 0)
        throw std::invalid_argument("--usb: expected pd:..., typec:... or none");
    c.pd = true;
    std::string list = text.substr(3);
    size_t start = 0;
    // `<=` lets a trailing comma produce one more, empty item, which `parse_pdo` then refuses;
    // with `<` the text "5V3A," would pass.
    while (start <= list.size()) {
        size_t end = list.find(',', start);
        c.pdos.push_back(parse_pdo(
            list.substr(start, end == std::string::npos ? std::string::npos : end - start)));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    if (c.pdos.empty() || c.pdos.size() > 7)
        throw std::invalid_argument("--usb: a source offers 1 to 7 supplies");
    if (!c.pdos[0].fixed || c.pdos[0].max_mv != 5000) {
        throw std::invalid_argument("--usb: the first supply must be fixed 5V");
    }
    // The current advertised by Rp follows the first supply, rounded down to a Type-C step: 5V2A
    // advertises 1500 mA.
    c.typec_ma = c.pdos[0].max_ma >= 3000 ? 3000 : c.pdos[0].max_ma >= 1500 ? 1500 : 500;
    return c;
}

struct UsbPdSource::Impl {
    Impl(const UsbSourceConfig& config, UcpdModel& ucpd, VbusCallback vbus)
        : config(config), ucpd(ucpd), vbus(std::move(vbus)) {
        // Both callbacks capture `this`. The destructor takes them back, so the UCPD model must
        // outlive this object.
        ucpd.set_peer([this](const std::vector<uint8_t>& m) { on_message(m); },
                      [this] { on_hard_reset(false); });
        if (config.attached)
            at(config.attach_at, [this] { attach(); });
        // A `detach_at` of zero means that no detach is scheduled.
        if (config.attached && config.detach_at)
            at(config.detach_at, [this] { detach(); });
    }
    ~Impl() { ucpd.set_peer(nullptr, nullptr); }

    UsbSourceConfig config;
    UcpdModel& ucpd;
    VbusCallback vbus;
    uint64_t epoch = 0;  // scheduled work of an older epoch is void
    bool present = false;
    uint8_t line = 1;
    uint32_t vbus_mv = 0;
    // Protocol state.
    uint8_t tx_id = 0;
    // -1 matches no three-bit id, so the first message after power-on counts as new whatever its
    // id.
    int rx_id = -1;
    std::vector<uint8_t> pending;  // sent, waiting for GoodCRC
    int tries = 0;
    std::function<void(bool)> pending_done;
    // An id of 0 means that the timer isn't running; `stop` relies on it.
    EventId receive_timer = 0, response_timer = 0, pps_timer = 0;
    int caps_sent = 0;
    bool negotiating = false;
    // Contract.
    uint32_t contract_mv = 0, contract_ma = 0;
    bool contract_pps = false;
    uint32_t hard_resets_sent = 0, hard_resets_received = 0, requests = 0;
    std::vector<std::pair<Nanoseconds, uint32_t>> contracts;
    std::vector<std::pair<Nanoseconds, std::string>> events;
    Nanoseconds attached_at = 0;

    void note(const std::string& text) { events.emplace_back(now(), text); }

    // Remembers the epoch at the time of scheduling and runs `fn` only if it is still current, so
    // a hard reset or a detach needn't find and cancel each queued step. `in` does the same for a
    // delay.
    void at(Nanoseconds t, std::function<void()> fn) {
        uint64_t e = epoch;
        schedule_at(t, [this, e, fn] {
            if (e == epoch && !run_ended())
                fn();
        });
    }
    EventId in(Nanoseconds d, std::function<void()> fn) {
        uint64_t e = epoch;
        return schedule_in(d, [this, e, fn] {
            if (e == epoch && !run_ended())
                fn();
        });
    }
    void stop(EventId& id) {
        if (id)
            cancel(id);
        id = 0;
    }

    // The event list records only voltage changes, but the callback runs on each call, so a new
    // current limit at the same voltage still reaches it.
    void set_vbus(uint32_t mv, uint32_t ma) {
        if (mv != vbus_mv)
            note("VBUS " + std::to_string(mv) + " mV");
        vbus_mv = mv;
        if (vbus)
            vbus(mv, ma);
    }

    void show_rp() {
        uint8_t level = rp_level(config.typec_ma);
        // `cc_both` wins over `flipped` for the levels shown, while `line`, which carries the
        // messages, still follows `flipped`.
        if (config.cc_both)
            ucpd.set_rp(level, level);
        else if (config.flipped)
            ucpd.set_rp(0, level);
        else
            ucpd.set_rp(level, 0);
    }

    void attach() {
        present = true;
        attached_at = now();
        note("USB source attached");
        line = config.flipped ? 2 : 1;
        show_rp();
        power_on();
    }

    // Shared by attach and by the recovery after a hard reset, so it puts back all the state a
    // fresh negotiation starts from: no contract, message ids restarted and the capabilities count
    // at zero.
    void power_on() {
        set_vbus(5000, config.typec_ma);
        contract_mv = contract_ma = 0;
        contract_pps = false;
        tx_id = 0;
        rx_id = -1;
        caps_sent = 0;
        negotiating = config.pd;
        if (config.pd)
            in(kFirstSourceCap, [this] { send_caps(); });
    }

    void detach() {
        // Bumped first, so that queued retries, timeouts and supply changes can't act on a source
        // that is gone.
        ++epoch;
        note("USB source detached");
        present = false;
        negotiating = false;
        pending.clear();
        ucpd.set_rp(0, 0);
        set_vbus(0, 0);
        contract_mv = contract_ma = 0;
    }

    // One message with its retries; `done(true)` once acknowledged.
    void send(uint8_t type, const std::vector<uint32_t>& objects, std::function<void(bool)> done) {
        uint16_t h = source_header(type, uint8_t(objects.size()), tx_id);
        std::vector<uint8_t> m = {uint8_t(h), uint8_t(h >> 8)};
        for (uint32_t o : objects)
            for (int b = 0; b < 4; ++b)
                m.push_back(uint8_t(o >> (8 * b)));
        pending = m;
        pending_done = std::move(done);
        tries = 0;
        transmit();
    }

    void transmit() {
        if (!ucpd.source_send(line, pending)) {
            // A busy wire doesn't count as a try. The wait is the wire time of 30 bytes: a
            // two-byte header and seven four-byte objects, the most the header's count allows.
            in(UcpdModel::wire_time(30), [this] { transmit(); });  // wire busy: after it
            return;
        }
        ++tries;
        stop(receive_timer);
        // The timer starts with the transmission, so the message's own wire time is added to the
        // wait for the GoodCRC.
        receive_timer = in(UcpdModel::wire_time(pending.size()) + kReceive, [this] {
            receive_timer = 0;
            if (tries <= kRetryCount)
                return transmit();
            pending.clear();
            // Moved out before the call, so that the callback may start another `send`, which
            // fills the same slot.
            auto done = std::move(pending_done);
            if (done)
                done(false);
        });
    }

    // Sends one round of capabilities and, if `send` reports failure, schedules the next 150 ms
    // later, up to 50 rounds. Once acknowledged, the rounds stop and the wait for a Request
    // begins.
    void send_caps() {
        if (!negotiating)
            return;
        if (caps_sent >= kCapsCount) {
            negotiating = false;  // no PD partner: stays a plain Type-C source
            return;
        }
        ++caps_sent;
        std::vector<uint32_t> objects;
        for (const SourcePdo& p : config.pdos) {
            if (p.fixed) {
                // Voltage is in 50 mV units and current in 10 mA units: 9V2A gives 180 << 10 | 200
                // = 0x2D0C8. Only the first object also gets bit 26.
                objects.push_back((p.max_mv / 50) << 10 | (p.max_ma / 10) |
                                  (objects.empty() ? 1u << 26 : 0));
            } else {
                // A range uses 100 mV and 50 mA units: pps3.3-11V3A gives 110, 33 and 60, packed
                // as 0xC0DC213C.
                objects.push_back(3u << 30 | (p.max_mv / 100) << 17 | (p.min_mv / 100) << 8 |
                                  (p.max_ma / 50));
            }
        }
        send(kSourceCaps, objects, [this](bool acked) {
            if (!acked) {
                in(kSendSourceCap, [this] { send_caps(); });
                return;
            }
            // A Request must follow within tSenderResponse.
            response_timer = in(kSenderResponse, [this] {
                response_timer = 0;
                hard_reset();
            });
        });
    }

    // Goes straight to the wire instead of through `send`, because an acknowledgement isn't itself
    // acknowledged and must leave `pending` alone.
    void good_crc(uint8_t id) {
        uint16_t h = source_header(kGoodCrc, 0, id);
        std::vector<uint8_t> m = {uint8_t(h), uint8_t(h >> 8)};
        in(kGoodCrcDelay, [this, m] { ucpd.source_send(line, m); });
    }

    void on_message(const std::vector<uint8_t>& m) {
        if (!present || m.size() < 2)
            return;
        uint16_t h = uint16_t(m[0] | m[1] << 8);
        uint8_t type = h & 0x1F, objects = (h >> 12) & 7, id = (h >> 9) & 7;
        if (objects == 0 && type == kGoodCrc) {
            // The id fills bits 9-11 of the header, which are bits 1-3 of its second byte. A
            // GoodCRC with another id, or one that comes when nothing is pending, changes nothing.
            if (pending.empty() || id != ((pending[1] >> 1) & 7))
                return;  // not ours: ignored
            stop(receive_timer);
            pending.clear();
            tx_id = (tx_id + 1) & 7;
            auto done = std::move(pending_done);
            if (done)
                done(true);
            return;
        }
        // Placed after the GoodCRC branch: with this fault the source still takes in
        // acknowledgements of its own messages but neither acknowledges nor acts on the sink's.
        if (config.never_good_crc)
            return;
        // Sent before the duplicate check, because a repeated id suggests that the sink missed the
        // earlier GoodCRC and needs another.
        good_crc(id);
        if (id == rx_id)
            return;  // a retry of what we already have
        rx_id = id;
        if (objects == 1 && type == kRequest && m.size() >= 6) {
            uint32_t rdo = uint32_t(m[2] | m[3] << 8 | m[4] << 16 | uint32_t(m[5]) << 24);
            // Waits until the GoodCRC has left the wire, since the answer would otherwise find it
            // busy. Other message types are acknowledged and go no further.
            in(kGoodCrcDelay + UcpdModel::wire_time(2), [this, rdo] { on_request(rdo); });
        }
    }

    void on_request(uint32_t rdo) {
        stop(response_timer);
        ++requests;
        // The top four bits pick the supply, counted from 1, so 0 is refused like a position past
        // the list.
        unsigned pos = rdo >> 28;
        bool ok = pos >= 1 && pos <= config.pdos.size();
        uint32_t mv = 0, ma = 0;
        bool pps = false;
        if (ok) {
            const SourcePdo& p = config.pdos[pos - 1];
            pps = !p.fixed;
            if (p.fixed) {
                mv = p.max_mv;
                // Two currents in 10 mA units are checked, and the one in bits 10-19 becomes the
                // contract's. With 9V2A in second place, 0x200320C8 asks for 9000 mV and 2000 mA.
                ma = (rdo >> 10 & 0x3FF) * 10;
                ok = ma <= p.max_ma && (rdo & 0x3FF) * 10 <= p.max_ma;
            } else {
                // A range request uses 20 mV and 50 mA units: 450 and 60 ask for 9000 mV and 3000
                // mA.
                mv = (rdo >> 9 & 0xFFF) * 20;
                ma = (rdo & 0x7F) * 50;
                ok = mv >= p.min_mv && mv <= p.max_mv && ma <= p.max_ma;
            }
        }
        if (!ok) {
            // VBUS, the contract and a running PPS timer stay as they are, and nothing depends on
            // whether the Reject is acknowledged.
            send(kReject, {}, [](bool) {});
            return;
        }
        // A repeated PPS request moves no voltage, so it skips the settling time: PS_RDY starts
        // after 30 ms instead of 50 ms.
        bool same = pps && contract_pps && mv == contract_mv && ma == contract_ma;
        send(kAccept, {}, [this, mv, ma, pps, same](bool acked) {
            if (!acked)
                return hard_reset();
            in(kSrcTransition + (same ? 0 : kSupplySettle), [this, mv, ma, pps] {
                set_vbus(mv, ma);
                contract_mv = mv;
                contract_ma = ma;
                contract_pps = pps;
                send(kPsRdy, {}, [this, pps](bool acked) {
                    if (!acked)
                        return hard_reset();
                    // Recorded only once PS_RDY is acknowledged, whereas `contract_mv` and its
                    // companions are set just before PS_RDY is sent.
                    contracts.emplace_back(now(), contract_mv);
                    note(std::string("contract ") + (pps ? "PPS " : "fixed ") +
                         std::to_string(contract_mv) + " mV " + std::to_string(contract_ma) +
                         " mA");
                    // Each completed contract ends the old deadline, and a PPS one starts a new 15
                    // s, so the sink must keep repeating its request. A fixed contract has no
                    // deadline.
                    stop(pps_timer);
                    if (pps)
                        pps_timer = in(kPpsTimeout, [this] { hard_reset(); });
                    if (config.hard_reset_every_contract)
                        in(kContractHardReset, [this] { hard_reset(); });
                });
            });
        });
    }

    // Reached when no Request follows the capabilities, when Accept or PS_RDY stays
    // unacknowledged, when a PPS deadline passes, and by the configured fault.
    void hard_reset() {
        ++hard_resets_sent;
        ucpd.source_hard_reset(line);
        on_hard_reset(true);
    }

    // Both directions: the supply goes to vSafe0V and comes back, then the
    // negotiation starts again.
    void on_hard_reset(bool sent) {
        if (!present || !config.pd)
            return;  // a plain Type-C source knows no Hard Reset
        if (!sent)
            ++hard_resets_received;
        note(sent ? "Hard Reset sent by the source" : "Hard Reset received from the sink");
        // Must come before the two `in` calls, or their work would carry the old epoch and never
        // run. It also voids the running timers, so their ids are simply zeroed. VBUS drops after
        // 30 ms, returns at 830 ms, and capabilities follow 150 ms later.
        ++epoch;
        pending.clear();
        negotiating = false;
        response_timer = pps_timer = receive_timer = 0;
        in(kPsHardReset, [this] { set_vbus(0, 0); });
        in(kPsHardReset + kSrcRecover, [this] { power_on(); });
    }
};

UsbPdSource::UsbPdSource(const UsbSourceConfig& config, UcpdModel& ucpd, VbusCallback vbus)
    : impl_(std::make_unique<Impl>(config, ucpd, std::move(vbus))) {}
// Defaulted here, where `Impl` is a complete type, as the `unique_ptr` needs it to be.
UsbPdSource::~UsbPdSource() = default;
uint32_t UsbPdSource::contract_mv() const {
    return impl_->contract_mv;
}
uint32_t UsbPdSource::contract_ma() const {
    return impl_->contract_ma;
}
bool UsbPdSource::contract_pps() const {
    return impl_->contract_pps;
}
uint32_t UsbPdSource::vbus_mv() const {
    return impl_->vbus_mv;
}
uint32_t UsbPdSource::hard_resets_sent() const {
    return impl_->hard_resets_sent;
}
uint32_t UsbPdSource::hard_resets_received() const {
    return impl_->hard_resets_received;
}
uint32_t UsbPdSource::requests() const {
    return impl_->requests;
}
// Refers to the live list, which grows as the run goes on and ends with this object.
const std::vector<std::pair<Nanoseconds, uint32_t>>& UsbPdSource::contracts() const {
    return impl_->contracts;
}
Nanoseconds UsbPdSource::attached_at() const {
    return impl_->attached_at;
}
const std::vector<std::pair<Nanoseconds, std::string>>& UsbPdSource::events() const {
    return impl_->events;
}

}  // namespace sim
