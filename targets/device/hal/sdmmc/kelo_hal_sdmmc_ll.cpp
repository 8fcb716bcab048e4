#include "kelo_hal_sdmmc_ll.h"

#include "kelo_hal_cortex.h"
#include "kelo_hal_sdmmc_regs.h"
#include "mmio/mmio.h"

namespace {

constexpr uint32_t kCommandTimeoutUs = 5000000;

inline uint32_t rd(uint32_t off) {
    return mmio_read32(SDMMC1_BASE + off);
}
inline void wr(uint32_t off, uint32_t v) {
    mmio_write32(SDMMC1_BASE + off, v);
}

enum class Resp : uint32_t {
    None = 0,
    Short = SDMMC_CMDR_WAITRESP_SHORT,
    ShortNoCrc = SDMMC_CMDR_WAITRESP_SHORT_NOCRC,
    Long = SDMMC_CMDR_WAITRESP_LONG,
};

void send(uint32_t index, uint32_t arg, Resp resp, uint32_t extra = 0) {
    wr(SDMMC_ICR, SDMMC_STATIC_CMD_FLAGS);
    wr(SDMMC_ARGR, arg);
    wr(SDMMC_CMDR, index | static_cast<uint32_t>(resp) | SDMMC_CMDR_CPSMEN | extra);
}

// Waits for any of `flags` (or the command path to go idle); returns STA or 0
// on the software time limit.
uint32_t wait_flags(uint32_t flags) {
    KeloHalCortexTimer t = kelo_hal_cortex_timer_get(kCommandTimeoutUs);
    for (uint32_t i = 0;; i++) {
        uint32_t sta = rd(SDMMC_STAR);
        if ((sta & flags) != 0 && (sta & SDMMC_STA_CPSMACT) == 0)
            return sta;
        // A command takes microseconds: the limit needs checking only now and then.
        if ((i & 127) == 127 && kelo_hal_cortex_timer_is_expired(t))
            return 0;
    }
}

uint32_t resp_sent() {
    return wait_flags(SDMMC_STA_CMDSENT) == 0 ? static_cast<uint32_t>(KeloHalSdErrorTimeout) : 0;
}

// Waits for a response; returns error bits of the transport only.
uint32_t resp_transport(bool crc_checked) {
    uint32_t sta = wait_flags(SDMMC_STA_CMDREND | SDMMC_STA_CCRCFAIL | SDMMC_STA_CTIMEOUT);
    if (sta == 0)
        return KeloHalSdErrorTimeout;
    if (sta & SDMMC_STA_CTIMEOUT) {
        wr(SDMMC_ICR, SDMMC_STA_CTIMEOUT);
        return KeloHalSdErrorCmdRspTimeout;
    }
    if ((sta & SDMMC_STA_CCRCFAIL) && crc_checked) {
        wr(SDMMC_ICR, SDMMC_STA_CCRCFAIL);
        return KeloHalSdErrorCmdCrcFail;
    }
    wr(SDMMC_ICR, SDMMC_STATIC_CMD_FLAGS);
    return 0;
}

uint32_t resp1(uint32_t index, uint32_t* status = nullptr) {
    uint32_t err = resp_transport(true);
    if (err != 0)
        return err;
    if ((rd(SDMMC_RESPCMDR) & 0x3F) != index)
        return KeloHalSdErrorCmdCrcFail;
    uint32_t r1 = rd(SDMMC_RESP1R);
    if (status != nullptr)
        *status = r1;
    return SDMMC_R1ErrorToSdError(r1);
}

uint32_t cmd_r1(uint32_t index, uint32_t arg, uint32_t extra = 0) {
    send(index, arg, Resp::Short, extra);
    return resp1(index);
}

}  // namespace

