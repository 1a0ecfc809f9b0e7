#include "lpc_gpio.h"
#include "LPC17xx.h"

void GPIO_SetDir(uint8_t portNum, uint32_t bitValue, uint8_t dir) {
    if (dir)
        FIODIR(portNum) |= bitValue;
    else
        FIODIR(portNum) &= ~bitValue;
}

void GPIO_SetValue(uint8_t portNum, uint32_t bitValue) { FIOSET(portNum) = bitValue; }

void GPIO_ClearValue(uint8_t portNum, uint32_t bitValue) { FIOCLR(portNum) = bitValue; }
