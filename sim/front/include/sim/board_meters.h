// What the simulated board contributes to the run report: the hardware-limit
// meters of the flash controller, the card bus and the co-processor's serial
// line, the line's byte counters, and the flash page history file.
#pragma once

#include <string>

#include "sim/models/flash.h"
#include "sim/models/usart.h"
#include "sim/time.h"

namespace sim::front {

// The co-processor's line on this board.
constexpr UsartId kCoprocPort = UsartId::Usart2;

// The least time the line could have taken for what crossed it: over each
// interval between two calls, the longer of the two directions' wire time
// (the line carries both at once), each byte at the rate and frame length the
// port model moved it with.
class SerialLineMeter {
  public:
    explicit SerialLineMeter(UsartId port) : port_(port) {}
    double operator()();

  private:
    UsartId port_;
    Nanoseconds sent_ = 0;
    Nanoseconds received_ = 0;
    double ns_ = 0;
};

// Writes DIR/flash_pages.json: {"page_size": 8192, "erases": [...],
// "programs": [...]}, each list one count per page of the array, as the
// flash model counted them. Throws std::runtime_error naming the file when it
// cannot be written.
void write_flash_pages(const FlashModel& flash, const std::string& dir);

// Registers the meters ("flash", "card", kSerialLineMeter), the counters
// "bytes to the co-processor" and "bytes from the co-processor", and the
// output writer of flash_pages.json. Call once before the run.
void register_board_meters();

}  // namespace sim::front
