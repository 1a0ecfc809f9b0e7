// One definition of what a peripheral register is.
//  target: a volatile location at its address;
//  host:   a proxy whose reads and writes go to the simulated board's bus.
//
// The (void)REG rule: a register read only for its side effect (clearing a flag,
// draining a FIFO) must be a read of the value, `uint32_t dummy = U0LSR;`. On the
// target `(void)U0LSR;` reads the volatile location, but on the host it casts the
// proxy object to void: nothing calls the bus, the read never happens and the
// simulated board's state differs from the chip's.
#pragma once
#include <stdint.h>

#ifdef LPC_HOST
#include "host_cpu.h"

template <typename T>
struct HwReg {
    uint32_t addr;
    operator T() const { return static_cast<T>(host_bus_read(addr, sizeof(T))); }
    const HwReg& operator=(T v) const { host_bus_write(addr, v, sizeof(T)); return *this; }
    const HwReg& operator=(const HwReg& o) const { return *this = static_cast<T>(o); }
    const HwReg& operator|=(T v) const { return *this = static_cast<T>(static_cast<T>(*this) | v); }
    const HwReg& operator&=(T v) const { return *this = static_cast<T>(static_cast<T>(*this) & v); }
    const HwReg& operator^=(T v) const { return *this = static_cast<T>(static_cast<T>(*this) ^ v); }
};

#define LPC_REG32(a) (HwReg<uint32_t>{(uint32_t)(a)})
#define LPC_REG16(a) (HwReg<uint16_t>{(uint32_t)(a)})
#define LPC_REG8(a)  (HwReg<uint8_t>{(uint32_t)(a)})
#else
#define LPC_REG32(a) (*(volatile uint32_t*)(a))
#define LPC_REG16(a) (*(volatile uint16_t*)(a))
#define LPC_REG8(a)  (*(volatile uint8_t*)(a))
#endif

// Arbitrary memory as the memory commands see it: the same seam as a register.
#define MEM8(a)  LPC_REG8(a)
#define MEM16(a) LPC_REG16(a)
#define MEM32(a) LPC_REG32(a)
