// The power path on the board for updater-sim: battery, charger on I2C1 with
// its INT line, UCPD1 and the USB source; their options, faults, summary line
// and timeline events, with the battery level the firmware reports.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "sim/models/battery.h"
#include "sim/models/bq25798.h"
#include "sim/models/i2c.h"
#include "sim/models/usb_pd_source.h"
#include "sim/options.h"
#include "sim/time.h"
#include "sim/trace.h"

namespace sim {
namespace {

struct BatteryStateEvent {
    Nanoseconds time;
    std::string name;
};

// Option and fault handlers fill in the configuration fields, and build() later turns them into
// the models. Members are destroyed in reverse order, so the source goes before the UCPD and
// charger it uses, and the charger before its battery.
struct PowerPath {
    BatteryConfig battery_config;
    Bq25798Config charger_config;
    UsbSourceConfig usb_config;
    // Zero means plugged in from the start for the first and never unplugged for the second, which
    // is why --usb-detach refuses 0.
    uint64_t attach_ms = 0, detach_ms = 0;
    uint64_t battery_remove_ms = 0;  // 0: never
    // Zero means that no voltage was given, and the battery then keeps the charge percentage from
    // its configuration.
    double battery_mv = 0;           // initial loaded voltage when given in volts
    std::unique_ptr<Battery> battery;
    std::unique_ptr<Bq25798> charger;
    std::unique_ptr<UcpdModel> ucpd;
    std::unique_ptr<UsbPdSource> source;
    std::vector<BatteryStateEvent> battery_states;  // from the firmware's trace point
};

// A function-local static is built on first use, so handlers and listeners can reach it whatever
// the order of static initialization.
PowerPath& path() {
    static PowerPath p;
    return p;
}

// Accepts text only if the whole of it is a number within range. For "40x" the conversion stops
// after two of three characters, so it is refused. A failed conversion leaves v at -1, which the
// range check refuses as well.
double number(const std::string& text, const std::string& what, double max) {
    size_t used = 0;
    double v = -1;
    try {
        v = std::stod(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    // Written as !(v >= 0) rather than v < 0 so that "nan", which std::stod accepts, is refused
    // too.
    if (used != text.size() || text.empty() || !(v >= 0) || v > max) {
        throw std::invalid_argument(what + ": '" + text + "' is not a number from 0 to " +
                                    std::to_string(static_cast<long long>(max)));
    }
    return v;
}

// "a,key=value,..." into pairs (a flag has an empty value).
std::vector<std::pair<std::string, std::string>> split_args(const std::string& args,
                                                            const std::string& what) {
    // For example, "15%,load=900" becomes {"15%", ""} and {"load", "900"}. "key" and "key=" give
    // the same pair, so callers cannot tell them apart.
    std::vector<std::pair<std::string, std::string>> out;
    size_t start = 0;
    // Using <= lets a trailing comma yield one last empty item, which is then refused instead of
    // being ignored. An empty string skips the loop and returns no pairs.
    while (!args.empty() && start <= args.size()) {
        size_t end = args.find(',', start);
        std::string item =
            args.substr(start, end == std::string::npos ? std::string::npos : end - start);
        size_t eq = item.find('=');
        // Without an equals sign eq is npos, and substr(0, npos) is then the whole item.
        if (item.substr(0, eq).empty())
            throw std::invalid_argument(what + ": empty argument in '" + args + "'");
        out.emplace_back(item.substr(0, eq), eq == std::string::npos ? "" : item.substr(eq + 1));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return out;
}

// "3.7V", "40%" or "absent", then capacity=MAH, load=MA.
void apply_battery(const std::string& spec) {
    PowerPath& p = path();
    auto items = split_args(spec, "--battery");
    if (items.empty())
        throw std::invalid_argument("--battery: expected VOLTS V, PERCENT % or absent");
    for (size_t i = 0; i < items.size(); ++i) {
        auto& [key, value] = items[i];
        // The charge level is recognized only in first place and without a value. The level may
        // also be left out: "capacity=500" on its own falls through to the branches below.
        if (i == 0 && value.empty()) {
            if (key == "absent") {
                p.battery_config.present = false;
            } else if (key.back() == 'V') {
                // "3.7V" loses its last character and is stored as 3700 mV. It is turned into a
                // charge level only in build(), because a later load= item changes the result.
                p.battery_mv =
                    number(key.substr(0, key.size() - 1), "--battery voltage", 4.4) * 1000.0;
                // number() checks only the upper limit. 2000 mV is also what the battery model
                // gives as the open-circuit voltage of an empty cell.
                if (p.battery_mv < 2000)
                    throw std::invalid_argument("--battery: a cell holds 2.0 V to 4.4 V");
            } else if (key.back() == '%') {
                p.battery_config.charge_percent =
                    number(key.substr(0, key.size() - 1), "--battery charge", 100);
            } else {
                throw std::invalid_argument(
                    "--battery: expected VOLTS V, PERCENT % or absent, not '" + key + "'");
            }
        } else if (key == "capacity") {
            p.battery_config.capacity_mah = number(value, "--battery capacity", 100000);
            if (p.battery_config.capacity_mah < 1)
                throw std::invalid_argument("--battery: capacity must be >= 1 mAh");
        } else if (key == "load") {
            p.charger_config.system_load_ma = number(value, "--battery load", 5000);
        } else {
            throw std::invalid_argument("--battery: unknown argument '" + key + "'");
        }
    }
}

void no_args(const std::string& args, const char* kind) {
    if (!args.empty())
        throw std::invalid_argument(std::string(kind) + " takes no arguments");
}

const char* phase_name(uint8_t phase) {
    static const char* const names[] = {"not charging", "trickle", "pre-charge", "fast",
                                        "taper",        "?",       "top-off",    "done"};
    // The mask keeps the index inside the eight names for any phase value.
    return names[phase & 7];
}

// Reads the models as they stand when it is called. Without a battery object build() has not run,
// so there is nothing else to describe.
std::string summary() {
    PowerPath& p = path();
    if (!p.battery)
        return "no power path";
    char line[200];
    // Negative when the battery supplies the system. The same current also goes into
    // terminal_mv(), so the voltage printed is the loaded one, not the open-circuit one.
    double ibat = p.charger->battery_current_ma();
    if (p.battery->present()) {
        // At -180 mA the text reads "discharging (-180 mA)"; at zero or above it names the phase
        // instead, such as "phase fast (1500 mA)".
        std::snprintf(line, sizeof line, "battery %.3f V, %.0f %% of %.0f mAh, %s%s (%.0f mA)",
                      p.battery->terminal_mv(ibat) / 1000.0, p.battery->charge_percent(),
                      p.battery->capacity_mah(), ibat < 0 ? "discharging" : "phase ",
                      ibat < 0 ? "" : phase_name(p.charger->charge_phase()), ibat);
    } else {
        std::snprintf(line, sizeof line, "no battery");
    }
    // Copied out here because the USB part below writes into the same buffer.
    std::string text = line;
    text += p.battery_states.empty() ? ", state not reported"
                                     : ", state " + p.battery_states.back().name;
    if (!p.source || !p.usb_config.attached)
        return text + "; USB none";
    // A configured source that supplies no voltage is reported as detached. This test has to come
    // before the contract test, or it would be shown as a source at 0 V without a contract.
    if (p.source->vbus_mv() == 0)
        return text + "; USB detached";
    // Without a contract the current shown is the one the Type-C source advertises; with one, both
    // figures come from the negotiated contract.
    if (p.source->contract_mv() == 0) {
        std::snprintf(line, sizeof line, "; USB %.3f V, Type-C %.1f A, no contract",
                      p.source->vbus_mv() / 1000.0, p.usb_config.typec_ma / 1000.0);
    } else {
        std::snprintf(line, sizeof line, "; USB contract %s%.3f V %.3f A",
                      p.source->contract_pps() ? "PPS " : "", p.source->contract_mv() / 1000.0,
                      p.source->contract_ma() / 1000.0);
    }
    return text + line;
}

// Merges three separately recorded lists into one ordered by time. Either model may be missing,
// and its part is then left out.
std::vector<std::pair<uint64_t, std::string>> timeline() {
    PowerPath& p = path();
    std::vector<std::pair<uint64_t, std::string>> events;
    if (p.charger) {
        for (auto& [t, phase] : p.charger->phase_changes()) {
            events.emplace_back(t, std::string("charge phase ") + phase_name(phase));
        }
    }
    if (p.source) {
        for (auto& [t, text] : p.source->events())
            events.emplace_back(t, text);
    }
    for (const BatteryStateEvent& e : p.battery_states)
        events.emplace_back(e.time, "battery state " + e.name);
    // The stable sort keeps events with equal times in the order they were added: charger, then
    // USB source, then firmware state.
    std::stable_sort(events.begin(), events.end(),
                     [](auto& a, auto& b) { return a.first < b.first; });
    return events;
}

// Old models are dropped from the outside in, source first, since each one uses those released
// after it. The old UCPD must also be gone before a new one is made, because both map the same
// register range.
void build() {
    PowerPath& p = path();
    p.source.reset();
    p.ucpd.reset();
    p.charger.reset();
    p.battery_states.clear();
    p.battery = std::make_unique<Battery>(p.battery_config);
    // Inverts the battery's terminal voltage formula: open-circuit voltage is loaded voltage plus
    // load times resistance. With 3700 mV, 180 mA and 0.1 ohm that is 3718 mV.
    if (p.battery_mv > 0) {
        // The voltage given is the one under the device's load.
        p.battery->set_ocv_mv(p.battery_mv +
                              p.charger_config.system_load_ma * p.battery->resistance_ohm());
    }
    p.charger = std::make_unique<Bq25798>(*p.battery, p.charger_config);
    // The bus gets a plain pointer, and the power path keeps ownership.
    i2c_model()->attach(Bq25798::kAddress, p.charger.get());
    p.ucpd = std::make_unique<UcpdModel>();
    // Works on a copy, so the parsed options keep their values. A detach time of zero stays zero
    // after the conversion.
    UsbSourceConfig usb = p.usb_config;
    usb.attach_at = p.attach_ms * kMillisecond;
    usb.detach_at = p.detach_ms * kMillisecond;
    // The callback holds this plain pointer and passes each VBUS change on to the charger, so the
    // charger must outlive the source.
    Bq25798* charger = p.charger.get();
    p.source = std::make_unique<UsbPdSource>(
        usb, *p.ucpd, [charger](uint32_t mv, uint32_t ma) { charger->set_vbus(mv, ma); });
}

// Has static storage because its address is registered below. It is defined before the registrar
// so that it is initialized first, as objects in one source file are set up in order of
// definition.
const TraceListener battery_state_listener = [] {
    TraceListener l;
    l.battery_state = [](unsigned, const std::string& name) {
        path().battery_states.push_back({now(), name});
    };
    return l;
}();

// The handlers only check and store values, and the setup step builds the models from them. That
// is what lets options and faults be given in any order.
const Registrar registrar([] {
    add_trace_listener(&battery_state_listener);
    register_option(
        {"--battery", "SPEC",
         "the cell: VOLTS V (under load), PERCENT % or absent; then ,capacity=MAH ,load=MA "
         "(default 60%,capacity=2000,load=180)",
         false, apply_battery});
    register_option(
        {"--usb", "SOURCE",
         "what is plugged into USB-C: pd:5V3A,9V2A,pps3.3-11V3A (Power Delivery source), "
         "typec:1.5A (plain Type-C: default, 1.5A or 3A) or none (the default)",
         false, [](const std::string& v) {
             // The parser returns a whole new configuration, so the flags set by --usb-flipped and
             // the USB faults are carried over; otherwise a --usb given after them would wipe
             // them. If parsing throws, the stored configuration is untouched.
             bool keep_flip = path().usb_config.flipped;
             UsbSourceConfig c = parse_usb_source(v);
             c.flipped = keep_flip;
             c.never_good_crc = path().usb_config.never_good_crc;
             c.hard_reset_every_contract = path().usb_config.hard_reset_every_contract;
             c.cc_both = path().usb_config.cc_both;
             path().usb_config = c;
         }});
    register_option({"--usb-attach", "MS",
                     "device time at which the USB source is plugged in (default 0)", false,
                     [](const std::string& v) {
                         path().attach_ms = uint64_t(number(v, "--usb-attach", 1e9));
                     }});
    register_option({"--usb-detach", "MS",
                     "device time at which the USB source is unplugged (default never)", false,
                     [](const std::string& v) {
                         // The fraction is cut off before the zero test, so 0.5 is refused just
                         // like 0.
                         path().detach_ms = uint64_t(number(v, "--usb-detach", 1e9));
                         if (path().detach_ms == 0)
                             throw std::invalid_argument("--usb-detach: must be after 0 ms");
                     }});
    register_option({"--usb-flipped", "", "the cable is turned: the source's CC reaches CC2", false,
                     [](const std::string&) { path().usb_config.flipped = true; }});
    register_fault_kind(
        {"charger-absent", "the battery charger does not answer on I2C", [](const std::string& a) {
             no_args(a, "charger-absent");
             path().charger_config.absent = true;
         }});
    register_fault_kind(
        {"charger-stop", "reads=N: the charger stops answering after N read transfers",
         [](const std::string& a) {
             auto kv = split_args(a, "charger-stop");
             if (kv.size() != 1 || kv[0].first != "reads") {
                 throw std::invalid_argument("charger-stop: expected reads=N");
             }
             double n = number(kv[0].second, "charger-stop reads", 1e9);
             // Checked before the cast, which would turn 0.5 into 0. The upper limit of 1e9 fits
             // in 32 bits.
             if (n < 1)
                 throw std::invalid_argument("charger-stop: reads must be at least 1");
             path().charger_config.stop_after_reads = uint32_t(n);
         }});
    register_fault_kind({"usb-no-goodcrc",
                         "the USB PD source never acknowledges the device's messages",
                         [](const std::string& a) {
                             no_args(a, "usb-no-goodcrc");
                             path().usb_config.never_good_crc = true;
                         }});
    register_fault_kind({"usb-hard-reset",
                         "the USB PD source sends Hard Reset after every contract",
                         [](const std::string& a) {
                             no_args(a, "usb-hard-reset");
                             path().usb_config.hard_reset_every_contract = true;
                         }});
    register_fault_kind(
        {"usb-cc-both", "both CC lines show the source's Rp", [](const std::string& a) {
             no_args(a, "usb-cc-both");
             path().usb_config.cc_both = true;
         }});
    register_fault_kind(
        {"battery-remove", "at=MS: the battery is taken out at MS ms of device time",
         [](const std::string& a) {
             auto kv = split_args(a, "battery-remove");
             if (kv.size() != 1 || kv[0].first != "at") {
                 throw std::invalid_argument("battery-remove: expected at=MS");
             }
             path().battery_remove_ms = uint64_t(number(kv[0].second, "battery-remove at", 1e9));
             if (path().battery_remove_ms == 0)
                 path().battery_remove_ms = 1;
         }});
    // The two times are compared here and not in their handlers, because either option may come
    // first. Equal times are refused as well; a detach time of zero means never and passes.
    register_setup_step({"power", 1, [] {
                             if (path().detach_ms && path().detach_ms <= path().attach_ms) {
                                 throw std::invalid_argument(
                                     "--usb-detach must come after --usb-attach");
                             }
                             build();
                         }});
    register_summary_line({"power", summary});
    register_timeline_section({"power", timeline});
});

}  // namespace
}  // namespace sim
