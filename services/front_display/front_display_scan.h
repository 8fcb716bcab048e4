// Scan layer of the front matrix: TIM5 paces the 24 scan lines (18 µs each)
// and latches the row shift register; TIM8 gives 138 grey-scale clocks per
// line; a circular GPDMA1 channel feeds SPI2 one row-select byte per line.
// Frame loading is synchronised to the end of a scan cycle.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FRONT_DISPLAY_SCAN_LINES 24u
#define FRONT_DISPLAY_SCAN_BLANK 0x20u

// Sets up TIM5, TIM8, SPI2 and the scan DMA channel (fatal when no channel is
// free); the matrix stays blanked.
void front_display_scan_init(void);
// Stops and frees everything init set up; pins back to inputs.
void front_display_scan_deinit(void);
// Starts the scan timer.
void front_display_scan_start(void);
// Shows the scan order (true) or blanks every row (false).
void front_display_scan_output_enable(bool enable);
// Arms the frame-sync point: at the end of the current scan cycle, then at
// the next channel 1 compare, the driver's transfer starts.
void front_display_scan_data_sync_enable(void);
// Row-select byte of each scan line, line 0 first.
const uint8_t* front_display_scan_order(void);

void TIM5_IRQHandler(void);

#ifdef __cplusplus
}
#endif
