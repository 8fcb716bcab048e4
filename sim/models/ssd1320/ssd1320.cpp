/*
 * Turns SPI bytes into display state and that state into pictures. The D/C pin sorts each byte:
 * command bytes collect in pending_ until the command is complete and execute() applies it, while
 * data bytes go to memory_ at a write position that moves through the current window.
 * Independently, frame_rise() and frame_fall() schedule each other to drive the FR line, and the
 * rise copies the scan settings that data_byte() uses to detect tears. Commands and data only mark
 * changed_; the next rise, or a call to flush(), renders the glass and hands it on if its pixels
 * differ from the last picture.
 */
#include "sim/models/ssd1320.h"

#include <cmath>
#include <cstdio>

#include "sim/bus.h"

namespace sim {
namespace {

// Board wiring.
constexpr int kCsPort = kPortA, kCsPin = 6;
constexpr int kDcPort = kPortC, kDcPin = 4;
constexpr int kVccPort = kPortA, kVccPin = 0;
constexpr int kFrPort = kPortC, kFrPin = 5;

// Bytes of each command, the command byte included; 0 for an unknown one.
size_t command_length(uint8_t cmd) {
    switch (cmd) {
        case 0xAE:
        case 0xAF:
        case 0xA4:
        case 0xA5:
        case 0xA6:
        case 0xA7:
        case 0xA0:
        case 0xA1:
        case 0xC0:
        case 0xC8:
        case 0xE3:
            return 1;
        case 0x81:
        case 0xD5:
        case 0xA8:
        case 0xD3:
        case 0xA2:
        case 0xDA:
        case 0xBC:
        case 0xD9:
        case 0xDB:
        case 0xAD:
        case 0x20:
            return 2;
        case 0x21:
        case 0x22:
            return 3;
        case 0xD8:
            return 4;
        case 0xBE:
            return 16;
        default:
            return 0;
    }
}

// Names the chip in the run's diagnostics; never mapped on the bus.
class Reporter final : public RegisterModel {
  public:
    const char* name() const override { return "SSD1320"; }
    uint32_t read(uint32_t, unsigned) override { return 0; }
    void write(uint32_t, uint32_t, unsigned) override {}
};

std::string hex(uint8_t b) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", b);
    return text;
}

}  // namespace

Ssd1320Model::Ssd1320Model(SpiModel* spi) : spi_(spi) {
    // Gives pulses 4, 8, ... 60 for levels 1 to 15, a rising table within kMaxPulse, so that
    // row_time() and render() work before any BE command arrives.
    for (int i = 0; i < 15; ++i)
        grey_[i] = static_cast<uint8_t>(4 * (i + 1));
    if (spi_)
        spi_->attach(1, this);
    // A command cut short by chip select is dropped, as a new transfer starts
    // with a command byte.
    cs_watch_ = gpio_watch(kCsPort, kCsPin, [this](PinDrive) {
        if (gpio_level(kCsPort, kCsPin) && !pending_.empty()) {
            flag("command " + hex(pending_[0]) + " cut short by chip select");
            pending_.clear();
        }
    });
    // FR starts low and the first event is a rise. Until then frame_row_time_ is 0, which makes
    // data_byte() skip the tear check.
    gpio_set_input(kFrPort, kFrPin, false);
    frame_start_ = now();
    next_event_ = schedule_at(now() + frame_period(), [this] { frame_rise(); });
}

Ssd1320Model::~Ssd1320Model() {
    // The event and the pin watch both call back into this object, so they have to go before it
    // does.
    cancel(next_event_);
    gpio_unwatch(cs_watch_);
    // Detaches only while spi_ is still the current SPI model; otherwise the stored pointer is not
    // used.
    if (spi_ && spi_model() == spi_)
        spi_->attach(1, nullptr);
}

bool Ssd1320Model::supply_on() const {
    return gpio_level(kVccPort, kVccPin);
}

void Ssd1320Model::flag(const std::string& text) {
    flags_.push_back(text);
    bus_report(Reporter(), text);
}

uint8_t Ssd1320Model::on_frame(uint8_t mosi) {
    if (gpio_level(kCsPort, kCsPin))
        return 0;
    // D/C is sampled for each byte. A data byte that arrives in the middle of a command drops that
    // command but is itself still stored.
    if (gpio_level(kDcPort, kDcPin)) {
        if (!pending_.empty()) {
            flag("data during command " + hex(pending_[0]) + ": command dropped");
            pending_.clear();
        }
        data_byte(mosi);
    } else {
        command_byte(mosi);
    }
    return 0;
}

