/*
 * Builds the whole microcontroller model and links it to the simulator's command line. Option and
 * fault handlers check their text at once but only record the result in one shared Pending object:
 * options change its config, faults append a closure. The "board" set-up step later builds the
 * Board from that config and runs each closure on it, so options and faults must be applied before
 * that step. The flash writer and the summary line then read the same Board, and allow for there
 * being none.
 */
#include "sim/models/board.h"

#include <cstdlib>
#include <stdexcept>

#include "sim/log_port.h"
#include "sim/options.h"
#include "sim/time.h"

namespace sim {

// Hands every byte straight to the log port as a write of length one, keeping nothing back; the
// second argument of on_byte is not used.
class Board::LogPeer : public UsartPeer {
  public:
    void on_byte(uint8_t byte, uint32_t) override { log_port_write(&byte, 1); }
};

namespace {

// Lets the flash size in the system config decide the page count, so the two agree: 4096 KiB gives
// 4096 / 16 = 256 pages per bank. The values 0 and 0xFFFF count as no size and leave
// pages_per_bank as configured.
FlashConfig flash_config(const BoardConfig& config) {
    FlashConfig flash = config.flash;
    uint16_t kib = config.system.flash_size_kib;
    if (kib != 0 && kib != 0xFFFF)
        flash.pages_per_bank = kib / 16u;
    return flash;
}

}  // namespace

Board::Board(const BoardConfig& config)
    : system_(std::make_unique<SystemModel>(config.system)),
      gpio_(std::make_unique<GpioModel>()),
      usart_(std::make_unique<UsartModel>()),
      flash_(std::make_unique<FlashModel>(flash_config(config))),
      i2c_(std::make_unique<I2cModel>()),
      gpdma_(std::make_unique<GpdmaModel>()),
      spi_(std::make_unique<SpiModel>()),
      sai_(std::make_unique<SaiModel>()),
      usb_(std::make_unique<UsbModel>()),
      timers_(std::make_unique<TimerModel>()),
      octospi_(std::make_unique<OctospiModel>()),
      log_peer_(std::make_unique<LogPeer>()) {
    // Done in the body because both the USART model and the peer must exist first. The peer is
    // passed as a bare pointer; log_peer_ keeps ownership.
    usart_attach_peer(UsartId::Usart6, log_peer_.get());
}

// Detaches the peer before any member is destroyed. log_peer_ is declared last and so is freed
// first, which would otherwise leave the USART side with a dangling pointer.
Board::~Board() {
    usart_attach_peer(UsartId::Usart6, nullptr);
}

std::vector<std::pair<std::string, std::string>> parse_fault_args(const std::string& args,
                                                                  const char* what) {
    std::vector<std::pair<std::string, std::string>> out;
    size_t start = 0;
    // With <= a trailing comma still gets a pass: for "at=5," start becomes 5, the size, the item
    // is empty and the key check throws. Empty args skip the loop and give an empty list.
    while (start <= args.size() && !args.empty()) {
        size_t end = args.find(',', start);
        std::string item =
            args.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Only the first '=' splits, so a value may contain more of them. Without one, substr(0,
        // npos) makes the whole item the key: "at=5,dead" gives (at, 5) and (dead, "").
        size_t eq = item.find('=');
        std::string key = item.substr(0, eq);
        if (key.empty())
            throw std::invalid_argument(std::string(what) + ": empty argument in '" + args + "'");
        out.emplace_back(key, eq == std::string::npos ? "" : item.substr(eq + 1));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return out;
}

namespace {

// Base 0 makes strtoull take the C prefixes: "0x10" is 16 and "010" is 8.
uint64_t parse_number(const std::string& text, const std::string& what, uint64_t max) {
    char* end = nullptr;
    // strtoull sets errno on overflow but never clears it, so an old error would reject a good
    // number.
    errno = 0;
    unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    // Empty text needs its own test because strtoull returns 0 for it with end at the terminator.
    // The minus sign does too, as strtoull wraps negatives: "-18446744073709551615" would come
    // back as 1 and pass the range check.
    if (text.empty() || *end != '\0' || errno != 0 || v > max || text[0] == '-') {
        throw std::invalid_argument(what + ": '" + text + "' is not a number from 0 to " +
                                    std::to_string(max));
    }
    return v;
}

// What the command line has asked for so far, plus the board made from it, which stays here after
// set-up so that the results can be read.
struct Pending {
    BoardConfig config;
    std::vector<std::function<void(Board&)>> faults;
    std::unique_ptr<Board> board;
};

// The object is created on the first call, so handlers can use it whatever the order of static
// initialisation.
Pending& pending() {
    static Pending p;
    return p;
}

// Returns the first match if a key is repeated, and a copy, so the result does not depend on the
// list.
std::string require(const std::vector<std::pair<std::string, std::string>>& args,
                    const std::string& key, const std::string& what) {
    for (auto& [k, v] : args) {
        if (k == key)
            return v;
    }
    throw std::invalid_argument(what + ": missing " + key + "=");
}

// Callers run this before require(), so a misspelt key is reported by name: "when=3" for hse-css
// fails as unknown argument 'when', not as a missing at=.
void check_keys(const std::vector<std::pair<std::string, std::string>>& args,
                std::initializer_list<const char*> keys, const std::string& what) {
    for (auto& [k, v] : args) {
        bool known = false;
        for (const char* key : keys)
            known = known || k == key;
        if (!known)
            throw std::invalid_argument(what + ": unknown argument '" + k + "'");
    }
}

void add_uart_fault(const std::string& args, bool noise) {
    std::string what = noise ? "uart-noise" : "uart-drop";
    auto kv = parse_fault_args(args, what.c_str());
    check_keys(kv, {"port", "every", "dir"}, what);
    auto port = static_cast<UsartId>(parse_number(require(kv, "port", what), what + " port", 5));
    auto every = static_cast<uint32_t>(
        parse_number(require(kv, "every", what), what + " every", 1'000'000'000));
    // parse_number has only an upper limit, so zero must be refused here.
    if (every == 0)
        throw std::invalid_argument(what + ": every must be at least 1");
    std::string dir = "rx";
    for (auto& [k, v] : kv) {
        if (k == "dir")
            dir = v;
    }
    if (dir != "rx" && dir != "tx")
        throw std::invalid_argument(what + ": dir must be rx or tx");
    // Everything is captured by value because the closure runs long after this function has
    // returned. The USART fault functions take a port, so the Board argument is not needed.
    pending().faults.push_back([port, every, noise, dir](Board&) {
        // Starts from default faults and sets one rate: noise fills corrupt_every, otherwise
        // drop_every.
        UsartFaults f;
        (noise ? f.corrupt_every : f.drop_every) = every;
        if (dir == "rx")
            usart_set_rx_faults(port, f);
        else
            usart_set_tx_faults(port, f);
    });
}

void add_page_fault(const std::string& args, bool erase) {
    std::string what = erase ? "flash-erase" : "flash-program";
    auto kv = parse_fault_args(args, what.c_str());
    check_keys(kv, {"page"}, what);
    // The page is checked against the constant kFlashPageCount, since no board exists yet to ask.
    auto page = static_cast<uint32_t>(
        parse_number(require(kv, "page", what), what + " page", kFlashPageCount - 1));
    pending().faults.push_back([page, erase](Board& b) {
        if (erase)
            b.flash().inject_erase_error(page);
        else
            b.flash().inject_program_error(page);
    });
}

// The image arms no monitor on the 32 kHz crystal, so only the external
// crystal's failure is offered.
void add_hse_css_fault(const std::string& args) {
    auto kv = parse_fault_args(args, "hse-css");
    check_keys(kv, {"at"}, "hse-css");
    // The limit of 10^9 ms keeps the product at 10^15 ns, far inside 64 bits.
    Nanoseconds at =
        parse_number(require(kv, "at", "hse-css"), "hse-css at", 1'000'000'000) * kMillisecond;
    // The time can only be scheduled once there is a board. The event holds a bare pointer to its
    // system model, so that board must still exist when the event fires.
    pending().faults.push_back([at](Board& b) {
        SystemModel* system = &b.system();
        schedule_at(at, [system] { system->fail_hse(); });
    });
}

const Registrar registrar([] {
    register_option({"--flash", "FILE", "initial contents of the internal flash (never changed)",
                     false, [](const std::string& v) { pending().config.flash.image_path = v; }});
    register_option({"--hw-target", "N", "the board's hardware target number (0-255)", false,
                     [](const std::string& v) {
                         // The limit of 255 means the cast to uint8_t cannot cut anything off.
                         pending().config.system.hw_target =
                             static_cast<uint8_t>(parse_number(v, "--hw-target", 255));
                     }});
    register_option(
        {"--state", "FILE",
         "retained state (backup SRAM, RTC): loaded if present, kept up to date during the run",
         false, [](const std::string& v) { pending().config.system.state_path = v; }});
    register_fault_kind({"flash-program", "page=N: programming into page N fails (PROGERR)",
                         [](const std::string& a) { add_page_fault(a, false); }});
    register_fault_kind({"flash-erase", "page=N: erasing page N fails (OPERR)",
                         [](const std::string& a) { add_page_fault(a, true); }});
    register_fault_kind(
        {"flash-busy", "the flash controller's BSY flag sticks from the first page erase on",
         [](const std::string& a) {
             // Text after a fault that takes none is an error rather than being ignored, so "now"
             // is refused.
             if (!a.empty())
                 throw std::invalid_argument("flash-busy takes no arguments");
             pending().faults.push_back([](Board& b) { b.flash().stick_busy_at_next_erase(); });
         }});
    register_fault_kind({"uart-noise",
                         "port=N,every=K[,dir=rx|tx]: every K-th byte corrupted (noise error)",
                         [](const std::string& a) { add_uart_fault(a, true); }});
    register_fault_kind({"uart-drop", "port=N,every=K[,dir=rx|tx]: every K-th byte lost",
                         [](const std::string& a) { add_uart_fault(a, false); }});
    register_fault_kind(
        {"i2c-stuck", "a device holds SCL low on I2C bus 1", [](const std::string& a) {
             if (!a.empty())
                 throw std::invalid_argument("i2c-stuck takes no arguments");
             pending().faults.push_back([](Board& b) { b.i2c().set_scl_stuck(true); });
         }});
    register_fault_kind({"hse-css", "at=MS: the external crystal fails at MS ms of device time",
                         add_hse_css_fault});
    register_setup_step({"board", 0, [] {
                             Pending& p = pending();
                             // The old board must go before the new one is made. Assignment alone
                             // would destroy it afterwards, and its destructor would then detach
                             // the log peer the new board had just attached.
                             p.board.reset();
                             p.board = std::make_unique<Board>(p.config);
                             // Faults run in the order given. The list is kept, so running the
                             // step again applies them to the new board too.
                             for (auto& fault : p.faults)
                                 fault(*p.board);
                         }});
    register_output_writer({"flash", [](const std::string& out_dir) {
                                Pending& p = pending();
                                if (!p.board)
                                    return;
                                p.board->flash().save(out_dir + "/flash.bin");
                                // Takes no directory: the state goes to the path set by --state,
                                // not into out_dir.
                                p.board->system().save_state();
                            }});
    register_summary_line({"flash", [] {
                               Pending& p = pending();
                               if (!p.board)
                                   return std::string("no board");
                               const FlashModel& f = p.board->flash();
                               // Widened before multiplying so that large counts do not overflow.
                               // Two bursts and three quad words make 2 * 128 + 3 * 16 = 304
                               // bytes.
                               const uint64_t bytes = uint64_t{f.burst_count()} * 128 +
                                                      uint64_t{f.quad_word_count()} * 16;
                               return std::to_string(f.erase_count()) + " pages erased, " +
                                      std::to_string(bytes) + " bytes programmed";
                           }});
});

}  // namespace

}  // namespace sim
