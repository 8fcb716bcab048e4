// Model of the Si917 co-processor as the updater meets it: a reset line, a
// boot-strap line and a UART.
//
// Reset released with the boot-strap line low: the serial boot loader starts at
// 115200 baud with a text menu. It prints a prompt with "Enter 'U'", answers
// 'U' with its main menu (version line, "Change UART Baud Rate"), 'b' with the
// rate menu (ending "5 115200"), a rate key by switching to that rate and
// detecting the host's leader 'U' at whatever rate it arrives (answering with
// a 0x55 frame at the new rate, then "Baud Rate was updated successfully!"), 'B' and '4' with the
// image-number prompts of the network-processor and application images, the
// image number with the send prompt, then receives the image with Kermit,
// keeps it per slot, checks it and, after the install time, answers
// "Upgradation Successful" or "Upgradation Failed".
// Reset released with the boot-strap line high: the application starts and
// prints a banner, never a boot-loader prompt.
//
// `Si917` is the pure state machine (bytes in and out at device times through
// a `Si917Link`); `Si917Model` puts it on USART2 and the GPIO lines.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/models/kermit_receiver.h"
#include "sim/time.h"

namespace sim::si917 {

// Faults on request. Each applies to the first `sessions` boot-loader
// sessions after the fault was set (0: every session), so a test can make one
// attempt fail and the next succeed.
struct Si917Faults {
    bool silent = false;               // the boot loader never says anything
    uint32_t refuse_baud_above = 0;    // rate keys above this rate are refused (0: none)
    uint32_t nak_data_packet = 0;      // n-th data packet answered with a NAK
    uint32_t corrupt_data_packet = 0;  // n-th data packet's ACK has a bad check
    bool install_fail = false;         // "Upgradation Failed"
    bool install_stall = false;        // no verdict at all after the transfer
    uint32_t drop_every = 0;           // during the transfer, every n-th received byte is lost
    bool no_boot_loader = false;       // ignores the boot-strap line: the application starts and
                                       // prints a status line every 100 ms
    Nanoseconds slow_leader = 0;       // extra delay before answering the host's leader
    bool flood = false;                // 2 KiB of diagnostics after every menu
    uint32_t sessions = 0;
};

struct Si917Config {
    Nanoseconds boot_time = 40 * kMillisecond;     // reset release to first prompt
    Nanoseconds install_time = 2 * kSecond;        // image received to verdict
    Nanoseconds answer_delay = 50 * kMicrosecond;  // key or packet to its answer
    uint32_t max_ext_length = 9024;                // longest Kermit packet accepted
    size_t max_image_size = 4 * 1024 * 1024;       // largest image a slot takes
    std::string version = "1.7.3.0";
    Si917Faults faults;
};

enum class ImageKind : uint8_t { Nwp, M4 };

struct ReceivedImage {
    std::vector<uint8_t> data;
    bool installed = false;
    uint32_t baud = 0;  // line rate of the transfer
};

// What the state machine needs from its surroundings.
class Si917Link {
  public:
    virtual ~Si917Link() = default;
    virtual Nanoseconds now() = 0;
    // Queues bytes towards the microcontroller at `baud`, behind bytes already
    // on the line.
    virtual void send(const uint8_t* data, size_t size, uint32_t baud) = 0;
    // Runs `fn` after `delay`.
    virtual void after(Nanoseconds delay, std::function<void()> fn) = 0;
    // Whether a receiver at `listener` reads a byte sent at `sender` correctly.
    virtual bool rates_compatible(uint32_t listener, uint32_t sender) = 0;
};

class Si917 {
  public:
    enum class Mode {
        Off,
        Application,
        Prompt,
        Menu,
        BaudMenu,
        Leader,
        BaudSettled,
        ImageNumber,
        Kermit,
        Installing
    };

    Si917(Si917Link& link, Si917Config config = {});

    // Reset line driven low (true) or released (false); `boot_strap_low` is the
    // boot-strap line's level when the reset is released.
    void set_reset(bool asserted, bool boot_strap_low);
    // A byte from the microcontroller, sent at `baud`.
    void on_byte(uint8_t byte, uint32_t baud);

    void set_faults(const Si917Faults& faults);

    Mode mode() const { return mode_; }
    uint32_t baud() const { return baud_; }
    uint32_t sessions() const { return sessions_; }
    // Images by kind and slot (0-15), the latest transfer into each.
    const std::map<std::pair<ImageKind, int>, ReceivedImage>& images() const { return images_; }
    // Writes every installed image as "nwp_slot<N>.rps" / "m4_slot<N>.rps".
    // Returns false (with `error`) when a file cannot be written.
    bool write_images(const std::string& dir, std::string* error) const;
    // Log of what the boot loader did, one line per event, for diagnostics.
    const std::vector<std::string>& events() const { return events_; }

  private:
    void say(const std::string& text);
    void later(Nanoseconds delay, std::function<void()> fn);
    void enter_menu();
    void chatter();
    void on_menu_key(uint8_t key);
    void on_kermit_byte(uint8_t byte);
    void finish_transfer();
    bool fault_active() const;
    void event(const std::string& text);

    Si917Link& link_;
    Si917Config config_;
    Mode mode_ = Mode::Off;
    uint32_t baud_ = 115200;
    uint32_t generation_ = 0;  // bumps on every reset; stale callbacks see it
    uint32_t sessions_ = 0;
    uint32_t fault_first_session_ = 1;
    ImageKind kind_ = ImageKind::Nwp;
    int slot_ = 0;
    std::unique_ptr<KermitReceiver> kermit_;
    uint64_t kermit_bytes_ = 0;
    std::map<std::pair<ImageKind, int>, ReceivedImage> images_;
    std::vector<std::string> events_;
};

// Applies one fault request of the front end's `--fault KIND:ARGS`:
//   coproc-silent, coproc-refuse-baud:RATE (that rate and faster refused),
//   coproc-nak:N, coproc-corrupt:N (the n-th data packet's answer),
//   coproc-install-fail, coproc-install-stall, coproc-drop:N (every n-th byte
//   of the transfer lost); ARGS may end in ",sessions=S" (only the next S
//   boot-loader sessions). Returns false with `error` for an unknown kind or a
//   malformed value.
bool parse_fault(const std::string& kind, const std::string& args, Si917Config* config,
                 std::string* error);

// Puts the state machine on USART2 (as its peer) and the co-processor's reset
// (PA4) and boot-strap (PC7) lines. Needs the USART and GPIO models.
class Si917Model {
  public:
    explicit Si917Model(Si917Config config = {});
    ~Si917Model();
    Si917Model(const Si917Model&) = delete;
    Si917Model& operator=(const Si917Model&) = delete;

    Si917& chip();

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace sim::si917