void Ssd1320Model::command_byte(uint8_t byte) {
    if (pending_.empty()) {
        pending_len_ = command_length(byte);
        // An unknown command is not kept in pending_, so whatever follows it is decoded as a new
        // command byte, even if it was meant as an argument.
        if (pending_len_ == 0) {
            flag("unknown command " + hex(byte));
            return;
        }
    }
    pending_.push_back(byte);
    // The length was fixed by the first byte, so several commands may share one transfer: 21 02 04
    // 22 0A 0B runs as two commands of three bytes.
    if (pending_.size() == pending_len_) {
        execute();
        pending_.clear();
    }
}

// Applies the complete command in pending_. A rejected argument returns early through bad(), which
// leaves the setting and changed_ as they were, though the command is already listed in commands_.
void Ssd1320Model::execute() {
    const uint8_t cmd = pending_[0];
    const uint8_t a = pending_.size() > 1 ? pending_[1] : 0;
    const uint8_t b = pending_.size() > 2 ? pending_[2] : 0;
    commands_.push_back(cmd);
    auto bad = [&] { flag("command " + hex(cmd) + ": argument out of range"); };
    switch (cmd) {
        case 0xAE:
        case 0xAF:
            display_on_ = cmd == 0xAF;
            break;
        case 0xA4:
        case 0xA5:
            all_on_ = cmd == 0xA5;
            break;
        case 0xA6:
        case 0xA7:
            inverse_ = cmd == 0xA7;
            break;
        case 0xA0:
        case 0xA1:
            seg_remap_ = cmd == 0xA1;
            break;
        case 0xC0:
        case 0xC8:
            com_reverse_ = cmd == 0xC8;
            break;
        case 0x81:
            contrast_ = a;
            break;
        case 0xD5:
            clock_ = a;
            break;
        case 0xD9:
            // Both phases must be at least one clock. For 0x42, phase 1 is 2 and phase 2 is 4.
            if ((a & 0x0F) == 0 || (a >> 4) == 0)
                return bad();
            precharge_ = a;
            break;
        case 0xA8:
            // The argument is the row count minus one, so 15 means 16 rows and 159 means all 160.
            if (a < 15 || a >= kRows)
                return bad();
            mux_ = a;
            break;
        case 0xD3:
        case 0xA2:
            if (a >= kRows)
                return bad();
            (cmd == 0xD3 ? offset_ : start_line_) = a;
            break;
        case 0x20:
            if (a != 0)
                flag("addressing mode " + hex(a) + " not modelled (horizontal only)");
            break;
        case 0x21:
            // Setting a window also moves the write position to its start, even when the limits
            // are unchanged.
            if (a > b || b >= kColumns)
                return bad();
            col_start_ = col_ = a;
            col_end_ = b;
            break;
        case 0x22:
            if (a > b || b >= kRows)
                return bad();
            row_start_ = row_ = a;
            row_end_ = b;
            break;
        case 0xBE:
            for (int i = 0; i < 15; ++i) {
                // pending_[0] is the command byte, so entry i sits at i + 1 and its predecessor at
                // i. Equal neighbours are allowed. The whole table is checked before the copy
                // below, so a bad one leaves the old table intact.
                if (pending_[i + 1] > kMaxPulse || (i > 0 && pending_[i + 1] < pending_[i]))
                    return bad();
            }
            for (int i = 0; i < 15; ++i)
                grey_[i] = pending_[i + 1];
            break;
        default:  // DA, BC, DB, AD, D8, E3: analogue settings the picture does not show
            break;
    }
    changed_ = true;
}

void Ssd1320Model::data_byte(uint8_t byte) {
    if (frame_row_time_ != 0 && display_on_ && supply_on()) {
        const Nanoseconds into = now() - frame_start_;
        const Nanoseconds blank = kBlankRows * frame_row_time_;
        if (into >= blank) {
            // Rows read since the blank part ended. At 38.25 row times into the frame, step is 30;
            // the start line then turns it into a memory row.
            const uint64_t step = (into - blank) / frame_row_time_;
            if (step <= frame_mux_ && (frame_start_line_ + step) % kRows == row_ &&
                torn_frame_ != frame_index_) {
                torn_frame_ = frame_index_;
                ++tears_;
            }
        }
    }
    memory_[row_ * kColumns + col_] = byte;
    changed_ = true;
    // With columns 2-4 and rows 10-11, the fourth byte lands at column 2 of row 11 and the seventh
    // back at column 2 of row 10.
    if (col_ < col_end_) {
        ++col_;
        return;
    }
    col_ = col_start_;
    row_ = row_ < row_end_ ? row_ + 1 : row_start_;
}

