#include "glcd.h"

#include "LPC17xx.h"
#include "lpc_gpio.h"
#include "lpc_pinsel.h"
#include "lpc_ssp.h"

namespace {

constexpr uint32_t CSB_MASK = 1u << CSB_PIN_NUM;
constexpr uint32_t LCD_SPI_RATE = 25000000;   // the dividers make 12.5 MHz of it from 25 MHz
constexpr uint16_t DELAY_PASSES_PER_MS = 1141;
constexpr uint16_t DEVICE_CODE_9320 = 0x9320, DEVICE_CODE_9300 = 0x9300;
constexpr uint16_t REG_DEVICE_CODE = 0x00, REG_AC_H = 0x20, REG_AC_V = 0x21, REG_GRAM = 0x22;
constexpr uint32_t PIXELS = uint32_t(MAX_X) * MAX_Y;

inline void cs_low() { GPIO_ClearValue(CSB_PORT_NUM, CSB_MASK); }
inline void cs_high() { GPIO_SetValue(CSB_PORT_NUM, CSB_MASK); }

// Uncalibrated wait of the power-up sequence: 1141 passes per millisecond.
void delay_ms(uint16_t ms) {
    for (uint16_t i = 0; i < ms; i++)
        for (uint16_t j = 0; j <= DELAY_PASSES_PER_MS - 1; j++) __NOP();
}

void LCD_Configuration(void) {
    // SCK0, MISO0, MOSI0 in this order.
    constexpr uint8_t ssp_pins[] = {15, 17, 18};
    PINSEL_CFG_Type pin = {0, 0, PINSEL_FUNC_2, PINSEL_PINMODE_PULLUP, PINSEL_PINMODE_NORMAL};
    for (uint8_t p : ssp_pins) {
        pin.Pinnum = p;
        PINSEL_ConfigPin(&pin);
    }
    pin.Pinnum = CSB_PIN_NUM;
    pin.Funcnum = PINSEL_FUNC_0;
    PINSEL_ConfigPin(&pin);
    GPIO_SetDir(CSB_PORT_NUM, CSB_MASK, 1);
    cs_high();

    SSP_CFG_Type cfg;
    SSP_ConfigStructInit(&cfg);
    cfg.CPHA = SSP_CPHA_SECOND;
    cfg.CPOL = SSP_CPOL_LO;
    cfg.ClockRate = LCD_SPI_RATE;
    SSP_Init(SSP0, &cfg);
    SSP_Cmd(SSP0, ENABLE);
}

// One register write of the power-up sequence.
struct RegValue {
    uint8_t reg;
    uint16_t value;
};

void write_regs(const RegValue* seq, uint32_t n) {
    for (uint32_t i = 0; i < n; i++) LCD_WriteReg(seq[i].reg, seq[i].value);
}

constexpr RegValue POWER_UP_1[] = {
    {0x00, 0x0000}, {0x01, 0x0100}, {0x02, 0x0700}, {0x03, 0x1038},  // entry: BGR, both increment, vertical first
    {0x04, 0x0000}, {0x08, 0x0202}, {0x09, 0x0000}, {0x0A, 0x0000},
    {0x0C, 0x0001}, {0x0D, 0x0000}, {0x0F, 0x0000},
};
constexpr RegValue POWER_UP_2[] = {{0x07, 0x0101}};
constexpr RegValue POWER_UP_3[] = {
    {0x10, 0x10C0}, {0x11, 0x0007}, {0x12, 0x0110}, {0x13, 0x0B00}, {0x29, 0x0000}, {0x2B, 0x4010},
    {0x50, 0x0000}, {0x51, 0x00EF}, {0x52, 0x0000}, {0x53, 0x013F},  // window 0..239 x 0..319
};
constexpr RegValue POWER_UP_4[] = {
    {0x60, 0x2700}, {0x61, 0x0001}, {0x6A, 0x0000}, {0x80, 0x0000}, {0x81, 0x0000}, {0x82, 0x0000},
    {0x83, 0x0000}, {0x84, 0x0000}, {0x85, 0x0000}, {0x90, 0x0010}, {0x92, 0x0000}, {0x93, 0x0001},
    {0x95, 0x0110}, {0x97, 0x0000}, {0x98, 0x0000}, {0x07, 0x0133},  // display on
};
constexpr uint16_t POWER_UP_WAIT_MS = 50, FINAL_WAIT_MS = 100;

template <uint32_t N>
constexpr uint32_t count(const RegValue (&)[N]) { return N; }

}  // namespace

