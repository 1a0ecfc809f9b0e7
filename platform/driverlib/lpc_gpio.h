// Fast GPIO: direction, set and clear of port pins through the FIO registers.
#pragma once
#include <stdint.h>

// dir: 1 makes the pins outputs, 0 inputs; other pins keep their direction.
void GPIO_SetDir(uint8_t portNum, uint32_t bitValue, uint8_t dir);
// Drive the pins high (FIOxSET) / low (FIOxCLR); other pins are untouched.
void GPIO_SetValue(uint8_t portNum, uint32_t bitValue);
void GPIO_ClearValue(uint8_t portNum, uint32_t bitValue);
