/*
 * Controls the UCPD1 peripheral as a USB Type-C sink, from pin and clock setup to the sending and
 * receiving of Power Delivery messages. After init, a caller waits for a Type-C event, reads the
 * CC levels, selects the line in use and enables the receiver. Data then moves byte by byte, paced
 * by the status flags the caller polls or takes as interrupts. No state is kept in memory;
 * everything lives in the registers.
 */
#include "kelo_hal_ucpd.h"

#include <mmio/mmio.h>

#include "kelo_hal_bus.h"
#include "kelo_hal_gpio.h"
#include "stm32u5.h"

namespace {

// UCPD1 (RM0456, USB Type-C / Power Delivery interface).
constexpr uintptr_t kBase = 0x4000DC00u;
constexpr uintptr_t kCfgr1 = kBase + 0x00u;
constexpr uintptr_t kCr = kBase + 0x0Cu;
constexpr uintptr_t kImr = kBase + 0x10u;
constexpr uintptr_t kSr = kBase + 0x14u;
constexpr uintptr_t kIcr = kBase + 0x18u;
constexpr uintptr_t kTxOrdsetr = kBase + 0x1Cu;
constexpr uintptr_t kTxPayszr = kBase + 0x20u;
constexpr uintptr_t kTxdr = kBase + 0x24u;
constexpr uintptr_t kRxOrdsetr = kBase + 0x28u;
constexpr uintptr_t kRxdr = kBase + 0x30u;

// CFGR1
constexpr uint32_t kHbitclkdiv13 = 13u << 0;
// Divider fields hold the value minus one. From a 16 MHz kernel clock, the prescaler leaves 8 MHz,
// and the half-bit field of 13 divides by 14 to about 571 kHz, so roughly 286 kbit/s on the wire.
constexpr uint32_t kIfrgap14 = 14u << 6;
constexpr uint32_t kTranswin9 = 9u << 11;
constexpr uint32_t kPscDiv2 = 1u << 17;
constexpr uint32_t kRxordsetSop = 1u << 20;
constexpr uint32_t kRxordsetHardReset = 1u << 23;  // RXORDSETEN bit 3
constexpr uint32_t kUcpden = 1u << 31;
// CR
constexpr uint32_t kTxsend = 1u << 2;
constexpr uint32_t kTxhrst = 1u << 3;
constexpr uint32_t kPhyrxen = 1u << 5;
constexpr uint32_t kPhyccsel = 1u << 6;
constexpr uint32_t kAnamodeSink = 1u << 9;
constexpr uint32_t kCcenableBoth = 3u << 10;
constexpr uint32_t kFrsrxen = 1u << 16;
constexpr uint32_t kCc1tcdis = 1u << 20;
constexpr uint32_t kCc2tcdis = 1u << 21;
constexpr uint32_t kTxmodeMask = 3u << 0;
// SR
constexpr unsigned kVstateCc1Shift = 16;
constexpr unsigned kVstateCc2Shift = 18;

// TX_ORDSETR for SOP: Sync-1, Sync-1, Sync-1, Sync-2 as 5-bit symbols.
constexpr uint32_t kOrdsetSop = 0x8E318u;

}  // namespace

void kelo_hal_ucpd_init(void) {
    kelo_hal_gpio_init_simple(&gpio_ucpd_cc1, GpioModeAnalog);
    kelo_hal_gpio_init_simple(&gpio_ucpd_cc2, GpioModeAnalog);
    kelo_hal_bus_enable(KeloHalBusUCPD1);
    kelo_hal_bus_enable(KeloHalBusCRC);

    // The timing fields accept changes only while UCPDEN is clear, so they come well before the
    // enable. CR takes its CC settings only after it.
    mmio_write32(kCfgr1, kPscDiv2 | kTranswin9 | kIfrgap14 | kHbitclkdiv13);
    mmio_clear_bits32(kCr, kFrsrxen);

    mmio_write32(kImr, KELO_HAL_UCPD_TYPECEVT1 | KELO_HAL_UCPD_TYPECEVT2 | KELO_HAL_UCPD_RXHRSTDET);
    mmio_set_bits32(kCfgr1, kRxordsetSop | kRxordsetHardReset);
    // Gives up the dead-battery pull-downs; the last step replaces them with the sink's own on
    // both lines.
    mmio_set_bits32(PWR_UCPDR, PWR_UCPDR_UCPD_DBDIS);
    mmio_set_bits32(kCfgr1, kUcpden);

    mmio_set_bits32(kCr, kCcenableBoth | kAnamodeSink);
}

