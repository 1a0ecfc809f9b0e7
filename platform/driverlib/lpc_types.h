// Small shared types of the pin/GPIO/SSP library.
#pragma once
#include <stdint.h>

enum FunctionalState : uint8_t { DISABLE = 0, ENABLE = 1 };
enum FlagStatus : uint8_t { RESET = 0, SET = 1 };
