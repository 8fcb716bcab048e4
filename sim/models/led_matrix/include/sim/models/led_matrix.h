// The front LED matrix as a person sees it: 72 x 16 RGB LEDs, nine LED driver
// chips in one cascade on the OCTOSPI lines (DCLK, SDI = IO0, LE = IO1), the
// row-select shift register on SPI2 latched by TIM5 channel 2, and the
// grey-scale clock from TIM8 channel 4N, all powered by the enable line PB12.
//
// Chips. Each word is 16 DCLK cycles shifted through the cascade (SDI into
// chip 0, each chip's bit 15 into the next); the number of cycles LE stays
// high is the command, decoded when LE falls (or the clock stops): 1 data
// latch (the next channel of the next scan line of the loading bank; the
// bank's last latch makes it the shown one), 3 VSYNC (loading restarts at scan
// line 0, scanning restarts with line 0 in the next scan-timer line), 4/6/8/10 write
// and 5/7/9/11 read the configuration registers 1-4, 12/13 enable/disable
// operation, 14 pre-active (required before a configuration write or an
// enable). Anything else is counted as a bad command. Chips 0, 3, 6 are red,
// 1, 4, 7 green, 2, 5, 8 blue; chips 3k..3k+2 drive columns 24k..24k+23.
//
// Board wiring (shift register byte): bit 0, 1, 6 enable the decoders of scan
// lines 0-7, 8-15 and 16-23; bits 4, 3, 2 are the line's address bits 0, 1, 2;
// bit 5 blanks every line. Scan line s lights columns s, 24 + s and 48 + s;
// chip channel c drives row 15 - c (c < 8) or c - 8 (c >= 8).
//
// Nothing here costs an event per scan line: the picture is computed from the
// chips' shown banks, the timers' configuration, the scan DMA's table and
// device time, looked at every 10 ms while the matrix has power (the viewer),
// and recorded as a frame ("front") when it changed.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/time.h"

namespace sim {

constexpr int kMatrixWidth = 72, kMatrixHeight = 16, kLedChips = 9;

struct LedChipState {
    std::array<uint16_t, 4> cfg{};
    bool enabled = false;
    std::array<uint16_t, 32 * 16> shown{};  // [scan line * 16 + channel]
};

// Grey-scale value (0..65535) of each LED's red, green and blue: [row][column][colour].
using MatrixPicture = std::array<std::array<std::array<uint16_t, 3>, kMatrixWidth>, kMatrixHeight>;

class LedMatrixModel {
  public:
    LedMatrixModel();
    ~LedMatrixModel();
    LedMatrixModel(const LedMatrixModel&) = delete;
    LedMatrixModel& operator=(const LedMatrixModel&) = delete;

    // What the matrix shows now (all zero when dark).
    MatrixPicture picture();
    const LedChipState& chip(int index) const;
    uint32_t vsync_count() const;
    uint32_t bad_commands() const;
    // Device time at which each burst on the lines (a register write, a
    // frame with its VSYNC) started.
    const std::vector<Nanoseconds>& burst_starts() const;
    // Complete frames loaded (16 latches per configured scan line each).
    uint32_t frames_loaded() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

LedMatrixModel* led_matrix_model();

}  // namespace sim