extern "C" {

uint32_t SDMMC_R1ErrorToSdError(uint32_t r1) {
    if ((r1 & SD_R1_ERRORBITS) == 0)
        return KeloHalSdErrorNone;
    static const struct {
        uint32_t r1;
        uint32_t err;
    } map[] = {
        {SD_R1_OUT_OF_RANGE, KeloHalSdErrorAddrOutOfRange},
        {SD_R1_ADDRESS_ERROR, KeloHalSdErrorAddrMisaligned},
        {SD_R1_BLOCK_LEN_ERR, KeloHalSdErrorBlockLenErr},
        {SD_R1_ERASE_SEQ_ERR, KeloHalSdErrorEraseSeqErr},
        {SD_R1_BAD_ERASE_PARAM, KeloHalSdErrorBadEraseParam},
        {SD_R1_WP_VIOLATION, KeloHalSdErrorWriteProtViolation},
        {SD_R1_LOCK_UNLOCK_FAILED, KeloHalSdErrorLockUnlockFailed},
        {SD_R1_COM_CRC_FAILED, KeloHalSdErrorComCrcFailed},
        {SD_R1_ILLEGAL_CMD, KeloHalSdErrorIllegalCmd},
        {SD_R1_CARD_ECC_FAILED, KeloHalSdErrorCardEccFailed},
        {SD_R1_CC_ERROR, KeloHalSdErrorCcErr},
        {SD_R1_GENERAL_UNKNOWN_ERROR, KeloHalSdErrorGeneralUnknownErr},
        {SD_R1_STREAM_READ_UNDERRUN, KeloHalSdErrorStreamReadUnderrun},
        {SD_R1_STREAM_WRITE_OVERRUN, KeloHalSdErrorStreamWriteOverrun},
        {SD_R1_CID_CSD_OVERWRITE, KeloHalSdErrorCidCsdOverwrite},
        {SD_R1_WP_ERASE_SKIP, KeloHalSdErrorWpEraseSkip},
        {SD_R1_CARD_ECC_DISABLED, KeloHalSdErrorCardEccDisabled},
        {SD_R1_ERASE_RESET, KeloHalSdErrorEraseReset},
        {SD_R1_AKE_SEQ_ERROR, KeloHalSdErrorAkeSeqErr},
    };
    uint32_t err = 0;
    for (const auto& m : map) {
        if (r1 & m.r1)
            err |= m.err;
    }
    return err;
}

void SDMMC_Init(const SdmmcInitTypeDef* init) {
    uint32_t v = init->clock_div & SDMMC_CLKCR_CLKDIV_MASK;
    if (init->power_save)
        v |= SDMMC_CLKCR_PWRSAV;
    if (init->bus_width == 4)
        v |= SDMMC_CLKCR_WIDBUS_4;
    if (init->bus_width == 8)
        v |= SDMMC_CLKCR_WIDBUS_8;
    if (init->falling_edge)
        v |= SDMMC_CLKCR_NEGEDGE;
    if (init->hw_flow_control)
        v |= SDMMC_CLKCR_HWFC_EN;
    mmio_modify32(SDMMC1_BASE + SDMMC_CLKCR,
                  SDMMC_CLKCR_CLKDIV_MASK | SDMMC_CLKCR_PWRSAV | SDMMC_CLKCR_WIDBUS_MASK |
                      SDMMC_CLKCR_NEGEDGE | SDMMC_CLKCR_HWFC_EN,
                  v);
}

void SDMMC_PowerState_ON(void) {
    wr(SDMMC_POWER, SDMMC_POWER_PWRCTRL_ON);
}
void SDMMC_PowerState_OFF(void) {
    wr(SDMMC_POWER, 0);
}
uint32_t SDMMC_GetPowerState(void) {
    return rd(SDMMC_POWER) & SDMMC_POWER_PWRCTRL_MASK;
}

uint32_t SDMMC_GetResponse(uint32_t word) {
    return rd(SDMMC_RESP1R + 4 * (word - 1));
}
uint32_t SDMMC_ReadFIFO(void) {
    return rd(SDMMC_FIFOR);
}

void SDMMC_ConfigData(const SdmmcDataInitTypeDef* data) {
    wr(SDMMC_DTIMER, data->data_timeout);
    wr(SDMMC_DLENR, data->data_length);
    uint32_t v =
        (data->block_size_log2 << SDMMC_DCTRL_DBLOCKSIZE_POS) & SDMMC_DCTRL_DBLOCKSIZE_MASK;
    if (data->to_host)
        v |= SDMMC_DCTRL_DTDIR;
    if (data->dpsm_enable)
        v |= SDMMC_DCTRL_DTEN;
    wr(SDMMC_DCTRL, v);
}

void SDMMC_ClearStaticFlags(void) {
    wr(SDMMC_ICR, SDMMC_STATIC_FLAGS);
}

uint32_t SDMMC_CardClockHz(uint32_t kernel_hz) {
    uint32_t div = rd(SDMMC_CLKCR) & SDMMC_CLKCR_CLKDIV_MASK;
    return div == 0 ? kernel_hz : kernel_hz / (2 * div);
}

uint32_t SDMMC_CmdGoIdleState(void) {
    send(0, 0, Resp::None);
    return resp_sent();
}

uint32_t SDMMC_CmdOpCondition(uint32_t argument, uint32_t* ocr) {
    send(1, argument, Resp::ShortNoCrc);
    uint32_t err = resp_transport(false);
    if (err == 0)
        *ocr = rd(SDMMC_RESP1R);
    return err;
}

uint32_t SDMMC_CmdOperCond(void) {
    // 2.7-3.6 V, check pattern 0xAA.
    send(8, 0x1AA, Resp::Short);
    uint32_t err = resp_transport(true);
    if (err != 0)
        return err;
    return (rd(SDMMC_RESP1R) & 0xFFF) == 0x1AA
               ? 0
               : static_cast<uint32_t>(KeloHalSdErrorUnsupportedFeature);
}

uint32_t SDMMC_CmdAppCommand(uint32_t rca_argument) {
    return cmd_r1(55, rca_argument);
}

uint32_t SDMMC_CmdAppOperCommand(uint32_t argument, uint32_t* ocr) {
    send(41, argument, Resp::ShortNoCrc);
    uint32_t err = resp_transport(false);
    if (err == 0)
        *ocr = rd(SDMMC_RESP1R);
    return err;
}

uint32_t SDMMC_CmdSendCID(void) {
    send(2, 0, Resp::Long);
    return resp_transport(true);
}

uint32_t SDMMC_CmdSetRelAdd(uint16_t* rca) {
    send(3, 0, Resp::Short);
    uint32_t err = resp_transport(true);
    if (err != 0)
        return err;
    if ((rd(SDMMC_RESPCMDR) & 0x3F) != 3)
        return KeloHalSdErrorCmdCrcFail;
    uint32_t r6 = rd(SDMMC_RESP1R);
    if (r6 & 0x8000)
        err |= KeloHalSdErrorComCrcFailed;
    if (r6 & 0x4000)
        err |= KeloHalSdErrorIllegalCmd;
    if (r6 & 0x2000)
        err |= KeloHalSdErrorGeneralUnknownErr;
    if (err == 0)
        *rca = static_cast<uint16_t>(r6 >> 16);
    return err;
}

uint32_t SDMMC_CmdSetRelAddMmc(uint16_t rca) {
    return cmd_r1(3, static_cast<uint32_t>(rca) << 16);
}

uint32_t SDMMC_CmdSendCSD(uint32_t rca_argument) {
    send(9, rca_argument, Resp::Long);
    return resp_transport(true);
}

uint32_t SDMMC_CmdSelDesel(uint32_t rca_argument) {
    return cmd_r1(7, rca_argument);
}

uint32_t SDMMC_CmdSendStatus(uint32_t rca_argument, uint32_t* status) {
    send(13, rca_argument, Resp::Short);
    return resp1(13, status);
}

uint32_t SDMMC_CmdSendEXTCSD(uint32_t argument) {
    return cmd_r1(8, argument, SDMMC_CMDR_CMDTRANS);
}
uint32_t SDMMC_CmdSwitch(uint32_t argument) {
    return cmd_r1(6, argument);
}
uint32_t SDMMC_CmdSDSwitch(uint32_t argument) {
    return cmd_r1(6, argument, SDMMC_CMDR_CMDTRANS);
}
uint32_t SDMMC_CmdBlockLength(uint32_t block_size) {
    return cmd_r1(16, block_size);
}
uint32_t SDMMC_CmdBusWidth(uint32_t bus_width) {
    return cmd_r1(6, bus_width);
}
uint32_t SDMMC_CmdSendSCR(void) {
    return cmd_r1(51, 0, SDMMC_CMDR_CMDTRANS);
}
uint32_t SDMMC_CmdStatusRegister(void) {
    return cmd_r1(13, 0, SDMMC_CMDR_CMDTRANS);
}
uint32_t SDMMC_CmdReadSingleBlock(uint32_t address) {
    return cmd_r1(17, address, SDMMC_CMDR_CMDTRANS);
}
uint32_t SDMMC_CmdReadMultiBlock(uint32_t address) {
    return cmd_r1(18, address, SDMMC_CMDR_CMDTRANS);
}
uint32_t SDMMC_CmdWriteSingleBlock(uint32_t address) {
    return cmd_r1(24, address, SDMMC_CMDR_CMDTRANS);
}
uint32_t SDMMC_CmdWriteMultiBlock(uint32_t address) {
    return cmd_r1(25, address, SDMMC_CMDR_CMDTRANS);
}
uint32_t SDMMC_CmdStopTransfer(void) {
    return cmd_r1(12, 0, SDMMC_CMDR_CMDSTOP);
}

}  // extern "C"
