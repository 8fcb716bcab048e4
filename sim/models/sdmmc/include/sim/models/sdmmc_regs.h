// The SDMMC controller's registers as the model implements them, written from
// the STM32U5 reference manual (RM0456, SDMMC chapter), and the card status
// bits of the SD Physical Layer Specification (section 4.10.1). The model's
// own: a driver's definitions never stand in for them.
#pragma once

#include <cstdint>

namespace sim::sdmmc {

constexpr uint32_t SDMMC1_BASE = 0x420C8000u;  // AHB2, non-secure alias
constexpr uint32_t SDMMC1_SIZE = 0x400u;
constexpr int SDMMC1_IRQN = 78;

// Register offsets.
constexpr uint32_t POWER = 0x00, CLKCR = 0x04, ARGR = 0x08, CMDR = 0x0C, RESPCMDR = 0x10,
                   RESP1R = 0x14, RESP2R = 0x18, RESP3R = 0x1C, RESP4R = 0x20, DTIMER = 0x24,
                   DLENR = 0x28, DCTRL = 0x2C, DCNTR = 0x30, STAR = 0x34, ICR = 0x38, MASKR = 0x3C,
                   ACKTIMER = 0x40, IDMACTRLR = 0x50, IDMABSIZER = 0x54, IDMABASER = 0x58,
                   FIFOR = 0x80;

// POWER: PWRCTRL[1:0], 0b11 power-on.
constexpr uint32_t POWER_PWRCTRL_MASK = 0x3u, POWER_PWRCTRL_ON = 0x3u;

// CLKCR: CLKDIV[9:0], WIDBUS[15:14] (00 one line, 01 four, 10 eight).
constexpr uint32_t CLKCR_CLKDIV_MASK = 0x3FFu;
constexpr uint32_t CLKCR_WIDBUS_POS = 14, CLKCR_WIDBUS_MASK = 3u << CLKCR_WIDBUS_POS;
constexpr uint32_t CLKCR_WIDBUS_4 = 1u << CLKCR_WIDBUS_POS;

// CMDR: CMDINDEX[5:0], CMDTRANS 6, CMDSTOP 7, WAITRESP[9:8], CPSMEN 12.
constexpr uint32_t CMDR_CMDINDEX_MASK = 0x3Fu, CMDR_CMDTRANS = 1u << 6, CMDR_CMDSTOP = 1u << 7;
constexpr uint32_t CMDR_WAITRESP_POS = 8, CMDR_WAITRESP_MASK = 3u << CMDR_WAITRESP_POS;
constexpr uint32_t CMDR_WAITRESP_SHORT = 1u << CMDR_WAITRESP_POS,
                   CMDR_WAITRESP_SHORT_NOCRC = 2u << CMDR_WAITRESP_POS,
                   CMDR_WAITRESP_LONG = 3u << CMDR_WAITRESP_POS;
constexpr uint32_t CMDR_CPSMEN = 1u << 12;

// DCTRL: DTEN 0, DTDIR 1 (card to host), DBLOCKSIZE[7:4] (2^n bytes), FIFORST 13.
constexpr uint32_t DCTRL_DTEN = 1u << 0, DCTRL_DTDIR = 1u << 1;
constexpr uint32_t DCTRL_DBLOCKSIZE_POS = 4, DCTRL_DBLOCKSIZE_MASK = 0xFu << DCTRL_DBLOCKSIZE_POS;
constexpr uint32_t DCTRL_FIFORST = 1u << 13;

// STAR (ICR and MASKR use the same positions).
constexpr uint32_t STA_CCRCFAIL = 1u << 0, STA_DCRCFAIL = 1u << 1, STA_CTIMEOUT = 1u << 2,
                   STA_DTIMEOUT = 1u << 3, STA_TXUNDERR = 1u << 4, STA_RXOVERR = 1u << 5,
                   STA_CMDREND = 1u << 6, STA_CMDSENT = 1u << 7, STA_DATAEND = 1u << 8,
                   STA_DHOLD = 1u << 9, STA_DBCKEND = 1u << 10, STA_DABORT = 1u << 11,
                   STA_DPSMACT = 1u << 12, STA_CPSMACT = 1u << 13, STA_TXFIFOHE = 1u << 14,
                   STA_RXFIFOHF = 1u << 15, STA_TXFIFOF = 1u << 16, STA_RXFIFOF = 1u << 17,
                   STA_TXFIFOE = 1u << 18, STA_RXFIFOE = 1u << 19, STA_BUSYD0 = 1u << 20,
                   STA_BUSYD0END = 1u << 21, STA_IDMATE = 1u << 27, STA_IDMABTC = 1u << 28;
// The flags ICR clears; the others follow the controller's state.
constexpr uint32_t STATIC_CMD_FLAGS =
    STA_CCRCFAIL | STA_CTIMEOUT | STA_CMDREND | STA_CMDSENT | STA_BUSYD0END;
constexpr uint32_t STATIC_DATA_FLAGS = STA_DCRCFAIL | STA_DTIMEOUT | STA_TXUNDERR | STA_RXOVERR |
                                       STA_DATAEND | STA_DHOLD | STA_DBCKEND | STA_DABORT |
                                       STA_IDMATE | STA_IDMABTC;
constexpr uint32_t STATIC_FLAGS = STATIC_CMD_FLAGS | STATIC_DATA_FLAGS;

// IDMACTRLR: IDMAEN 0.
constexpr uint32_t IDMACTRLR_IDMAEN = 1u << 0;

}  // namespace sim::sdmmc