// Spins with no time limit until either CC line changes, then clears both events by writing ones.
// The levels have to be read separately afterwards.
void kelo_hal_ucpd_wait_typec_event(void) {
    const uint32_t events = KELO_HAL_UCPD_TYPECEVT1 | KELO_HAL_UCPD_TYPECEVT2;
    while ((mmio_read32(kSr) & events) == 0) {
    }
    mmio_write32(kIcr, events);
}

// One read serves both lines, so the two levels belong to the same moment. A status of 0x90000
// gives cc1 = 1 and cc2 = 2.
void kelo_hal_ucpd_cc_levels(uint8_t* cc1, uint8_t* cc2) {
    uint32_t sr = mmio_read32(kSr);
    *cc1 = (uint8_t)((sr >> kVstateCc1Shift) & 0x3u);
    *cc2 = (uint8_t)((sr >> kVstateCc2Shift) & 0x3u);
}

// The register bits disable the detectors, so enabling means clearing them.
void kelo_hal_ucpd_typec_detectors(bool enable) {
    if (enable)
        mmio_clear_bits32(kCr, kCc1tcdis | kCc2tcdis);
    else
        mmio_set_bits32(kCr, kCc1tcdis | kCc2tcdis);
}

// Any value other than 2 selects CC1.
void kelo_hal_ucpd_select_cc(uint8_t line) {
    if (line == 2)
        mmio_set_bits32(kCr, kPhyccsel);
    else
        mmio_clear_bits32(kCr, kPhyccsel);
}

void kelo_hal_ucpd_rx_enable(bool enable) {
    if (enable)
        mmio_set_bits32(kCr, kPhyrxen);
    else
        mmio_clear_bits32(kCr, kPhyrxen);
}

void kelo_hal_ucpd_irq_enable(uint32_t mask, bool enable) {
    if (enable)
        mmio_set_bits32(kImr, mask);
    else
        mmio_clear_bits32(kImr, mask);
}

uint32_t kelo_hal_ucpd_status(void) {
    return mmio_read32(kSr);
}

// Ones clear and zeros leave a flag alone, so no read is needed first.
void kelo_hal_ucpd_clear(uint32_t mask) {
    mmio_write32(kIcr, mask);
}

uint8_t kelo_hal_ucpd_read_byte(void) {
    return (uint8_t)mmio_read32(kRxdr);
}

void kelo_hal_ucpd_write_byte(uint8_t byte) {
    mmio_write32(kTxdr, byte);
}

uint8_t kelo_hal_ucpd_rx_ordset(void) {
    return (uint8_t)(mmio_read32(kRxOrdsetr) & 0x7u);
}

// The symbol constant is 0x18 three times from the low bits up, then 0x11. Ordered set and size
// must be in place before TXSEND; the payload then follows through kelo_hal_ucpd_write_byte.
void kelo_hal_ucpd_send_sop(size_t size) {
    mmio_write32(kTxOrdsetr, kOrdsetSop);
    mmio_write32(kTxPayszr, (uint32_t)size);
    mmio_clear_bits32(kCr, kTxmodeMask);
    mmio_set_bits32(kCr, kTxsend);
}

void kelo_hal_ucpd_send_hard_reset(void) {
    mmio_set_bits32(kCr, kTxhrst);
}
