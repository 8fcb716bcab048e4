// The co-processor on the board: USART2 peer, reset line PA4, boot-strap line
// PC7; and what it adds to the updater-sim command line.
#include <filesystem>
#include <stdexcept>

#include "sim/models/gpio.h"
#include "sim/models/si917.h"
#include "sim/models/usart.h"
#include "sim/options.h"

namespace sim::si917 {
namespace {

constexpr int kResetPort = kPortA;
constexpr int kResetPin = 4;
constexpr int kBootPort = kPortC;
constexpr int kBootPin = 7;

}  // namespace

struct Si917Model::Impl : Si917Link, UsartPeer {
    explicit Impl(Si917Config config) : chip(*this, std::move(config)) {
        usart_attach_peer(UsartId::Usart2, this);
        // Power-on: both lines released, the application runs.
        chip.set_reset(false, false);
        watch = gpio_watch(kResetPort, kResetPin, [this](PinDrive drive) { on_reset_line(drive); });
    }
    ~Impl() override {
        // The front end may take the board down first (its instance lives
        // until the process ends); then there is nothing left to detach from.
        try {
            gpio_unwatch(watch);
            usart_attach_peer(UsartId::Usart2, nullptr);
        } catch (const std::exception&) {
        }
    }

    // The reset input has a pull-up: only a driven low holds the chip in reset.
    void on_reset_line(PinDrive drive) {
        bool asserted = drive == PinDrive::Low;
        if (asserted == in_reset)
            return;
        in_reset = asserted;
        chip.set_reset(asserted, gpio_drive(kBootPort, kBootPin) == PinDrive::Low);
    }

    Nanoseconds now() override { return sim::now(); }
    void send(const uint8_t* data, size_t size, uint32_t baud) override {
        usart_peer_send(UsartId::Usart2, data, size, baud);
    }
    void after(Nanoseconds delay, std::function<void()> fn) override {
        schedule_in(delay, std::move(fn));
    }
    bool rates_compatible(uint32_t listener, uint32_t sender) override {
        return usart_rates_compatible(listener, sender, false);
    }
    void on_byte(uint8_t byte, uint32_t baud) override { chip.on_byte(byte, baud); }

    Si917 chip;
    GpioWatchId watch = 0;
    bool in_reset = false;
};

Si917Model::Si917Model(Si917Config config) : impl_(std::make_unique<Impl>(std::move(config))) {}
Si917Model::~Si917Model() = default;
Si917& Si917Model::chip() {
    return impl_->chip;
}

namespace {

// The front end's instance: configured by options and faults, built by the
// set-up step, written out after the run.
struct FrontEnd {
    Si917Config config;
    std::unique_ptr<Si917Model> model;
};

FrontEnd& front_end() {
    static FrontEnd f;
    return f;
}

const Registrar registrar([] {
    register_option(
        {"--coproc-install-time", "SECONDS",
         "device time the co-processor's boot loader takes to install an image (default 2)", false,
         [](const std::string& value) {
             char* end = nullptr;
             double s = std::strtod(value.c_str(), &end);
             if (value.empty() || *end || !(s >= 0 && s <= 600)) {
                 throw std::invalid_argument("--coproc-install-time: expected 0 to 600 seconds");
             }
             front_end().config.install_time = static_cast<Nanoseconds>(s * 1e9);
         }});
    const char* kinds[][2] = {
        {"coproc-silent", "the co-processor's boot loader never answers"},
        {"coproc-refuse-baud", "RATE: the boot loader refuses that line rate and faster"},
        {"coproc-nak", "N: the n-th Kermit data packet is answered with a NAK"},
        {"coproc-corrupt", "N: the answer to the n-th Kermit data packet has a bad check"},
        {"coproc-install-fail", "the boot loader answers \"Upgradation Failed\""},
        {"coproc-install-stall", "the boot loader never gives an install verdict"},
        {"coproc-drop", "N: every n-th byte of a Kermit transfer is lost on the line"},
        {"coproc-no-boot-loader",
         "the co-processor starts its application instead of the boot loader"},
        {"coproc-slow-leader",
         "MS: the boot loader answers the leader after a new line rate MS late"},
        {"coproc-flood", "the boot loader prints 2 KiB of diagnostics after every menu"},
    };
    for (const auto& kind : kinds) {
        std::string name = kind[0];
        register_fault_kind(
            {name, std::string(kind[1]) + " (add \",sessions=S\" for only the next S attempts)",
             [name](const std::string& args) {
                 std::string error;
                 if (!parse_fault(name, args, &front_end().config, &error)) {
                     throw std::invalid_argument(error);
                 }
             }});
    }
    // After the USART and GPIO models exist.
    register_setup_step({"si917", 100, [] {
                             front_end().model = std::make_unique<Si917Model>(front_end().config);
                         }});
    register_output_writer({"coproc", [](const std::string& out_dir) {
                                if (!front_end().model)
                                    return;
                                std::string dir = out_dir + "/coproc";
                                std::filesystem::create_directories(dir);
                                std::string error;
                                if (!front_end().model->chip().write_images(dir, &error)) {
                                    throw std::runtime_error(error);
                                }
                            }});
});

}  // namespace
}  // namespace sim::si917
