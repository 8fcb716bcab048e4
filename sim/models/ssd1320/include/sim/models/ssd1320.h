// Model of the back display: an SSD1320 OLED controller (160 x 160 x 4-bit
// display memory) on SPI1 with its data/command line, driving a 160 x 80 glass.
//
// Pins (board wiring): chip select PA6 (low = selected), D/C PC4 (low =
// command, high = data), panel supply VCC_EN PA0 (high = on), frame line FR
// PC5 (driven by the controller). Frames are taken at each SPI frame while the
// chip is selected.
//
// Commands (byte count including the command byte): AE/AF display off/on,
// A4/A5 follow memory / all pixels on, A6/A7 normal/inverse, A0/A1 segment
// remap, C0/C8 COM scan direction, 81 contrast (2), D5 clock (2), A8 multiplex
// ratio (2), D3 display offset (2), A2 start line (2), DA COM pins (2), BC
// pre-charge voltage (2), D9 pre-charge periods (2), DB VCOMH (2), AD internal
// reference (2), 20 addressing mode (2; only 00, horizontal, is modelled), 21
// column window (3, columns of two pixels, 0-79), 22 row window (3, 0-159), BE
// grey-scale table (16), D8 (4, kept as sent), E3 no operation. Anything else
// is flagged as unknown; so are arguments out of range and a command cut short
// by chip select.
//
// Timing (the model's own, from the clock command): oscillator 1.6 MHz + 100 kHz
// x D5[7:4], divide ratio D5[3:0] + 1; one row takes divide x (phase 1 + phase
// 2 of D9 + longest grey-scale pulse + 1) oscillator clocks; a frame is eight
// blank rows (FR high) followed by the multiplexed rows, read top to bottom.
// A data byte written into the memory row the scan is reading at that moment
// tears that frame (counted once per frame). Device time places the scan: the
// model costs two events per frame (FR rise and fall), none per row.
//
// Glass wiring (the model's choice, so that the device's initialisation shows
// an upright picture): glass row g is COM (120 + g) mod 160, glass column x is
// SEG 159 - x.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/models/gpio.h"
#include "sim/models/spi.h"
#include "sim/time.h"

namespace sim {

class Ssd1320Model : public SpiDevice {
  public:
    static constexpr int kGlassWidth = 160;
    static constexpr int kGlassHeight = 80;
    static constexpr int kColumns = 80;  // bytes of two pixels per memory row
    static constexpr int kRows = 160;
    static constexpr int kBlankRows = 8;
    static constexpr uint8_t kMaxPulse = 63;

    // What the glass shows: each pixel's light as its grey-scale pulse width
    // (0 dark to kMaxPulse), at full contrast.
    struct Picture {
        Nanoseconds time;             // start of the first frame that showed it
        uint8_t contrast;             // contrast in force then
        std::vector<uint8_t> pixels;  // kGlassWidth x kGlassHeight, rows top down
    };

    // Needs the GPIO model; attaches itself to SPI bus 1 when `spi` is given.
    // The oscillator starts at once (first FR edge one frame from now).
    explicit Ssd1320Model(SpiModel* spi = nullptr);
    ~Ssd1320Model() override;
    Ssd1320Model(const Ssd1320Model&) = delete;
    Ssd1320Model& operator=(const Ssd1320Model&) = delete;

    uint8_t on_frame(uint8_t mosi) override;

    // Display memory byte of column `column` (0-79) in row `row` (0-159): low
    // nibble the even pixel, high nibble the odd one.
    uint8_t memory(int column, int row) const { return memory_[row * kColumns + column]; }
    uint8_t contrast() const { return contrast_; }
    bool display_on() const { return display_on_; }
    bool supply_on() const;
    const std::array<uint8_t, 15>& grey_table() const { return grey_; }

    // Frames torn by a write into the row being scanned.
    uint64_t tears() const { return tears_; }
    // Commands seen, as their first byte, in order (arguments not included).
    const std::vector<uint8_t>& commands() const { return commands_; }
    // Unknown commands, bad arguments and cut-short commands, in order.
    const std::vector<std::string>& flags() const { return flags_; }

    // Frame timing from the current settings, and the start of the current
    // frame (last FR rise).
    Nanoseconds frame_period() const;
    Nanoseconds row_time() const;
    Nanoseconds frame_start() const { return frame_start_; }

    // The glass now (time = now).
    Picture render() const;
    // Called with each new picture, at the frame edge after the frame that
    // first showed it (a picture equal to the previous one is not passed on).
    void set_picture_sink(std::function<void(const Picture&)> sink) { sink_ = std::move(sink); }
    // Passes on the current picture if it changed since the last frame edge
    // (at the end of a run).
    void flush();
    // Pictures passed on so far.
    uint64_t pictures_shown() const { return pictures_shown_; }

  private:
    void command_byte(uint8_t byte);
    void execute();
    void data_byte(uint8_t byte);
    void frame_rise();
    void frame_fall();
    void flag(const std::string& text);
    void note_picture(Nanoseconds shown_at);

    SpiModel* spi_;
    std::array<uint8_t, kColumns * kRows> memory_{};
    std::array<uint8_t, 15> grey_{};
    std::vector<uint8_t> pending_;  // command and arguments so far
    size_t pending_len_ = 0;
    uint8_t contrast_ = 0x7F, clock_ = 0x20, mux_ = 159, offset_ = 0, start_line_ = 0,
            precharge_ = 0x22;
    bool display_on_ = false, inverse_ = false, all_on_ = false, seg_remap_ = false,
         com_reverse_ = false;
    uint8_t col_start_ = 0, col_end_ = kColumns - 1, row_start_ = 0, row_end_ = kRows - 1;
    uint8_t col_ = 0, row_ = 0;

    // Scan state of the current frame (settings taken at its FR rise).
    Nanoseconds frame_start_ = 0, frame_row_time_ = 0;
    uint8_t frame_mux_ = 159, frame_start_line_ = 0;
    uint64_t frame_index_ = 0, torn_frame_ = UINT64_MAX, tears_ = 0;
    EventId next_event_ = 0;

    bool changed_ = true;  // something that can move the picture, since the last edge
    std::vector<uint8_t> last_pixels_ = std::vector<uint8_t>(kGlassWidth * kGlassHeight, 0);
    uint64_t pictures_shown_ = 0;
    std::function<void(const Picture&)> sink_;
    std::vector<uint8_t> commands_;
    std::vector<std::string> flags_;
    GpioWatchId cs_watch_ = 0;
};

}  // namespace sim
