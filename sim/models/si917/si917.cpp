/*
 * Simulates the serial boot loader of a co-processor as a state machine driven by reset changes
 * and received bytes. set_reset picks application or boot loader; on_byte filters bytes by mode
 * and line rate and hands them to on_menu_key or, once a slot is chosen, to the Kermit receiver. A
 * finished transfer lands in images_ by kind and slot, and write_images saves those that
 * installed. Delayed work goes through later(), which ties it to the current generation_, so a
 * reset cancels whatever is pending.
 */
#include "sim/models/si917.h"

#include <cstdio>
#include <cstdlib>

namespace sim::si917 {
namespace {

constexpr uint32_t kBootBaud = 115200;

struct RateKey {
    char key;
    uint32_t baud;
};
constexpr RateKey kRates[] = {{'0', 9600},   {'1', 38400},  {'2', 230400},
                              {'3', 460800}, {'4', 921600}, {'5', 115200}};

const char* kind_name(ImageKind kind) {
    return kind == ImageKind::Nwp ? "nwp" : "m4";
}

int hex_digit(uint8_t c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

Si917::Si917(Si917Link& link, Si917Config config) : link_(link), config_(std::move(config)) {}

void Si917::event(const std::string& text) {
    events_.push_back(text);
}

// Counts the fault window from the next session: called with sessions_ at 3 and faults.sessions at
// 2, it stores 4, and fault_active() holds until sessions_ reaches 6, so session 5 is the last
// faulty one.
void Si917::set_faults(const Si917Faults& faults) {
    config_.faults = faults;
    fault_first_session_ = sessions_ + 1;
}

bool Si917::fault_active() const {
    const Si917Faults& f = config_.faults;
    // Zero sessions means the faults have no end.
    return f.sessions == 0 || sessions_ < fault_first_session_ + f.sessions;
}

void Si917::say(const std::string& text) {
    if (mode_ != Mode::Application && fault_active() && config_.faults.silent)
        return;
    link_.send(reinterpret_cast<const uint8_t*>(text.data()), text.size(), baud_);
}

// Runs fn after the delay unless set_reset was called in between, which changes generation_ and
// turns the callback into a no-op. The check reads a member, so the object has to live as long as
// the link may still run callbacks.
void Si917::later(Nanoseconds delay, std::function<void()> fn) {
    uint32_t generation = generation_;
    link_.after(delay, [this, generation, fn = std::move(fn)] {
        if (generation == generation_)
            fn();
    });
}

void Si917::set_reset(bool asserted, bool boot_strap_low) {
    // Comes first so that callbacks queued further down carry the new generation while older ones
    // lapse. A half-received file is dropped here, and the slot keeps its earlier image.
    generation_++;
    kermit_.reset();
    baud_ = kBootBaud;
    if (asserted) {
        mode_ = Mode::Off;
        return;
    }
    // The line glitches low while the chip comes out of reset: the host
    // receives one zero byte.
    const uint8_t glitch = 0x00;
    link_.send(&glitch, 1, baud_);
    // Counted before fault_active() is asked, so the limit already includes this session. A start
    // diverted to the application by no_boot_loader counts too.
    if (boot_strap_low)
        sessions_++;
    if (!boot_strap_low || (fault_active() && config_.faults.no_boot_loader)) {
        mode_ = Mode::Application;
        event("application start");
        later(config_.boot_time, [this] { say("\r\nSiWx917 application v2 running\r\n"); });
        if (boot_strap_low)
            chatter();
        return;
    }
    event("boot loader start, session " + std::to_string(sessions_));
    // The mode changes now and the banner follows after boot_time, so a 'U' that arrives in
    // between is already accepted.
    mode_ = Mode::Prompt;
    later(config_.boot_time,
          [this] { say("\r\nSi917 serial boot loader\r\nEnter 'U' to continue\r\n"); });
}

// Each run queues the next one, 100 ms later, until a reset changes generation_ and breaks the
// chain.
void Si917::chatter() {
    later(100 * kMillisecond, [this] {
        say("app: radio idle, rssi -61 dBm\r\n");
        chatter();
    });
}

void Si917::enter_menu() {
    mode_ = Mode::Menu;
    say("\r\nBootLoader Version " + config_.version +
        "\r\n"
        "1 Load Default Wireless Firmware\r\n"
        "A Load Wireless Firmware (Image No : 0-f)\r\n"
        "B Burn Wireless Firmware (Image No : 0-f)\r\n"
        "4 Burn M4 Image (Image No : 1-f)\r\n"
        "b Change UART Baud Rate\r\n"
        "Enter Next Command\r\n");
    if (fault_active() && config_.faults.flood) {
        std::string diag;
        for (int i = 0; diag.size() < 2048; i++)
            diag += "diag: flash sector " + std::to_string(i) + " ok\r\n";
        say(diag);
    }
}

// The order of the checks matters: the leader has to be handled before the rate comparison, which
// drops bytes sent at a rate the chip cannot read. Kermit bytes skip answer_delay here; only the
// replies wait.
void Si917::on_byte(uint8_t byte, uint32_t baud) {
    if (mode_ == Mode::Off)
        return;
    if (mode_ == Mode::Leader) {
        // The leader is detected whatever rate it came at; the answer goes
        // out at the new rate, for the host's own rate detection to measure.
        if (byte != 'U')
            return;
        mode_ = Mode::BaudSettled;
        event("leader detected at " + std::to_string(baud));
        // With slow_leader at 500 ms the echo, the message and the menu come at 502, 505 and 525
        // ms; without the fault at 2, 5 and 25 ms.
        Nanoseconds delay = fault_active() ? config_.faults.slow_leader : 0;
        later(delay + 2 * kMillisecond, [this] {
            const uint8_t echo = 0x55;
            // The echo is a raw byte that bypasses say(), so the silent fault is tested again
            // here.
            if (!(fault_active() && config_.faults.silent))
                link_.send(&echo, 1, baud_);
        });
        later(delay + 5 * kMillisecond,
              [this] { say("\r\nBaud Rate was updated successfully!\r\n"); });
        later(delay + 25 * kMillisecond, [this] { enter_menu(); });
        return;
    }
    if (!link_.rates_compatible(baud_, baud))
        return;
    if (mode_ == Mode::Kermit) {
        on_kermit_byte(byte);
        return;
    }
    if (fault_active() && config_.faults.silent)
        return;
    // A rate key takes effect at once: the host's leader follows it at the
    // new rate right behind it.
    if (mode_ == Mode::BaudMenu) {
        on_menu_key(byte);
        return;
    }
    // on_menu_key looks at mode_ when the delay ends, not when the byte arrived, so a key sent
    // just before a mode change is read in the new mode.
    later(config_.answer_delay, [this, byte] { on_menu_key(byte); });
}

void Si917::on_menu_key(uint8_t key) {
    switch (mode_) {
        case Mode::Prompt:
            if (key == 'U')
                enter_menu();
            return;
        case Mode::Menu:
            if (key == 'b') {
                mode_ = Mode::BaudMenu;
                say("\r\nSelect Baud Rate\r\n0 9600\r\n1 38400\r\n2 230400\r\n3 460800\r\n4 "
                    "921600\r\n5 115200\r\n");
            } else if (key == 'B' || key == '4') {
                kind_ = key == 'B' ? ImageKind::Nwp : ImageKind::M4;
                mode_ = Mode::ImageNumber;
                say(kind_ == ImageKind::Nwp ? "\r\nEnter Wireless Image No(0-f)\r\n"
                                            : "\r\nEnter M4 Image No(1-f)\r\n");
            }
            return;
        case Mode::BaudMenu:
            for (const RateKey& rate : kRates) {
                if (rate.key != key)
                    continue;
                // Zero turns the limit off. parse_fault stores the requested rate less one, so a
                // request for 921600 gives 921599: 921600 is refused and 460800 passes.
                uint32_t limit = config_.faults.refuse_baud_above;
                if (limit && fault_active() && rate.baud > limit) {
                    event("refused rate " + std::to_string(rate.baud));
                    mode_ = Mode::Menu;
                    say("\r\nBaud rate not supported\r\nEnter Next Command\r\n");
                    return;
                }
                event("rate key " + std::string(1, static_cast<char>(key)) + ": " +
                      std::to_string(rate.baud));
                baud_ = rate.baud;
                mode_ = Mode::Leader;
                return;
            }
            return;
        case Mode::ImageNumber: {
            int slot = hex_digit(key);
            // Wireless slots run from 0 to 15 and M4 slots from 1 to 15. A wrong key leaves the
            // mode alone, so the next key is another try.
            if (slot < 0 || (kind_ == ImageKind::M4 && slot == 0)) {
                say(kind_ == ImageKind::Nwp
                        ? "\r\nInvalid Image No\r\nEnter Wireless Image No(0-f)\r\n"
                        : "\r\nInvalid Image No\r\nEnter M4 Image No(1-f)\r\n");
                return;
            }
            slot_ = slot;
            mode_ = Mode::Kermit;
            kermit_ = std::make_unique<KermitReceiver>(config_.max_ext_length);
            kermit_bytes_ = 0;
            if (fault_active()) {
                kermit_->nak_data_packet = config_.faults.nak_data_packet;
                kermit_->corrupt_data_packet = config_.faults.corrupt_data_packet;
            }
            event(std::string("receiving ") + kind_name(kind_) + " image into slot " +
                  std::to_string(slot));
            say(kind_ == ImageKind::Nwp ? "\r\nSend NWP firmware(*.rps) "
                                        : "\r\nSend MCU firmware(*.rps) ");
            return;
        }
        default:
            return;
    }
}

void Si917::on_kermit_byte(uint8_t byte) {
    kermit_bytes_++;
    uint32_t drop = config_.faults.drop_every;
    // Lost bytes are counted too: with drop at 3000, bytes 3000, 6000 and so on since the slot key
    // never reach the receiver.
    if (drop && fault_active() && kermit_bytes_ % drop == 0)
        return;
    std::vector<uint8_t> reply = kermit_->feed(byte);
    if (!reply.empty()) {
        // The lambda holds its own copy of the reply, so the last answer still goes out after
        // finish_transfer has destroyed the receiver.
        later(config_.answer_delay,
              [this, reply] { link_.send(reply.data(), reply.size(), baud_); });
    }
    KermitReceiver::State state = kermit_->state();
    if (state == KermitReceiver::State::Done || state == KermitReceiver::State::Aborted)
        finish_transfer();
}

// Ends a completed or aborted transfer. Whatever came in replaces the slot's earlier image, marked
// as not installed until the verdict, so a reset during the install leaves it that way. k refers
// into kermit_, so all reads have to come before the reset() below.
void Si917::finish_transfer() {
    const KermitReceiver& k = *kermit_;
    bool received = k.state() == KermitReceiver::State::Done && k.file_complete();
    // An empty file or one above max_image_size can be received in full, yet its install fails;
    // one of exactly max_image_size passes.
    bool ok = received && !k.file().empty() && k.file().size() <= config_.max_image_size;
    ReceivedImage& image = images_[{kind_, slot_}];
    image.data = k.file();
    image.installed = false;
    image.baud = baud_;
    event(std::string("transfer ") + (received ? "complete" : "aborted: " + k.error()) + ", " +
          std::to_string(k.file().size()) + " bytes");
    kermit_.reset();
    mode_ = Mode::Installing;
    if (fault_active() && config_.faults.install_stall) {
        // mode_ stays Installing, where keys are ignored, so only a reset leads out.
        event("install stalls");
        return;
    }
    if (fault_active() && config_.faults.install_fail)
        ok = false;
    later(config_.install_time, [this, ok] {
        images_[{kind_, slot_}].installed = ok;
        event(ok ? "install success" : "install failed");
        say(ok ? "\r\nUpgradation Successful\r\n" : "\r\nUpgradation Failed\r\n");
        enter_menu();
    });
}

// Names files like nwp_slot0.rps or m4_slot15.rps, with the slot in decimal. The first failure
// ends the loop, and files already written stay in place.
bool Si917::write_images(const std::string& dir, std::string* error) const {
    for (const auto& [key, image] : images_) {
        if (!image.installed)
            continue;
        std::string path =
            dir + "/" + kind_name(key.first) + "_slot" + std::to_string(key.second) + ".rps";
        FILE* f = std::fopen(path.c_str(), "wb");
        bool ok = f && std::fwrite(image.data.data(), 1, image.data.size(), f) == image.data.size();
        if (f && std::fclose(f) != 0)
            ok = false;
        if (!ok) {
            *error = "cannot write " + path;
            return false;
        }
    }
    return true;
}

// Parses a value with an optional ",sessions=N": "2,sessions=3" gives value 2 and 3 sessions, and
// a fault without a value takes ",sessions=1". config is changed only after every check has
// passed. Calls add up their faults but share one sessions field, which the last successful call
// sets, to 0 (no limit) if it names none.
bool parse_fault(const std::string& kind, const std::string& args, Si917Config* config,
                 std::string* error) {
    error->clear();
    auto number = [](const std::string& s, uint64_t* value) {
        // Nine digits at most keep the value below 2^32, so the later casts to uint32_t lose
        // nothing. Zero is refused, which also keeps v - 1 from wrapping.
        if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos)
            return false;
        *value = std::strtoull(s.c_str(), nullptr, 10);
        return *value > 0;
    };
    std::string value_text = args;
    uint64_t sessions = 0;
    size_t comma = args.find(',');
    if (comma != std::string::npos) {
        value_text = args.substr(0, comma);
        std::string rest = args.substr(comma + 1);
        const std::string key = "sessions=";
        if (rest.compare(0, key.size(), key) != 0 || !number(rest.substr(key.size()), &sessions)) {
            *error =
                "--fault " + kind + ": expected sessions=N after the comma, got \"" + rest + "\"";
            return false;
        }
    }
    struct Kind {
        const char* name;
        bool takes_value;
    };
    static const Kind kinds[] = {{"coproc-silent", false},       {"coproc-refuse-baud", true},
                                 {"coproc-nak", true},           {"coproc-corrupt", true},
                                 {"coproc-install-fail", false}, {"coproc-install-stall", false},
                                 {"coproc-drop", true},          {"coproc-no-boot-loader", false},
                                 {"coproc-slow-leader", true},   {"coproc-flood", false}};
    const Kind* found = nullptr;
    for (const Kind& k : kinds) {
        if (kind == k.name)
            found = &k;
    }
    if (!found) {
        *error = "unknown co-processor fault " + kind;
        return false;
    }
    uint64_t value = 0;
    if (found->takes_value ? !number(value_text, &value) : !value_text.empty()) {
        *error = "--fault " + kind +
                 (found->takes_value ? ": needs a positive number" : ": takes no value");
        return false;
    }
    Si917Faults& f = config->faults;
    uint32_t v = static_cast<uint32_t>(value);
    if (kind == "coproc-silent")
        f.silent = true;
    if (kind == "coproc-refuse-baud")
        f.refuse_baud_above = v - 1;
    if (kind == "coproc-nak")
        f.nak_data_packet = v;
    if (kind == "coproc-corrupt")
        f.corrupt_data_packet = v;
    if (kind == "coproc-install-fail")
        f.install_fail = true;
    if (kind == "coproc-install-stall")
        f.install_stall = true;
    if (kind == "coproc-drop")
        f.drop_every = v;
    if (kind == "coproc-no-boot-loader")
        f.no_boot_loader = true;
    if (kind == "coproc-slow-leader")
        f.slow_leader = value * kMillisecond;
    if (kind == "coproc-flood")
        f.flood = true;
    f.sessions = static_cast<uint32_t>(sessions);
    return true;
}

}  // namespace sim::si917
