// System control block: oscillators, PLL0/PLL1 with their feed sequence,
// clock dividers, peripheral power and clock selection, external interrupts.
#pragma once
#include <cstdint>

#include "core/board.h"
#include "lpc17xx_map.h"

namespace sim {

class SysCtl : public RegisterDevice {
public:
    static constexpr uint64_t kIrcHz = 4000000;
    static constexpr uint64_t kXtalHz = 12000000;
    static constexpr uint64_t kRtcOscHz = 32768;

    explicit SysCtl(Board& board);

    uint32_t pconp() const { return pconp_; }
    const uint32_t& pconp_register() const { return pconp_; }
    uint64_t cclk_hz() const;
    uint64_t pll0_input_hz() const;
    // Peripheral clock that a PCLKSEL field selects.
    uint64_t pclk_hz(LpcClockField field) const;

    // generation() changes whenever cclk_hz() or pclk_hz() may have: at every
    // register write and reset, and when the oscillator or a PLL comes up.

    // External interrupt input n (EINT0..3) as the pin sees it; true = high.
    void eint_input(int n, bool level);

private:
    void feed0(uint32_t v);
    void feed1(uint32_t v);
    void update_clock();
    void update_eint_lines();
    void set_pconp(uint32_t v);

    uint32_t flashcfg_ = 0, pll0con_ = 0, pll0cfg_ = 0, pll0con_live_ = 0, pll0cfg_live_ = 0;
    uint32_t pll1con_ = 0, pll1cfg_ = 0, pll1con_live_ = 0, pll1cfg_live_ = 0;
    bool pll0_locked_ = false, pll1_locked_ = false;
    uint32_t feed0_state_ = 0, feed1_state_ = 0;
    uint32_t pcon_ = 0, pconp_ = 0, cclkcfg_ = 0, usbclkcfg_ = 0, clksrcsel_ = 0;
    uint32_t extint_ = 0, extmode_ = 0, extpolar_ = 0, rsid_ = 1, scs_ = 0;
    uint32_t pclksel_[2] = {0, 0}, clkoutcfg_ = 0;
    bool osc_ready_ = false;
    bool eint_level_[4] = {true, true, true, true};
    Scheduler::Id osc_event_ = 0, pll0_event_ = 0, pll1_event_ = 0;
};

}  // namespace sim
