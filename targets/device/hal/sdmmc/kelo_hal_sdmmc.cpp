/*
 * Brings up the one card on SDMMC1, eMMC or SD, and moves 512-byte blocks between it and memory by
 * DMA. Card setup probes for eMMC first and falls back to SD; either path identifies the card at a
 * slow clock, decodes its registers into sd_mmc, then widens the bus to 4 bits and raises the
 * clock. Reads and writes share one loop that starts a DMA command, waits for the interrupt
 * handler to report through dma_ctx, and polls the card until it is ready again. The driver must
 * be initialised before the card, and the card before a transfer. sd_mmc, dma_ctx and the bounce
 * buffer are single shared objects without a lock, so calls must not overlap.
 */
#include "kelo_hal_sdmmc.h"

#include <string.h>

#include "kelo/check.h"
#include "kelo/event_flag.h"
#include "kelo/kernel.h"
#include "kelo/log.h"
#include "kelo_hal_bus.h"
#include "kelo_hal_clock.h"
#include "kelo_hal_cortex.h"
#include "kelo_hal_gpio.h"
#include "kelo_hal_interrupt.h"
#include "kelo_hal_sdmmc_ll.h"
#include "kelo_hal_sdmmc_regs.h"
#include "mmio/mmio.h"

#define TAG "KeloHalSDMMC"

