// Display driver: the 240 x 320 TFT behind an ILI9320-type controller on SSP0,
// chip select P0.16. Register and pixel transfers, detection and power-up,
// and the three pixel operations everything else draws with.
//
// Drawing coordinates: Xpos runs along the panel's 320-pixel side (the
// direction of writing), Ypos along its 240-pixel side (the direction of
// lines). LCD_SetCursor puts Xpos into the GRAM vertical address and
// (MAX_X - 1) - Ypos into the horizontal one; LCD_SetPoint accepts
// Xpos < MAX_Y and Ypos < MAX_X, so every accepted point lies in the window,
// and LCD_SetCursor(0, 0) is the window corner (239, 0) from which
// LCD_Clear's vertical-first burst covers the window once.
#pragma once
#include <stdint.h>

constexpr uint16_t MAX_X = 240;   // GRAM horizontal direction
constexpr uint16_t MAX_Y = 320;   // GRAM vertical direction

// SPI start byte: fixed upper bits, then register-select and read bits.
constexpr uint8_t SPI_START = 0x70;
constexpr uint8_t SPI_RD = 0x01;
constexpr uint8_t SPI_WR = 0x00;
constexpr uint8_t SPI_DATA = 0x02;
constexpr uint8_t SPI_INDEX = 0x00;

constexpr uint8_t CSB_PORT_NUM = 0;
constexpr uint8_t CSB_PIN_NUM = 16;

uint8_t LPC17xx_SPI_SendRecvByte(uint8_t byte_s);
void LCD_WriteIndex(uint8_t index);
void LCD_WriteData(uint16_t data);
// Start byte of a data burst; the caller holds the chip select.
void LCD_Write_Data_Start(void);
// One 16-bit word of a burst begun with LCD_Write_Data_Start.
void LCD_Write_Data_Only(uint16_t data);
uint16_t LCD_ReadData(void);
void LCD_WriteReg(uint16_t LCD_Reg, uint16_t LCD_RegValue);
uint16_t LCD_ReadReg(uint16_t LCD_Reg);

// Configures SSP0 and the pins, detects the controller (0x9320 or 0x9300)
// and runs its power-up sequence; then waits 100 ms whatever answered.
void LCD_Initializtion(void);
void LCD_Clear(uint16_t Color);
void LCD_SetCursor(uint16_t Xpos, uint16_t Ypos);
// The other mapping: Xpos to the horizontal, Ypos to the vertical address, unchanged. Not used.
void LCD_SetCursorxxx(uint16_t Xpos, uint16_t Ypos);
void LCD_SetPoint(uint16_t Xpos, uint16_t Ypos, uint16_t point);
uint16_t LCD_GetPoint(uint16_t Xpos, uint16_t Ypos);
// Swaps the red and blue fields of an RGB565 colour.
uint16_t LCD_BGR2RGB(uint16_t color);

#define LcdClear LCD_Clear
#define Gui_DrawPoint LCD_SetPoint
#define glcd_pix LCD_SetPoint