// Multiplies before dividing to keep precision. With clock 0x22, pre-charge 0x42 and a longest
// pulse of 63: 3 x 70 clocks at 1.8 MHz, about 116.7 microseconds.
Nanoseconds Ssd1320Model::row_time() const {
    const uint64_t fosc = 1'600'000 + 100'000 * (clock_ >> 4);
    const uint64_t divide = (clock_ & 0x0F) + 1;
    const uint64_t clocks = (precharge_ & 0x0F) + (precharge_ >> 4) + grey_[14] + 1;
    return divide * clocks * kSecond / fosc;
}

Nanoseconds Ssd1320Model::frame_period() const {
    return (kBlankRows + mux_ + 1) * row_time();
}

void Ssd1320Model::frame_rise() {
    // Must run before frame_start_ moves on, since the picture is stamped with the start of the
    // frame that just ended.
    flush();
    ++frame_index_;
    frame_start_ = now();
    frame_row_time_ = row_time();
    frame_mux_ = mux_;
    frame_start_line_ = start_line_;
    gpio_set_input(kFrPort, kFrPin, true);
    next_event_ = schedule_at(now() + kBlankRows * frame_row_time_, [this] { frame_fall(); });
}

void Ssd1320Model::frame_fall() {
    gpio_set_input(kFrPort, kFrPin, false);
    // Uses the values copied at the rise, so a clock or multiplex command in mid-frame changes the
    // length of the next frame, not of this one.
    next_event_ = schedule_at(frame_start_ + (kBlankRows + frame_mux_ + 1) * frame_row_time_,
                              [this] { frame_rise(); });
}

Ssd1320Model::Picture Ssd1320Model::render() const {
    Picture picture{now(), contrast_, std::vector<uint8_t>(kGlassWidth * kGlassHeight, 0)};
    if (!display_on_ || !supply_on())
        return picture;
    std::array<uint8_t, 16> light{};
    // Level 0 has no table entry and stays dark; level n takes grey_[n - 1].
    for (int level = 1; level < 16; ++level)
        light[level] = grey_[level - 1];
    for (int g = 0; g < kGlassHeight; ++g) {
        const int com = (120 + g) % kRows;
        // Adding kRows keeps the remainder from going negative. With offset 120 and normal scan,
        // glass row 0 is COM 120 and step 0, and glass row 79 is COM 39 and step 79.
        const int step = ((com_reverse_ ? kRows - 1 - com : com) - offset_ + kRows) % kRows;
        if (step > mux_)
            continue;
        const int mem_row = (start_line_ + step) % kRows;
        for (int x = 0; x < kGlassWidth; ++x) {
            const int seg = kGlassWidth - 1 - x;
            // With the remap on, the two reversals cancel and glass column x shows memory pixel x.
            const int pixel = seg_remap_ ? kGlassWidth - 1 - seg : seg;
            const uint8_t byte = memory_[mem_row * kColumns + pixel / 2];
            int level = (pixel & 1) ? byte >> 4 : byte & 0x0F;
            if (inverse_)
                level = 15 - level;
            if (all_on_)
                level = 15;
            picture.pixels[g * kGlassWidth + x] = light[level];
        }
    }
    return picture;
}

void Ssd1320Model::note_picture(Nanoseconds shown_at) {
    Picture picture = render();
    // Only pixels are compared, so a change of contrast alone passes nothing on. last_pixels_
    // starts all zero, so an initial dark glass is not passed on either.
    if (picture.pixels == last_pixels_)
        return;
    picture.time = shown_at;
    last_pixels_ = picture.pixels;
    ++pictures_shown_;
    if (sink_)
        sink_(picture);
}

void Ssd1320Model::flush() {
    if (!changed_)
        return;
    note_picture(frame_start_);
    changed_ = false;
}

}  // namespace sim