namespace {

constexpr uintptr_t kRccCcipr2 = 0x46020C00u + 0xE4u;
constexpr uint32_t kRccCcipr2SdmmcSelPll1P = 1u << 14;
constexpr uint32_t kBlockSize = 512;
constexpr uint32_t kIdentHz = 400000;
constexpr uint32_t kSdDefaultHz = 25000000;
constexpr uint32_t kSdHighSpeedHz = 50000000;
constexpr uint32_t kMmcDefaultHz = 26000000;
constexpr uint32_t kMmcHighSpeedHz = 52000000;
// Bounds the number of commands sent while polling, not the time, so the real limit depends on the
// card clock and on how fast the card answers.
constexpr uint32_t kMaxPolls = 65535;
constexpr uint32_t kRegisterReadLimitMs = 5000;
// Longest a card may stay busy after a transfer (SD: 250 ms write time-out,
// with margin for eMMC).
constexpr uint32_t kBusyLimitMs = 500;
constexpr uint32_t kReadDataTimeoutMs = 100;
constexpr uint32_t kWriteDataTimeoutMs = 250;

// Event bits that the interrupt handler posts and wait_event returns. Zero is reserved for a
// time-out, so neither bit may be 0.
constexpr uint32_t kEventDone = 1;
constexpr uint32_t kEventError = 2;
// Bits of dma_ctx.state. A state of 0 means that no transfer is running; the handler then posts no
// event.
constexpr uint32_t kStateActive = 1;
constexpr uint32_t kStateMulti = 2;
constexpr uint32_t kStateSingle = 4;

constexpr uint32_t kCardLocked = 1u << 25;

// Status flags that can end a data transfer. The same bit positions serve the status, mask and
// clear registers, which is why the STA names are also written to MASKR and ICR.
constexpr uint32_t kDataIrqs = SDMMC_STA_DCRCFAIL | SDMMC_STA_DTIMEOUT | SDMMC_STA_TXUNDERR |
                               SDMMC_STA_RXOVERR | SDMMC_STA_DATAEND;

// Raw CSD fields as the card encodes them, not converted to units. device_size in particular
// counts differently for each card type; use info.logical_block_count for the capacity.
struct CardCSDInfo {
    uint8_t csd_struct;
    uint8_t sys_spec_version;
    uint8_t taac;
    uint8_t nsac;
    uint8_t max_bus_clk_frec;
    uint16_t card_comd_classes;
    uint8_t rd_block_len;
    uint8_t part_block_read;
    uint8_t wr_block_misalignment;
    uint8_t rd_block_misalignment;
    uint8_t dsr_impl;
    uint32_t device_size;
    uint8_t device_size_mul;
    uint8_t erase_gr_size;
    uint8_t erase_gr_mul;
    uint8_t wr_protect_gr_size;
    uint8_t wr_protect_gr_enable;
    uint8_t wr_speed_fact;
    uint8_t max_wr_block_len;
    uint8_t write_block_pa_partial;
    uint8_t perm_wr_protect;
    uint8_t temp_wr_protect;
    uint8_t file_format;
};

// Fields of the 64-byte SD status. Only the SD path fills it, so it stays zero for an eMMC.
struct CardStatus {
    uint8_t data_bus_width;
    uint8_t secured_mode;
    uint16_t card_type;
    uint32_t protected_area_size;
    uint8_t speed_class;
    uint8_t performance_move;
    uint8_t allocation_unit_size;
    uint16_t erase_size;
    uint8_t erase_timeout;
    uint8_t erase_offset;
    uint8_t uhs_speed_grade;
    uint8_t uhs_allocation_unit_size;
    uint8_t video_speed_class;
};

struct CardExtendedCSDRegister {
    uint8_t raw[512];
};

// Everything known about the present card. kelo_hal_sdmmc_init_card zeroes it before probing, so
// the block count is 0 until a CSD has been decoded.
struct SdMmc {
    CardCSDInfo csd;
    CardStatus status;
    KeloHalSdInfo info;
    uint16_t card_rca;
    bool card_alive;
    alignas(4) CardExtendedCSDRegister ext_csd_reg;
    // Kept for the transfers: kernel clock and the card's CSD and CID words.
    uint32_t kernel_hz;
    uint32_t csd_words[4];
    uint32_t cid_words[4];
};

// Hand-over between the thread that starts a transfer and the interrupt handler that ends it. The
// volatile members are the ones the handler changes behind the waiting thread's back.
struct SdMmcDmaContext {
    const uint8_t* rx_buffer;
    uint32_t rx_size;
    const uint8_t* tx_buffer;
    uint32_t tx_size;
    volatile uint32_t state;
    volatile uint32_t error;
    // Null when the driver was set up without an RTOS; completion is then signalled through
    // event_flags and polled.
    KeloEventFlag* event;
    volatile uint32_t event_flags;
    // The read ends at the card's last block, where the stop response may
    // carry OUT_OF_RANGE for the block the card began to prefetch.
    bool ends_at_last_block;
};

SdMmc sd_mmc;
SdMmcDmaContext dma_ctx;
// Unaligned buffers go through here, several blocks per command: one block a
// command would pay the card's access time for every 512 bytes.
constexpr uint32_t kBounceBlocks = 8;
alignas(4) uint8_t bounce[kBounceBlocks * kBlockSize];

inline uint32_t rd(uint32_t off) {
    return mmio_read32(SDMMC1_BASE + off);
}
inline void wr(uint32_t off, uint32_t v) {
    mmio_write32(SDMMC1_BASE + off, v);
}

// Addressed commands carry the card's relative address in their upper 16 bits: address 2 becomes
// 0x00020000. Before a card has an address this yields 0.
uint32_t rca_arg() {
    return static_cast<uint32_t>(sd_mmc.card_rca) << 16;
}

uint32_t div_round_up(uint32_t a, uint32_t b) {
    return (a + b - 1) / b;
}

// The smallest divider that keeps the card clock at or below `max_hz`.
uint32_t clock_div_for(uint32_t max_hz) {
    uint32_t clk = sd_mmc.kernel_hz;
    // The register divides by 2 * div, hence the doubled limit. With a 160 MHz kernel clock and a
    // 25 MHz limit, 160 / 50 rounds up to 4 and the card runs at 20 MHz; rounding down to 3 would
    // give 26.7 MHz. Zero passes the kernel clock straight through.
    return clk <= max_hz ? 0 : div_round_up(clk, 2 * max_hz);
}

// Rewrites the clock settings as a whole, so callers must pass the bus width and divider they want
// to keep. Data uses the rising edge, with hardware flow control on.
void set_clock(uint32_t bus_width, uint32_t div, bool power_save) {
    SdmmcInitTypeDef init = {false, power_save, bus_width, true, div};
    SDMMC_Init(&init);
}

// Data time-out as card-clock cycles for `ms` at the clock set now.
uint32_t data_timeout_cycles(uint32_t ms) {
    // 64 bits are needed for the product: 20 MHz * 250 ms is 5,000,000,000 before the division,
    // beyond 32 bits, and gives 5,000,000 cycles. The result is tied to the present clock, so
    // compute it after the last set_clock.
    uint64_t cycles = static_cast<uint64_t>(SDMMC_CardClockHz(sd_mmc.kernel_hz)) * ms / 1000;
    return cycles > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(cycles);
}

uint32_t send_status(uint32_t* status) {
    uint32_t err = SDMMC_CmdSendStatus(rca_arg(), status);
    if (err != 0) {
        KELO_LOG_E(TAG, "SDMMC_CmdSendStatus failed with error 0x%08lx", (unsigned long)err);
        KELO_LOG_E(TAG, "sdmmc_send_status failed with error 0x%08lx", (unsigned long)err);
    }
    return err;
}

uint32_t card_state(uint32_t status) {
    // The state is a 4-bit field above the ready flag. A status of 0x900, for example, is state 4
    // (transfer) with READY_FOR_DATA set.
    return (status & SD_R1_CURRENT_STATE_MASK) >> SD_R1_CURRENT_STATE_POS;
}

// Polls CMD13 until the card is in the transfer state and ready for data.
// The card-status error bits of the last poll are returned in *errors.
bool wait_for_transfer_state(uint32_t limit_ms, uint32_t* errors) {
    // The timer is tested after each poll, so the card is asked at least once even with a limit of
    // 0. A false result with *errors at 0 means the time ran out; a non-zero value means that
    // CMD13 itself failed or reported card errors.
    KeloHalCortexTimer t = kelo_hal_cortex_timer_get(limit_ms * 1000);
    for (;;) {
        uint32_t status = 0;
        uint32_t err = send_status(&status);
        if (errors != nullptr)
            *errors = err;
        if (err != 0)
            return false;
        // Both conditions are needed: the card must have left the programming state and also have
        // buffer space for the next block.
        if (card_state(status) == SdCardStateTransfer && (status & SD_R1_READY_FOR_DATA))
            return true;
        if (kelo_hal_cortex_timer_is_expired(t))
            return false;
    }
}

// Reads `bytes` of register data from the FIFO after a data command.
uint32_t read_fifo(uint8_t* dst, uint32_t bytes) {
    // Drains the FIFO by polling, without interrupts or DMA. The data path must already be
    // configured for the same byte count. On an error dst holds only the bytes received so far.
    KeloHalCortexTimer t = kelo_hal_cortex_timer_get(kRegisterReadLimitMs * 1000);
    uint32_t got = 0;
    uint32_t err = 0;
    while (got < bytes) {
        uint32_t sta = rd(SDMMC_STAR);
        // Waiting data is taken before the error flags are looked at. The flags and the timer
        // matter only when the FIFO is empty and bytes are still owed.
        if (!(sta & SDMMC_STA_RXFIFOE)) {
            uint32_t w = SDMMC_ReadFIFO();
            // The first byte on the bus sits in the low byte of the word: 0x44332211 is stored as
            // 11 22 33 44. The second condition keeps a length that is not a multiple of 4 from
            // running past dst.
            for (int i = 0; i < 4 && got < bytes; i++)
                dst[got++] = static_cast<uint8_t>(w >> (8 * i));
            continue;
        }
        if (sta & SDMMC_STA_DTIMEOUT) {
            KELO_LOG_E(TAG, "SDTIMEOUT");
            err = KeloHalSdErrorDataTimeout;
        } else if (sta & SDMMC_STA_DCRCFAIL) {
            KELO_LOG_E(TAG, "SDCRCFAIL");
            err = KeloHalSdErrorDataCrcFail;
        } else if (sta & SDMMC_STA_RXOVERR) {
            KELO_LOG_E(TAG, "SDRXOVERR");
            err = KeloHalSdErrorRxOverrun;
        } else if (kelo_hal_cortex_timer_is_expired(t)) {
            KELO_LOG_E(TAG, "SDMMC_ReadFIFO failed with timeout");
            err = KeloHalSdErrorTimeout;
        }
        if (err != 0)
            break;
    }
    // Runs on success and on failure, so that leftover flags are not mistaken for the result of
    // the next command or transfer.
    SDMMC_ClearStaticFlags();
    return err;
}

// Sets up the data path for `bytes` of register data from the card.
void config_register_read(uint32_t bytes, uint32_t block_log2) {
    // The data path is only armed here; the command that follows starts it. It must therefore be
    // called before that command, and `bytes` should equal 2^block_log2 for a single block, such
    // as 64 and 6.
    SdmmcDataInitTypeDef d = {data_timeout_cycles(kReadDataTimeoutMs), bytes, block_log2, true,
                              false};
    SDMMC_ConfigData(&d);
}

void low_speed_start() {
    // Identification has to run at 400 kHz or less on one data line, since the card's abilities
    // are still unknown.
    uint32_t div = div_round_up(sd_mmc.kernel_hz, 2 * kIdentHz);
    // Power saving stays off, because it would stop the clock on the idle bus and the card would
    // not see the start-up cycles counted below.
    set_clock(1, div, false);
    SDMMC_PowerState_ON();
    uint32_t card_hz = sd_mmc.kernel_hz / (2 * div);
    // Waits for 74 card clocks, which a card needs after power-up before its first command. The
    // constant is 74 * 1,000,000, so dividing by the clock in Hz gives microseconds: 185 us at 400
    // kHz.
    kelo_hal_cortex_delay_us(div_round_up(74000000u, card_hz));
}

void decode_cid() {
    // The response words come most significant first, so w[0] holds the top bits of the CID. The
    // product name and the serial number each straddle two words.
    const uint32_t* w = sd_mmc.cid_words;
    KeloHalSdInfo& info = sd_mmc.info;
    info.manufacturer_id = static_cast<uint8_t>(w[0] >> 24);
    info.oem_id[0] = static_cast<char>(w[0] >> 16);
    info.oem_id[1] = static_cast<char>(w[0] >> 8);
    info.oem_id[2] = 0;
    info.product_name[0] = static_cast<char>(w[0]);
    info.product_name[1] = static_cast<char>(w[1] >> 24);
    info.product_name[2] = static_cast<char>(w[1] >> 16);
    // Terminates the name by hand at index 5, as the register holds no terminator.
    info.product_name[3] = static_cast<char>(w[1] >> 8);
    info.product_name[4] = static_cast<char>(w[1]);
    info.product_name[5] = 0;
    info.product_revision_major = static_cast<uint8_t>(w[2] >> 28);
    info.product_revision_minor = static_cast<uint8_t>((w[2] >> 24) & 0xF);
    info.product_serial_number = (w[2] << 8) | (w[3] >> 24);
    info.manufacturing_month = static_cast<uint8_t>((w[3] >> 8) & 0xF);
    info.manufacturing_year = static_cast<uint16_t>(2000 + ((w[3] >> 12) & 0xFF));
}

// Depends on info.type, which the power-on step sets, and for a high-capacity eMMC also on
// ext_csd_reg, which must have been read by then.
void decode_csd() {
    const uint32_t* w = sd_mmc.csd_words;
    CardCSDInfo& c = sd_mmc.csd;
    c.csd_struct = static_cast<uint8_t>(w[0] >> 30);
    c.sys_spec_version = static_cast<uint8_t>((w[0] >> 26) & 0xF);
    c.taac = static_cast<uint8_t>(w[0] >> 16);
    c.nsac = static_cast<uint8_t>(w[0] >> 8);
    c.max_bus_clk_frec = static_cast<uint8_t>(w[0]);
    c.card_comd_classes = static_cast<uint16_t>(w[1] >> 20);
    c.rd_block_len = static_cast<uint8_t>((w[1] >> 16) & 0xF);
    c.part_block_read = static_cast<uint8_t>((w[1] >> 15) & 1);
    c.wr_block_misalignment = static_cast<uint8_t>((w[1] >> 14) & 1);
    c.rd_block_misalignment = static_cast<uint8_t>((w[1] >> 13) & 1);
    c.dsr_impl = static_cast<uint8_t>((w[1] >> 12) & 1);
    KeloHalSdInfo& info = sd_mmc.info;
    switch (info.type) {
        case KeloHalSdTypeSC:
        case KeloHalSdTypeMMCLowCapacity: {
            // This 12-bit field is split over two words: ten bits at the end of w[1], two at the
            // top of w[2].
            c.device_size = ((w[1] & 0x3FF) << 2) | (w[2] >> 30);
            c.device_size_mul = static_cast<uint8_t>((w[2] >> 15) & 7);
            // Capacity is (size + 1) * 2^(mul + 2) * 2^block_len. With 3839, 7 and 9 that is 3840
            // * 512 * 512 = 1,006,632,960 bytes, or 1,966,080 blocks of 512. Block lengths above
            // 512 are normalised by the division that follows, so the stored count is in 512-byte
            // units for every card type.
            uint64_t bytes = (static_cast<uint64_t>(c.device_size) + 1)
                             << (c.device_size_mul + 2) << c.rd_block_len;
            info.logical_block_count = static_cast<uint32_t>(bytes / kBlockSize);
            break;
        }
        case KeloHalSdTypeHCXC:
            c.device_size = ((w[1] & 0x3F) << 16) | (w[2] >> 16);
            // Here the size counts units of 512 KiB, which is 1024 blocks: 15159 gives 15160 *
            // 1024 = 15,523,840 blocks.
            info.logical_block_count = (c.device_size + 1) * 1024;
            break;
        case KeloHalSdTypeMMCHighCapacity: {
            const uint8_t* e = sd_mmc.ext_csd_reg.raw;
            // The CSD size field cannot express these capacities, so the sector count comes from
            // EXT_CSD bytes 212 to 215, low byte first. It is already a number of 512-byte
            // sectors, with no +1.
            c.device_size = static_cast<uint32_t>(e[212]) | static_cast<uint32_t>(e[213]) << 8 |
                            static_cast<uint32_t>(e[214]) << 16 |
                            static_cast<uint32_t>(e[215]) << 24;
            info.logical_block_count = c.device_size;
            break;
        }
        default:
            kelo_crash("Unknown SD/MMC type");
    }
    c.erase_gr_size = static_cast<uint8_t>((w[2] >> 14) & 1);
    c.erase_gr_mul = static_cast<uint8_t>((w[2] >> 7) & 0x7F);
    c.wr_protect_gr_size = static_cast<uint8_t>(w[2] & 0x7F);
    c.wr_protect_gr_enable = static_cast<uint8_t>(w[3] >> 31);
    c.wr_speed_fact = static_cast<uint8_t>((w[3] >> 26) & 7);
    c.max_wr_block_len = static_cast<uint8_t>((w[3] >> 22) & 0xF);
    c.write_block_pa_partial = static_cast<uint8_t>((w[3] >> 21) & 1);
    c.perm_wr_protect = static_cast<uint8_t>((w[3] >> 13) & 1);
    c.temp_wr_protect = static_cast<uint8_t>((w[3] >> 12) & 1);
    c.file_format = static_cast<uint8_t>((w[3] >> 10) & 3);
    info.logical_block_size = kBlockSize;
}

void read_long_response(uint32_t* words) {
    for (uint32_t i = 0; i < 4; i++)
        words[i] = SDMMC_GetResponse(i + 1);
}

// ------------------------------------------------------------------ eMMC

uint32_t mmc_read_ext_csd() {
    // Works only once the card is selected. The 512 bytes replace the cached copy that the power
    // class, speed and capacity decisions read.
    config_register_read(512, 9);
    uint32_t err = SDMMC_CmdSendEXTCSD(0);
    if (err != 0)
        return err;
    return read_fifo(sd_mmc.ext_csd_reg.raw, 512);
}

// CMD6 on the EXT_CSD, then wait for the card to finish and check the switch.
uint32_t mmc_switch(uint32_t argument) {
    uint32_t err = SDMMC_CmdSwitch(argument);
    if (err != 0)
        return err;
    // The card answers CMD6 before the change is complete, so the result is known only from a
    // later status. SWITCH_ERROR is judged once the card is ready again; a refused switch would
    // otherwise pass unnoticed.
    for (uint32_t i = 0; i < kMaxPolls; i++) {
        uint32_t status = 0;
        err = SDMMC_CmdSendStatus(rca_arg(), &status);
        if (err != 0)
            return err;
        if (status & SD_R1_READY_FOR_DATA) {
            return (status & SD_R1_SWITCH_ERROR)
                       ? static_cast<uint32_t>(KeloHalSdErrorGeneralUnknownErr)
                       : 0;
        }
    }
    return KeloHalSdErrorTimeout;
}

uint32_t mmc_update_power_class(uint32_t width, bool high_speed) {
    // A 1-bit bus needs no change of power class.
    if (width != 4 && width != 8)
        return 0;
    const uint8_t* e = sd_mmc.ext_csd_reg.raw;
    // One byte holds the classes for both widths: the high nibble for 8 bits, the low nibble for
    // 4. A value of 0x21 means class 2 at 8 bits and class 1 at 4.
    uint8_t cls = high_speed ? e[200] : e[201];
    cls = width == 8 ? (cls >> 4) : (cls & 0xF);
    // Byte 187 is the class in force, so a card that already has the right one is spared a switch.
    if (cls == e[187])
        return 0;
    // The argument carries the EXT_CSD index in bits 16 to 23 (0xBB is 187) and the new value in
    // bits 8 to 15: class 1 gives 0x03BB0100.
    uint32_t err = mmc_switch(0x03BB0000u | static_cast<uint32_t>(cls) << 8);
    if (err != 0)
        return err;
    // Refreshes the cached EXT_CSD, so that the next call compares against the class now in force.
    return mmc_read_ext_csd();
}

uint32_t mmc_power_on() {
    uint32_t err = SDMMC_CmdGoIdleState();
    if (err != 0)
        return err;
    uint32_t ocr = 0;
    bool ready = false;
    for (uint32_t i = 0; i < kMaxPolls && !ready; i++) {
        // An SD card does not accept CMD1, so for one the eMMC attempt ends here and
        // kelo_hal_sdmmc_init_card moves on to SD.
        if (SDMMC_CmdOpCondition(0xC0FF8000u, &ocr) != 0)
            return KeloHalSdErrorUnsupportedFeature;
        ready = (ocr & 0x80000000u) != 0;
    }
    if (!ready)
        return KeloHalSdErrorInvalidVoltRange;
    // With the ready bit already set, 0xC0 in the top byte adds the sector-addressing mode. The
    // type chosen here decides how decode_csd finds the capacity and whether start_dma sends block
    // or byte addresses.
    if ((ocr >> 24) == 0xC0) {
        KELO_LOG_D(TAG, "Found high capacity MMC");
        sd_mmc.info.type = KeloHalSdTypeMMCHighCapacity;
    } else {
        KELO_LOG_D(TAG, "Found low capacity MMC");
        sd_mmc.info.type = KeloHalSdTypeMMCLowCapacity;
    }
    return 0;
}

uint32_t mmc_init_card() {
    if (SDMMC_GetPowerState() == 0)
        return KeloHalSdErrorRequestNotApplicable;
    uint32_t err = SDMMC_CmdSendCID();
    if (err != 0)
        return err;
    read_long_response(sd_mmc.cid_words);
    // The host assigns an eMMC its relative address.
    sd_mmc.card_rca = 2;
    if ((err = SDMMC_CmdSetRelAddMmc(sd_mmc.card_rca)) != 0)
        return err;
    // The CSD can be read only while the card is in stand-by, so this comes before the select;
    // EXT_CSD is a data transfer and has to come after it.
    if ((err = SDMMC_CmdSendCSD(rca_arg())) != 0)
        return err;
    read_long_response(sd_mmc.csd_words);
    if ((err = SDMMC_CmdSelDesel(rca_arg())) != 0)
        return err;
    uint32_t status = 0;
    if ((err = SDMMC_CmdSendStatus(rca_arg(), &status)) != 0)
        return err;
    if ((err = mmc_read_ext_csd()) != 0)
        return err;
    // Comes after the EXT_CSD read because a high-capacity card takes its size from there.
    decode_csd();
    decode_cid();
    return SDMMC_CmdSendStatus(rca_arg(), &status);
}

bool mmc_init() {
    low_speed_start();
    uint32_t err = mmc_power_on();
    if (err != 0) {
        KELO_LOG_E(TAG, "sdmmc_mmc_power_on failed with error 0x%08lx", (unsigned long)err);
        KELO_LOG_E(TAG, "sdmmc_init_mmc failed");
        return false;
    }
    if ((err = mmc_init_card()) != 0) {
        KELO_LOG_E(TAG, "sdmmc_mmc_init_card failed with error 0x%08lx", (unsigned long)err);
        KELO_LOG_E(TAG, "sdmmc_init_mmc failed");
        return false;
    }
    if ((err = SDMMC_CmdBlockLength(kBlockSize)) != 0) {
        SDMMC_ClearStaticFlags();
        KELO_LOG_E(TAG, "SDMMC_CmdBlockLength failed with error 0x%08lx", (unsigned long)err);
        return false;
    }
    // Keeps the identification divider while the bus is widened, so that width and speed change in
    // separate steps.
    uint32_t div = rd(SDMMC_CLKCR) & SDMMC_CLKCR_CLKDIV_MASK;
    // The power class is raised before the mode that needs it, here for the wider bus and below
    // for the higher clock.
    err = mmc_update_power_class(4, false);
    if (err == 0)
        err = mmc_switch(0x03B70100u);
    if (err != 0) {
        KELO_LOG_E(TAG, "sdmmc_mmc_wide_bus_mode failed");
        return false;
    }
    // The controller follows as soon as the card has gone to 4 lines. The next data transfer,
    // which may be the EXT_CSD read in mmc_update_power_class, would fail if the two disagreed.
    set_clock(4, div, false);
    sd_mmc.info.speed = KeloHalSdSpeedNormal;
    uint32_t max_hz = kMmcDefaultHz;
    // This bit of the card type byte says that the card supports high speed at 52 MHz. Without it
    // the limit stays at 26 MHz.
    if (sd_mmc.ext_csd_reg.raw[196] & 0x2) {
        err = mmc_update_power_class(4, true);
        if (err == 0)
            err = mmc_switch(0x03B90100u);
        if (err != 0) {
            KELO_LOG_E(TAG, "sdmmc_mmc_config_speed_bus_mode failed");
            return false;
        }
        max_hz = kMmcHighSpeedHz;
        sd_mmc.info.speed = KeloHalSdSpeedHigh;
        mmio_set_bits32(SDMMC1_BASE + SDMMC_CLKCR, SDMMC_CLKCR_BUSSPEED);
    }
    // The clock is raised only after the card has accepted the faster timing. Power saving can be
    // turned on now that identification is over.
    set_clock(4, clock_div_for(max_hz), true);
    if (!wait_for_transfer_state(kRegisterReadLimitMs, nullptr)) {
        KELO_LOG_E(TAG, "sdmmc_mmc_config_speed_bus_mode failed");
        return false;
    }
    return true;
}

// -------------------------------------------------------------------- SD

uint32_t sd_power_on() {
    uint32_t err = SDMMC_CmdGoIdleState();
    if (err != 0)
        return err;
    err = SDMMC_CmdOperCond();
    // A v1.x card does not know CMD8 and stays silent. It is reset again so that the failed
    // command does not disturb the start-up that follows. Any other error ends the attempt.
    if (err == KeloHalSdErrorCmdRspTimeout) {
        KELO_LOG_D(TAG, "No response to CMD8, assume SD card v1.x");
        sd_mmc.info.version = KeloHalSdVersion1;
        if ((err = SDMMC_CmdGoIdleState()) != 0)
            return err;
    } else if (err == 0) {
        KELO_LOG_D(TAG, "Response to CMD8, assume SD card v2.x");
        sd_mmc.info.version = KeloHalSdVersion2;
        if ((err = SDMMC_CmdAppCommand(0)) != 0)
            return err;
    } else {
        return err;
    }
    uint32_t ocr = 0;
    bool ready = false;
    for (uint32_t i = 0; i < kMaxPolls && !ready; i++) {
        // ACMD41 is an application command, so each attempt needs its own CMD55. The argument is 0
        // because the card has no address yet.
        if ((err = SDMMC_CmdAppCommand(0)) != 0)
            return err;
        if ((err = SDMMC_CmdAppOperCommand(0xC1100000u, &ocr)) != 0)
            return err;
        ready = (ocr & 0x80000000u) != 0;
    }
    if (!ready)
        return KeloHalSdErrorInvalidVoltRange;
    // This bit is valid only once the card reports ready, hence the test after the loop. It
    // separates block-addressed cards from byte-addressed ones.
    sd_mmc.info.type = (ocr & 0x40000000u) ? KeloHalSdTypeHCXC : KeloHalSdTypeSC;
    return 0;
}

uint32_t sd_init_card() {
    uint32_t err = SDMMC_CmdSendCID();
    if (err != 0)
        return err;
    read_long_response(sd_mmc.cid_words);
    KeloHalCortexTimer t = kelo_hal_cortex_timer_get(kRegisterReadLimitMs * 1000);
    uint16_t rca = 0;
    // The card picks its own address, and 0 is reserved for deselecting cards. If the card
    // proposes 0 it is asked again, for at most 5 seconds.
    while (rca == 0) {
        if ((err = SDMMC_CmdSetRelAdd(&rca)) != 0)
            return err;
        if (rca == 0 && kelo_hal_cortex_timer_is_expired(t))
            return KeloHalSdErrorTimeout;
    }
    sd_mmc.card_rca = rca;
    if ((err = SDMMC_CmdSendCSD(rca_arg())) != 0)
        return err;
    read_long_response(sd_mmc.csd_words);
    // The CSD is read and decoded in stand-by; the select at the end moves the card to the
    // transfer state, which the block length and register reads need.
    decode_csd();
    decode_cid();
    return SDMMC_CmdSelDesel(rca_arg());
}

// Reads a register that an application command returns as one data block. It leaves the card's
// block length at `bytes`, so the caller has to restore 512 before normal transfers.
uint32_t sd_read_register(uint32_t bytes, uint32_t block_log2, uint32_t (*command)(void),
                          uint8_t* dst) {
    uint32_t err = SDMMC_CmdBlockLength(bytes);
    if (err == 0) {
        // The data path must be ready before `command`, as the card may start sending right after
        // its response.
        config_register_read(bytes, block_log2);
        err = SDMMC_CmdAppCommand(rca_arg());
    }
    if (err == 0)
        err = command();
    if (err == 0)
        err = read_fifo(dst, bytes);
    return err;
}

uint32_t check_unlocked() {
    uint32_t status = 0;
    uint32_t err = SDMMC_CmdSendStatus(rca_arg(), &status);
    if (err != 0)
        return err;
    return (status & kCardLocked) ? static_cast<uint32_t>(KeloHalSdErrorLockUnlockFailed) : 0;
}

uint32_t sd_get_card_status() {
    uint32_t err = check_unlocked();
    uint8_t st[64] = {};
    if (err == 0)
        err = sd_read_register(64, 6, SDMMC_CmdStatusRegister, st);
    // Undoes the 64-byte block length set by the register read.
    if (err == 0)
        err = SDMMC_CmdBlockLength(kBlockSize);
    if (err != 0)
        return err;
    CardStatus& s = sd_mmc.status;
    // The status arrives most significant byte first, so multi-byte fields are put together with
    // the first byte on top, unlike the EXT_CSD.
    s.data_bus_width = static_cast<uint8_t>(st[0] >> 6);
    s.secured_mode = static_cast<uint8_t>((st[0] >> 5) & 1);
    s.card_type = static_cast<uint16_t>(st[2] << 8 | st[3]);
    s.protected_area_size = static_cast<uint32_t>(st[4]) << 24 |
                            static_cast<uint32_t>(st[5]) << 16 | static_cast<uint32_t>(st[6]) << 8 |
                            st[7];
    s.speed_class = st[8];
    s.performance_move = st[9];
    s.allocation_unit_size = static_cast<uint8_t>(st[10] >> 4);
    s.erase_size = static_cast<uint16_t>(st[11] << 8 | st[12]);
    s.erase_timeout = static_cast<uint8_t>(st[13] >> 2);
    s.erase_offset = static_cast<uint8_t>(st[13] & 3);
    s.uhs_speed_grade = static_cast<uint8_t>(st[14] >> 4);
    s.uhs_allocation_unit_size = static_cast<uint8_t>(st[14] & 0xF);
    s.video_speed_class = st[15];
    return 0;
}

// Fills `scr` with the 8-byte SCR, which sd_switch_high_speed uses afterwards. A card without
// 4-bit support is an error here, and sd_init then gives up. The block length is left at 8 until
// sd_init restores it.
uint32_t sd_wide_bus_enable(uint8_t* scr) {
    uint32_t err = check_unlocked();
    if (err == KeloHalSdErrorLockUnlockFailed)
        KELO_LOG_E(TAG, "SD Card unlock failed");
    if (err == 0)
        err = sd_read_register(8, 3, SDMMC_CmdSendSCR, scr);
    if (err != 0)
        return err;
    // SD_BUS_WIDTHS bit 2: 4-bit supported.
    if ((scr[1] & 0x04) == 0)
        return KeloHalSdErrorRequestNotApplicable;
    // Changes only the card's side of the bus; sd_init must switch the controller before more data
    // flows.
    err = SDMMC_CmdAppCommand(rca_arg());
    if (err == 0)
        err = SDMMC_CmdBusWidth(2);
    return err;
}

// Switches to high speed when the card offers it (SD 1.10 and later with the
// switch command class): only then may the clock exceed 25 MHz.
bool sd_switch_high_speed(const uint8_t* scr) {
    if ((scr[0] & 0xF) < 1 || (sd_mmc.csd.card_comd_classes & (1u << 10)) == 0)
        return false;
    // A failure below is not fatal: the function returns false and sd_init carries on at 25 MHz at
    // most.
    uint8_t st[64] = {};
    config_register_read(64, 6);
    uint32_t err = SDMMC_CmdSDSwitch(0x80FFFFF1u);
    if (err == 0)
        err = read_fifo(st, 64);
    if (err != 0)
        return false;
    // The card reports the function it really selected in the low nibble of byte 16. Only a 1
    // confirms high speed; a card that refuses reports another value although the command
    // succeeded.
    return (st[16] & 0xF) == 1;
}

bool sd_init() {
    low_speed_start();
    uint32_t err = sd_power_on();
    if (err != 0) {
        KELO_LOG_E(TAG, "sdmmc_power_on failed with error 0x%08lx", (unsigned long)err);
        KELO_LOG_E(TAG, "sdmmc_init_card failed");
        return false;
    }
    err = sd_init_card();
    if (err != 0) {
        KELO_LOG_E(TAG, "sdmmc_init_card failed with error 0x%08lx", (unsigned long)err);
        KELO_LOG_E(TAG, "sdmmc_init_card failed");
        return false;
    }
    if ((err = SDMMC_CmdBlockLength(kBlockSize)) != 0) {
        SDMMC_ClearStaticFlags();
        KELO_LOG_E(TAG, "SDMMC_CmdBlockLength failed with error 0x%08lx", (unsigned long)err);
        KELO_LOG_E(TAG, "sdmmc_init_card failed");
        return false;
    }
    if ((err = sd_get_card_status()) != 0) {
        KELO_LOG_E(TAG, "sdmmc_send_status_command failed with error 0x%08lx", (unsigned long)err);
        KELO_LOG_E(TAG, "sd_mmc_get_card_status failed");
        return false;
    }
    KeloHalSdInfo& info = sd_mmc.info;
    if (info.type == KeloHalSdTypeHCXC) {
        // This is only the speed label given to callers. The bus clock is chosen separately below,
        // from the result of sd_switch_high_speed.
        bool uhs =
            sd_mmc.status.uhs_speed_grade != 0 || sd_mmc.status.uhs_allocation_unit_size != 0;
        info.speed = uhs ? KeloHalSdSpeedUltraHigh : KeloHalSdSpeedHigh;
    } else {
        info.speed = KeloHalSdSpeedNormal;
    }
    uint8_t scr[8] = {};
    if ((err = sd_wide_bus_enable(scr)) != 0) {
        KELO_LOG_E(TAG, "sdmmc_wide_bus_enable failed with error 0x%08lx", (unsigned long)err);
        KELO_LOG_E(TAG, "sdmmc_config_wide_bus_operation failed");
        return false;
    }
    // Matches the controller to the card's new 4-bit mode and keeps the slow divider, since
    // sd_switch_high_speed reads data over this bus next.
    set_clock(4, rd(SDMMC_CLKCR) & SDMMC_CLKCR_CLKDIV_MASK, false);
    bool high_speed = sd_switch_high_speed(scr);
    set_clock(4, clock_div_for(high_speed ? kSdHighSpeedHz : kSdDefaultHz), true);
    if ((err = SDMMC_CmdBlockLength(kBlockSize)) != 0) {
        KELO_LOG_E(TAG, "SDMMC_CmdBlockLength failed with error 0x%08lx", (unsigned long)err);
        return false;
    }
    if (!wait_for_transfer_state(kRegisterReadLimitMs, nullptr)) {
        KELO_LOG_E(TAG, "sdmmc_wait_for_transfer_state failed");
        return false;
    }
    return true;
}

// --------------------------------------------------------------- transfers

void set_event(uint32_t bits) {
    // Called from the interrupt handler. Exactly one of the two channels is used, the same one
    // that wait_event picks by the same test.
    if (dma_ctx.event != nullptr) {
        kelo_event_flag_set(dma_ctx.event, bits);
    } else {
        dma_ctx.event_flags = dma_ctx.event_flags | bits;
    }
}

void disable_data_irqs() {
    mmio_clear_bits32(SDMMC1_BASE + SDMMC_MASKR, kDataIrqs);
}

void stop_data_path() {
    // DMA is switched off before the FIFO is reset, so nothing more reaches memory while the data
    // path is being emptied. Clearing CMDTRANS keeps the next command from being treated as a data
    // command.
    wr(SDMMC_IDMACTRLR, 0);
    wr(SDMMC_DCTRL, SDMMC_DCTRL_FIFORST);
    wr(SDMMC_DLENR, 0);
    wr(SDMMC_DCTRL, 0);
    mmio_clear_bits32(SDMMC1_BASE + SDMMC_CMDR, SDMMC_CMDR_CMDTRANS);
}

uint32_t stop_command_errors() {
    uint32_t err = SDMMC_CmdStopTransfer();
    // A read that ended at the card's last block may see OUT_OF_RANGE in the
    // stop response; the SD specification says to ignore it there.
    if (dma_ctx.ends_at_last_block)
        err &= ~static_cast<uint32_t>(KeloHalSdErrorAddrOutOfRange);
    return err;
}

// Ends the running transfer, well or badly, and wakes the waiter with a single event. The data
// interrupts are masked on either path; start_dma enables them again.
void sdmmc_irq_handler(void*) {
    uint32_t sta = rd(SDMMC_STAR);
    if (sta & SDMMC_STA_DATAEND) {
        wr(SDMMC_ICR, SDMMC_STA_DATAEND);
        disable_data_irqs();
        mmio_clear_bits32(SDMMC1_BASE + SDMMC_CMDR, SDMMC_CMDR_CMDTRANS);
        // After abort_transfer the state is 0, so a late interrupt is acknowledged but posts no
        // event that a later transfer could take for its own.
        if (dma_ctx.state & kStateActive) {
            wr(SDMMC_DLENR, 0);
            wr(SDMMC_DCTRL, 0);
            wr(SDMMC_IDMACTRLR, 0);
            uint32_t bits = kEventDone;
            // A multi-block command is open-ended: the card goes on until CMD12. The stop is sent
            // from interrupt context and waits for the response there, so a slow card holds up the
            // handler.
            if (dma_ctx.state & kStateMulti) {
                uint32_t err = stop_command_errors();
                if (err != 0) {
                    dma_ctx.error = dma_ctx.error | err;
                    bits = kEventError;
                }
            }
            // Cleared before the event is posted, because the waiter may start the next transfer
            // as soon as it wakes.
            dma_ctx.state = 0;
            SDMMC_ClearStaticFlags();
            set_event(bits);
        }
        return;
    }
    uint32_t err = 0;
    if (sta & SDMMC_STA_DCRCFAIL)
        err |= KeloHalSdErrorDataCrcFail;
    if (sta & SDMMC_STA_DTIMEOUT)
        err |= KeloHalSdErrorDataTimeout;
    if (sta & SDMMC_STA_RXOVERR)
        err |= KeloHalSdErrorRxOverrun;
    if (sta & SDMMC_STA_TXUNDERR)
        err |= KeloHalSdErrorTxUnderrun;
    // None of the watched error flags is set, so the transfer is left running.
    if (err == 0)
        return;
    dma_ctx.error = dma_ctx.error | err;
    SDMMC_ClearStaticFlags();
    disable_data_irqs();
    if (dma_ctx.state & kStateActive) {
        stop_data_path();
        dma_ctx.state = 0;
        set_event(kEventError);
    }
}

// Starts one command and returns without waiting. The buffer must be 4-byte aligned and stay valid
// until the handler's event or abort_transfer. A non-zero result leaves the data path and
// dma_ctx.state set up, which the caller undoes with abort_transfer.
uint32_t start_dma(bool write, const uint8_t* buffer, uint32_t address, uint32_t count) {
    kelo_check(((uintptr_t)buffer & 3) == 0,
               write ? "sdmmc_write_blocks_dma: data pointer is not aligned"
                     : "sdmmc_read_blocks_dma: data pointer is not aligned");
    uint32_t bytes = count * kBlockSize;
    if (write) {
        dma_ctx.tx_buffer = buffer;
        dma_ctx.tx_size = bytes;
    } else {
        dma_ctx.rx_buffer = buffer;
        dma_ctx.rx_size = bytes;
    }
    uint32_t ms = write ? kWriteDataTimeoutMs : kReadDataTimeoutMs;
    SdmmcDataInitTypeDef d = {data_timeout_cycles(ms), bytes, 9, !write, false};
    SDMMC_ConfigData(&d);
    wr(SDMMC_IDMABASER, mmio_dma_address(buffer));
    wr(SDMMC_IDMACTRLR, SDMMC_IDMACTRLR_IDMAEN);
    bool high_capacity =
        sd_mmc.info.type == KeloHalSdTypeHCXC || sd_mmc.info.type == KeloHalSdTypeMMCHighCapacity;
    // High-capacity cards are addressed in blocks, others in bytes: block 10 is sent as 10 or as
    // 5120.
    uint32_t card_address = high_capacity ? address : address * kBlockSize;
    // On a card of 100 blocks, a read of 10 from block 90 sets this. Single reads need no stop
    // command, and writes do not prefetch.
    dma_ctx.ends_at_last_block =
        !write && count > 1 && address + count == sd_mmc.info.logical_block_count;
    uint32_t err;
    if (count == 1) {
        // The state is set before the command goes out, so the handler already knows whether a
        // stop command is needed when the data ends.
        dma_ctx.state = kStateActive | kStateSingle;
        err = write ? SDMMC_CmdWriteSingleBlock(card_address)
                    : SDMMC_CmdReadSingleBlock(card_address);
    } else {
        dma_ctx.state = kStateActive | kStateMulti;
        err =
            write ? SDMMC_CmdWriteMultiBlock(card_address) : SDMMC_CmdReadMultiBlock(card_address);
    }
    if (err != 0) {
        if (write) {
            KELO_LOG_E(TAG, "sdmmc_write_blocks_dma failed with error 0x%08lx", (unsigned long)err);
        } else {
            KELO_LOG_E(TAG, "SDMMC_CmdReadSingle/MultiBlock failed with error 0x%08lx",
                       (unsigned long)err);
        }
        SDMMC_ClearStaticFlags();
        return err;
    }
    // Unmasked only after the command was accepted, so a rejected command is reported by the
    // return value alone and not by an event as well.
    mmio_set_bits32(SDMMC1_BASE + SDMMC_MASKR,
                    SDMMC_STA_DCRCFAIL | SDMMC_STA_DTIMEOUT | SDMMC_STA_DATAEND |
                        (write ? SDMMC_STA_TXUNDERR : SDMMC_STA_RXOVERR));
    return 0;
}

// Waits for the handler's event bits; 0 on time-out.
uint32_t wait_event(uint32_t timeout_ms) {
    if (dma_ctx.event != nullptr) {
        uint32_t r = kelo_event_flag_wait(dma_ctx.event, kEventDone | kEventError, KeloFlagWaitAny,
                                          timeout_ms);
        // An error value from the wait, a time-out included, is folded into 0, so the caller has
        // one failure case to test.
        return (r & KeloFlagError) ? 0 : r;
    }
    KeloHalCortexTimer t = kelo_hal_cortex_timer_get(timeout_ms * 1000);
    for (uint32_t i = 0;; i++) {
        uint32_t bits = dma_ctx.event_flags & (kEventDone | kEventError);
        if (bits != 0) {
            // Takes only the bits that were seen, leaving the others in place.
            dma_ctx.event_flags = dma_ctx.event_flags & ~bits;
            return bits;
        }
        // Watching the controller's status between the flag checks keeps the
        // cycle counter out of most iterations; the handler ends the wait.
        (void)rd(SDMMC_STAR);
        // The timer is read on every 128th pass, so the wait can overrun its limit by up to that
        // many status reads.
        if ((i & 127) == 127 && kelo_hal_cortex_timer_is_expired(t))
            return 0;
    }
}

// Leaves nothing running after a failed transfer: no DMA into the caller's
// buffer, an empty data path, and the card back in the transfer state.
void abort_transfer() {
    // The interrupts are masked first, so that the handler cannot run while the data path and the
    // state are being taken down.
    disable_data_irqs();
    stop_data_path();
    dma_ctx.state = 0;
    uint32_t status = 0;
    if (SDMMC_CmdSendStatus(rca_arg(), &status) == 0) {
        uint32_t state = card_state(status);
        // CMD12 is valid only while the card is sending or receiving data; in other states it
        // would be refused. If the card does not answer CMD13 at all, nothing more is sent to it.
        if (state == SdCardStateSending || state == SdCardStateReceiving)
            (void)SDMMC_CmdStopTransfer();
        (void)wait_for_transfer_state(kBusyLimitMs, nullptr);
    }
    SDMMC_ClearStaticFlags();
}

// Common path for reads and writes. It succeeds only if every block was moved; after a failure,
// the chunks finished before it have already taken effect.
bool transfer(bool write, uint8_t* buffer, uint32_t address, uint32_t count, uint32_t timeout_ms) {
    if (count == 0)
        return true;
    // The sum is made in 64 bits, because address 0xFFFFFFFF with count 2 would wrap to 1 and
    // pass. With no card set up the block count is 0, so any non-empty request is refused.
    if (static_cast<uint64_t>(address) + count > sd_mmc.info.logical_block_count) {
        KELO_LOG_E(TAG, "Address out of range");
        return false;
    }
    disable_data_irqs();
    SDMMC_ClearStaticFlags();
    // Installed for the length of this call only and removed at the end, after a failed transfer
    // has been aborted.
    kelo_hal_interrupt_set_isr(KeloHalInterruptIdSdMmc1, sdmmc_irq_handler, nullptr);
    bool ok = true;
    while (count > 0) {
        bool aligned = (reinterpret_cast<uintptr_t>(buffer) & 3) == 0;
        // An aligned buffer goes out in one command, an unaligned one in chunks of at most 8
        // blocks: 20 blocks become 8, 8 and 4.
        uint32_t n = aligned ? count : (count < kBounceBlocks ? count : kBounceBlocks);
        uint8_t* dma_buf = aligned ? buffer : bounce;
        if (!aligned && write)
            memcpy(bounce, buffer, n * kBlockSize);
        // Drops bits left by an earlier transfer, for instance one that completed just after its
        // wait had timed out. Without this the next wait would return at once.
        if (dma_ctx.event != nullptr)
            kelo_event_flag_clear(dma_ctx.event, kEventDone | kEventError);
        dma_ctx.event_flags = 0;
        dma_ctx.error = 0;
        if (start_dma(write, dma_buf, address, n) != 0) {
            if (write) {
                KELO_LOG_E(TAG, "sdmmc_write_blocks_dma call failed for %lu blocks at 0x%08lx",
                           (unsigned long)n, (unsigned long)address);
            } else {
                KELO_LOG_E(TAG, "sdmmc_read_blocks_dma call failed for %lu blocks at 0x%08lx",
                           (unsigned long)n, (unsigned long)address);
            }
            ok = false;
            break;
        }
        // timeout_ms applies to each chunk, not to the whole request: 20 unaligned blocks may wait
        // three times that long, plus the busy polls.
        uint32_t bits = wait_event(timeout_ms);
        if (bits == 0) {
            KELO_LOG_E(TAG, "DMA operation timeout for %lu blocks at 0x%08lx", (unsigned long)n,
                       (unsigned long)address);
            ok = false;
            break;
        }
        if (bits & kEventError) {
            KELO_LOG_E(TAG, "DMA operation error 0x%08lx for %lu blocks at 0x%08lx",
                       (unsigned long)dma_ctx.error, (unsigned long)n, (unsigned long)address);
            ok = false;
            break;
        }
        // A written block is only safe once the card has programmed it.
        uint32_t errors = 0;
        if (!wait_for_transfer_state(kBusyLimitMs, &errors) || errors != 0) {
            KELO_LOG_E(TAG,
                       "sdmmc_wait_for_transfer_state failed after DMA for %lu blocks at 0x%08lx",
                       (unsigned long)n, (unsigned long)address);
            ok = false;
            break;
        }
        // Copied only after the chunk has passed its checks, so a failed chunk leaves its part of
        // an unaligned buffer untouched.
        if (!aligned && !write)
            memcpy(buffer, bounce, n * kBlockSize);
        address += n;
        buffer += n * kBlockSize;
        count -= n;
    }
    if (!ok) {
        // Must run before this function returns: on a time-out the DMA may still be working on the
        // caller's buffer.
        abort_transfer();
        // Stays false until kelo_hal_sdmmc_init_card succeeds again.
        sd_mmc.card_alive = false;
    }
    kelo_hal_interrupt_set_isr(KeloHalInterruptIdSdMmc1, nullptr, nullptr);
    return ok;
}

}  // namespace

