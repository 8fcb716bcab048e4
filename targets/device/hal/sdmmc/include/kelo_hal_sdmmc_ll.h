// Low-layer access to SDMMC1: our own equivalents of the chip vendor's SDMMC
// low-layer functions, on top of mmio.
//
// Command functions send one command, wait for its response (5 s limit) and
// return a KeloHalSdError bit mask: 0 on success, the response's card-status
// error bits, KeloHalSdErrorCmdRspTimeout when the card stays silent,
// KeloHalSdErrorCmdCrcFail on a damaged response, KeloHalSdErrorTimeout when
// the controller never finishes the command.
#pragma once

#include <stdint.h>

#include "kelo_hal_sdmmc.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    bool falling_edge;   // clock edge used for the data (false: rising)
    bool power_save;     // card clock only while the bus is active
    uint32_t bus_width;  // 1, 4 or 8
    bool hw_flow_control;
    uint32_t clock_div;  // card clock = kernel / (2 * div), 0 = kernel clock
} SdmmcInitTypeDef;

typedef struct {
    uint32_t data_timeout;  // card-clock cycles
    uint32_t data_length;   // bytes
    uint32_t block_size_log2;
    bool to_host;
    bool dpsm_enable;  // start now (otherwise the command starts it)
} SdmmcDataInitTypeDef;

// Programs the clock register: edge, power saving, bus width, flow control, divider.
void SDMMC_Init(const SdmmcInitTypeDef* init);
void SDMMC_PowerState_ON(void);
void SDMMC_PowerState_OFF(void);
// 3 when powered on, 0 when off.
uint32_t SDMMC_GetPowerState(void);
// Response word 1..4.
uint32_t SDMMC_GetResponse(uint32_t word);
uint32_t SDMMC_ReadFIFO(void);
void SDMMC_ConfigData(const SdmmcDataInitTypeDef* data);
// Clears every static flag.
void SDMMC_ClearStaticFlags(void);
// Current card clock for `kernel_hz`.
uint32_t SDMMC_CardClockHz(uint32_t kernel_hz);

uint32_t SDMMC_CmdGoIdleState(void);
// eMMC CMD1; the OCR is returned in *ocr.
uint32_t SDMMC_CmdOpCondition(uint32_t argument, uint32_t* ocr);
// SD CMD8 (interface condition); KeloHalSdErrorCmdRspTimeout means a v1.x card.
uint32_t SDMMC_CmdOperCond(void);
uint32_t SDMMC_CmdAppCommand(uint32_t rca_argument);
// ACMD41; the OCR is returned in *ocr.
uint32_t SDMMC_CmdAppOperCommand(uint32_t argument, uint32_t* ocr);
uint32_t SDMMC_CmdSendCID(void);
// SD CMD3: the card publishes its address in *rca.
uint32_t SDMMC_CmdSetRelAdd(uint16_t* rca);
// eMMC CMD3: the host assigns `rca`.
uint32_t SDMMC_CmdSetRelAddMmc(uint16_t rca);
uint32_t SDMMC_CmdSendCSD(uint32_t rca_argument);
uint32_t SDMMC_CmdSelDesel(uint32_t rca_argument);
// CMD13; the card status is returned in *status.
uint32_t SDMMC_CmdSendStatus(uint32_t rca_argument, uint32_t* status);
uint32_t SDMMC_CmdSendEXTCSD(uint32_t argument);
// eMMC CMD6 (R1b) and SD CMD6 (switch function, 64-byte status follows).
uint32_t SDMMC_CmdSwitch(uint32_t argument);
uint32_t SDMMC_CmdSDSwitch(uint32_t argument);
uint32_t SDMMC_CmdBlockLength(uint32_t block_size);
// ACMD6.
uint32_t SDMMC_CmdBusWidth(uint32_t bus_width);
// ACMD51.
uint32_t SDMMC_CmdSendSCR(void);
// ACMD13.
uint32_t SDMMC_CmdStatusRegister(void);
uint32_t SDMMC_CmdReadSingleBlock(uint32_t address);
uint32_t SDMMC_CmdReadMultiBlock(uint32_t address);
uint32_t SDMMC_CmdWriteSingleBlock(uint32_t address);
uint32_t SDMMC_CmdWriteMultiBlock(uint32_t address);
// CMD12 with the data path abort.
uint32_t SDMMC_CmdStopTransfer(void);

// Maps the error bits of a card status (R1) to KeloHalSdError bits.
uint32_t SDMMC_R1ErrorToSdError(uint32_t r1);

#ifdef __cplusplus
}
#endif
