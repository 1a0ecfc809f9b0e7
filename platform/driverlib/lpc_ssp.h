// SSP controllers as SPI masters: configuration, enable, and frame exchange.
#pragma once
#include <stdint.h>
#include "LPC17xx.h"
#include "lpc_types.h"

// The controller, named by its register block.
enum SSP_Port : uint32_t { SSP0 = LPC_SSP0_BASE, SSP1 = LPC_SSP1_BASE };

// CR0 fields. SSP_CPOL_LO sets the CPOL bit, so the clock idles high; SSP_CPOL_HI leaves it clear.
constexpr uint32_t SSP_CPHA_FIRST = 0, SSP_CPHA_SECOND = 1u << 7;
constexpr uint32_t SSP_CPOL_HI = 0, SSP_CPOL_LO = 1u << 6;
constexpr uint32_t SSP_FRAME_SPI = 0, SSP_FRAME_TI = 1u << 4, SSP_FRAME_MICROWIRE = 2u << 4;
constexpr uint32_t SSP_DATABIT_4 = 3, SSP_DATABIT_8 = 7, SSP_DATABIT_16 = 15;   // frame bits - 1
// CR1 master/slave bit
constexpr uint32_t SSP_MASTER_MODE = 0, SSP_SLAVE_MODE = 1u << 2;

// SR flags
constexpr uint32_t SSP_STAT_TXFIFO_EMPTY = 1u << 0, SSP_STAT_TXFIFO_NOTFULL = 1u << 1,
                   SSP_STAT_RXFIFO_NOTEMPTY = 1u << 2, SSP_STAT_RXFIFO_FULL = 1u << 3,
                   SSP_STAT_BUSY = 1u << 4;

struct SSP_CFG_Type {
    uint32_t Databit;      // SSP_DATABIT_x
    uint32_t CPHA;         // SSP_CPHA_FIRST or SSP_CPHA_SECOND
    uint32_t CPOL;         // SSP_CPOL_HI or SSP_CPOL_LO
    uint32_t Mode;         // SSP_MASTER_MODE or SSP_SLAVE_MODE
    uint32_t FrameFormat;  // SSP_FRAME_x
    uint32_t ClockRate;    // requested bus clock in Hz
};

// Defaults: 8-bit SPI frames, master, clock idle low, first-edge capture, 1 MHz.
void SSP_ConfigStructInit(SSP_CFG_Type* cfg);
// Powers the controller and programs frame, mode and the fastest bus clock
// not above ClockRate that the dividers reach from its peripheral clock.
// The controller stays disabled until SSP_Cmd.
void SSP_Init(SSP_Port port, const SSP_CFG_Type* cfg);
void SSP_Cmd(SSP_Port port, FunctionalState state);
void SSP_SendData(SSP_Port port, uint16_t data);
uint16_t SSP_ReceiveData(SSP_Port port);
// SET when any of the SSP_STAT_x bits in flag is set in SR.
FlagStatus SSP_GetStatus(SSP_Port port, uint32_t flag);