extern "C" {

// Does not touch the card or the controller. Call it once, before kelo_hal_sdmmc_init_card; with
// an RTOS each call allocates an event flag. have_rtos selects between sleeping on that flag and
// polling.
void kelo_hal_sdmmc_init(bool have_rtos) {
    dma_ctx.event = have_rtos ? kelo_event_flag_alloc() : nullptr;
    sd_mmc.card_alive = false;
    KELO_LOG_I(TAG, "Init OK");
}

// May be called again to bring a card back after a failure: it repeats pin, clock and card setup
// from the start and forgets what was known of the previous card.
bool kelo_hal_sdmmc_init_card(void) {
    sd_mmc.card_alive = false;
    static const GpioPin* const pins[] = {&gpio_sd_card_d0, &gpio_sd_card_d1, &gpio_sd_card_d2,
                                          &gpio_sd_card_d3, &gpio_sd_card_ck, &gpio_sd_card_cmd};
    for (const GpioPin* pin : pins)
        kelo_hal_gpio_init_ex(pin, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium, 12);
    mmio_set_bits32(kRccCcipr2, kRccCcipr2SdmmcSelPll1P);
    kelo_hal_bus_enable(KeloHalBusSDMMC1);
    kelo_delay_ms(135);
    KeloEventFlag* event = dma_ctx.event;
    memset(&sd_mmc, 0, sizeof sd_mmc);
    dma_ctx.event = event;
    // Read after the clock source has been selected, as the dividers and time-outs are computed
    // from it.
    sd_mmc.kernel_hz = kelo_hal_clock_get_freq(KeloHalClockHwSdMmc12);
    if (mmc_init()) {
        sd_mmc.card_alive = true;
        return true;
    }
    KELO_LOG_E(TAG, "MMC init failed, trying SD card");
    // Cuts the controller's power state after the eMMC attempt; sd_init switches it on again and
    // repeats the slow-clock start.
    SDMMC_PowerState_OFF();
    if (sd_init()) {
        sd_mmc.card_alive = true;
        return true;
    }
    KELO_LOG_E(TAG, "SD card init failed");
    return false;
}

// Returns the remembered result of the last setup or failed transfer; the card itself is not
// asked, so a removal goes unnoticed until a transfer fails.
bool kelo_hal_sd_alive(void) {
    return sd_mmc.card_alive;
}

bool kelo_hal_sdmmc_read_blocks(uint8_t* buffer, uint32_t address, uint32_t count,
                                uint32_t timeout_ms) {
    return transfer(false, buffer, address, count, timeout_ms);
}

bool kelo_hal_sdmmc_write_blocks(const uint8_t* buffer, uint32_t address, uint32_t count,
                                 uint32_t timeout_ms) {
    // The buffer is only read on this path; the bounce copy goes the other way.
    return transfer(true, const_cast<uint8_t*>(buffer), address, count, timeout_ms);
}

// Copies the cached data and returns true even when no card was found; check kelo_hal_sd_alive
// first. `info` must not be null.
bool kelo_hal_sdmmc_get_card_info(KeloHalSdInfo* info) {
    kelo_check(info != nullptr);
    *info = sd_mmc.info;
    return true;
}

}  // extern "C"