namespace sim::sd {

// Card status (the R1 response).
constexpr uint32_t R1_OUT_OF_RANGE = 1u << 31, R1_ADDRESS_ERROR = 1u << 30,
                   R1_BLOCK_LEN_ERR = 1u << 29, R1_ERASE_SEQ_ERR = 1u << 28,
                   R1_ERASE_PARAM = 1u << 27, R1_WP_VIOLATION = 1u << 26,
                   R1_LOCK_UNLOCK_FAILED = 1u << 24, R1_COM_CRC_ERROR = 1u << 23,
                   R1_ILLEGAL_CMD = 1u << 22, R1_CARD_ECC_FAILED = 1u << 21, R1_CC_ERROR = 1u << 20,
                   R1_GENERAL_UNKNOWN_ERROR = 1u << 19, R1_CSD_OVERWRITE = 1u << 16,
                   R1_WP_ERASE_SKIP = 1u << 15, R1_CARD_ECC_DISABLED = 1u << 14,
                   R1_ERASE_RESET = 1u << 13, R1_READY_FOR_DATA = 1u << 8,
                   R1_SWITCH_ERROR = 1u << 7, R1_APP_CMD = 1u << 5, R1_AKE_SEQ_ERROR = 1u << 3;
constexpr uint32_t R1_CURRENT_STATE_POS = 9, R1_CURRENT_STATE_MASK = 0xFu << R1_CURRENT_STATE_POS;
// Every bit that reports an error (bits 18 and 17 are reserved in SD, stream
// errors in eMMC: counted as errors).
constexpr uint32_t R1_ERRORBITS =
    R1_OUT_OF_RANGE | R1_ADDRESS_ERROR | R1_BLOCK_LEN_ERR | R1_ERASE_SEQ_ERR | R1_ERASE_PARAM |
    R1_WP_VIOLATION | R1_LOCK_UNLOCK_FAILED | R1_COM_CRC_ERROR | R1_ILLEGAL_CMD |
    R1_CARD_ECC_FAILED | R1_CC_ERROR | R1_GENERAL_UNKNOWN_ERROR | (1u << 18) | (1u << 17) |
    R1_CSD_OVERWRITE | R1_WP_ERASE_SKIP | R1_CARD_ECC_DISABLED | R1_ERASE_RESET | R1_AKE_SEQ_ERROR;

}  // namespace sim::sd