uint8_t LPC17xx_SPI_SendRecvByte(uint8_t byte_s) {
    while (SSP_GetStatus(SSP0, SSP_STAT_BUSY) == SET) {}
    SSP_SendData(SSP0, byte_s);
    while (SSP_GetStatus(SSP0, SSP_STAT_RXFIFO_NOTEMPTY) == RESET) {}
    return uint8_t(SSP_ReceiveData(SSP0));
}

void LCD_WriteIndex(uint8_t index) {
    cs_low();
    LPC17xx_SPI_SendRecvByte(SPI_START | SPI_WR | SPI_INDEX);
    LPC17xx_SPI_SendRecvByte(0);
    LPC17xx_SPI_SendRecvByte(index);
    cs_high();
}

void LCD_WriteData(uint16_t data) {
    cs_low();
    LPC17xx_SPI_SendRecvByte(SPI_START | SPI_WR | SPI_DATA);
    LPC17xx_SPI_SendRecvByte(uint8_t(data >> 8));
    LPC17xx_SPI_SendRecvByte(uint8_t(data));
    cs_high();
}

void LCD_Write_Data_Start(void) { LPC17xx_SPI_SendRecvByte(SPI_START | SPI_WR | SPI_DATA); }

void LCD_Write_Data_Only(uint16_t data) {
    LPC17xx_SPI_SendRecvByte(uint8_t(data >> 8));
    LPC17xx_SPI_SendRecvByte(uint8_t(data));
}

uint16_t LCD_ReadData(void) {
    cs_low();
    LPC17xx_SPI_SendRecvByte(SPI_START | SPI_RD | SPI_DATA);
    LPC17xx_SPI_SendRecvByte(0);   // dummy
    const uint16_t high = LPC17xx_SPI_SendRecvByte(0);
    const uint16_t low = LPC17xx_SPI_SendRecvByte(0);
    cs_high();
    return uint16_t(high << 8 | low);
}

void LCD_WriteReg(uint16_t LCD_Reg, uint16_t LCD_RegValue) {
    LCD_WriteIndex(uint8_t(LCD_Reg));
    LCD_WriteData(LCD_RegValue);
}

uint16_t LCD_ReadReg(uint16_t LCD_Reg) {
    LCD_WriteIndex(uint8_t(LCD_Reg));
    return LCD_ReadData();
}

void LCD_Initializtion(void) {
    LCD_Configuration();
    const uint16_t code = LCD_ReadReg(REG_DEVICE_CODE);
    if (code == DEVICE_CODE_9320 || code == DEVICE_CODE_9300) {
        write_regs(POWER_UP_1, count(POWER_UP_1));
        delay_ms(POWER_UP_WAIT_MS);
        write_regs(POWER_UP_2, count(POWER_UP_2));
        delay_ms(POWER_UP_WAIT_MS);
        write_regs(POWER_UP_3, count(POWER_UP_3));
        delay_ms(POWER_UP_WAIT_MS);
        write_regs(POWER_UP_4, count(POWER_UP_4));
    }
    delay_ms(FINAL_WAIT_MS);
}

void LCD_Clear(uint16_t Color) {
    LCD_SetCursor(0, 0);
    LCD_WriteIndex(REG_GRAM);
    cs_low();
    LCD_Write_Data_Start();
    for (uint32_t i = 0; i < PIXELS; i++) LCD_Write_Data_Only(Color);
    cs_high();
}

void LCD_SetCursor(uint16_t Xpos, uint16_t Ypos) {
    LCD_WriteReg(REG_AC_H, uint16_t(MAX_X - 1 - Ypos));
    LCD_WriteReg(REG_AC_V, Xpos);
}

void LCD_SetCursorxxx(uint16_t Xpos, uint16_t Ypos) {
    LCD_WriteReg(REG_AC_H, Xpos);
    LCD_WriteReg(REG_AC_V, Ypos);
}

void LCD_SetPoint(uint16_t Xpos, uint16_t Ypos, uint16_t point) {
    if (Xpos >= MAX_Y || Ypos >= MAX_X) return;
    LCD_SetCursor(Xpos, Ypos);
    LCD_WriteReg(REG_GRAM, point);
}

uint16_t LCD_GetPoint(uint16_t Xpos, uint16_t Ypos) {
    LCD_SetCursor(Xpos, Ypos);
    LCD_WriteIndex(REG_GRAM);
    LCD_ReadData();   // the controller answers one read late
    return LCD_BGR2RGB(LCD_ReadData());
}

uint16_t LCD_BGR2RGB(uint16_t color) {
    const uint16_t b = color & 0x1Fu, g = (color >> 5) & 0x3Fu, r = (color >> 11) & 0x1Fu;
    return uint16_t(b << 11 | g << 5 | r);
}
