#include "periph/sysctl.h"

#include <cstdio>

#include "core/nvic.h"

namespace sim {

using namespace lpc17xx;

namespace {
constexpr Time kOscStartup = 500 * kUs;
constexpr Time kPllLock = 100 * kUs;
}  // namespace

void SysCtl::set_pconp(uint32_t v) {
    pconp_ = v;
    board_.bus().power_changed();
}

SysCtl::SysCtl(Board& board) : RegisterDevice(board, "SC", LPC_SC_BASE) {
    reg(sc::FLASHCFG, "FLASHCFG", &flashcfg_, 0x303A);
    reg(sc::PLL0CON, "PLL0CON", [this] { return pll0con_live_; }, [this](uint32_t v) { pll0con_ = v & 3u; },
        [this] { pll0con_ = pll0con_live_ = 0; pll0_locked_ = false; }, [this] { return pll0con_; });
    reg(sc::PLL0CFG, "PLL0CFG", [this] { return pll0cfg_live_; }, [this](uint32_t v) { pll0cfg_ = v & 0x00FF7FFFu; },
        [this] { pll0cfg_ = pll0cfg_live_ = 0; }, [this] { return pll0cfg_; });
    reg(sc::PLL0STAT, "PLL0STAT", [this] {
            return (pll0cfg_live_ & 0x7FFFu) | (pll0cfg_live_ & 0x00FF0000u) | ((pll0con_live_ & 1u) << 24) |
                   ((pll0con_live_ & 2u) << 24) | (pll0_locked_ ? 1u << 26 : 0u);
        }, {});
    reg(sc::PLL0FEED, "PLL0FEED", {}, [this](uint32_t v) { feed0(v & 0xFFu); });
    reg(sc::PLL1CON, "PLL1CON", [this] { return pll1con_live_; }, [this](uint32_t v) { pll1con_ = v & 3u; },
        [this] { pll1con_ = pll1con_live_ = 0; pll1_locked_ = false; }, [this] { return pll1con_; });
    reg(sc::PLL1CFG, "PLL1CFG", [this] { return pll1cfg_live_; }, [this](uint32_t v) { pll1cfg_ = v & 0x7Fu; },
        [this] { pll1cfg_ = pll1cfg_live_ = 0; }, [this] { return pll1cfg_; });
    reg(sc::PLL1STAT, "PLL1STAT", [this] {
            return (pll1cfg_live_ & 0x7Fu) | ((pll1con_live_ & 3u) << 8) | (pll1_locked_ ? 1u << 10 : 0u);
        }, {});
    reg(sc::PLL1FEED, "PLL1FEED", {}, [this](uint32_t v) { feed1(v & 0xFFu); });
    reg(sc::PCON, "PCON", &pcon_, 0);
    // The bus hears of every change: its page cache keeps only powered regions.
    reg(sc::PCONP, "PCONP", [this] { return pconp_; }, [this](uint32_t v) { set_pconp(v); },
        [this] { set_pconp(0x042887DEu); }, [this] { return pconp_; });
    reg(sc::CCLKCFG, "CCLKCFG", [this] { return cclkcfg_; }, [this](uint32_t v) { cclkcfg_ = v & 0xFFu; update_clock(); },
        [this] { cclkcfg_ = 0; }, [this] { return cclkcfg_; });
    reg(sc::USBCLKCFG, "USBCLKCFG", &usbclkcfg_, 0, 0xFu);
    reg(sc::CLKSRCSEL, "CLKSRCSEL", [this] { return clksrcsel_; }, [this](uint32_t v) { clksrcsel_ = v & 3u; update_clock(); },
        [this] { clksrcsel_ = 0; }, [this] { return clksrcsel_; });
    reg(sc::EXTINT, "EXTINT", [this] { return extint_; },
        [this](uint32_t v) {
            extint_ &= ~(v & 0xFu);
            for (int n = 0; n < 4; ++n)  // a level-sensitive input still active sets its flag again
                if (!(extmode_ & (1u << n)) && eint_level_[n] == bool(extpolar_ & (1u << n))) extint_ |= 1u << n;
            update_eint_lines();
        },
        [this] { extint_ = 0; });
    reg(sc::EXTMODE, "EXTMODE", &extmode_, 0, 0xFu);
    reg(sc::EXTPOLAR, "EXTPOLAR", &extpolar_, 0, 0xFu);
    reg(sc::RSID, "RSID", [this] { return rsid_; }, [this](uint32_t v) { rsid_ &= ~v; });
    reg(sc::SCS, "SCS", [this] { return scs_ | (osc_ready_ ? 0x40u : 0u); },
        [this](uint32_t v) {
            const bool was_on = scs_ & 0x20u;
            scs_ = v & 0x30u;
            if ((scs_ & 0x20u) && !was_on) {
                board_.scheduler().cancel(osc_event_);
                osc_event_ = board_.scheduler().at(board_.now() + kOscStartup, [this] { osc_ready_ = true; update_clock(); });
            } else if (!(scs_ & 0x20u)) {
                osc_ready_ = false;
                update_clock();
            }
        },
        [this] { scs_ = 0; osc_ready_ = false; }, [this] { return scs_; });
    reg(sc::PCLKSEL0, "PCLKSEL0", &pclksel_[0], 0);
    reg(sc::PCLKSEL1, "PCLKSEL1", &pclksel_[1], 0);
    reg(sc::CLKOUTCFG, "CLKOUTCFG", &clkoutcfg_, 0, 0x3FFu);
    reset();
}

// A PLL register change takes effect only after 0xAA then 0x55 are written to its feed register.
void SysCtl::feed0(uint32_t v) {
    if (v == 0xAA) { feed0_state_ = 1; return; }
    if (v != 0x55 || feed0_state_ != 1) { feed0_state_ = 0; return; }
    feed0_state_ = 0;
    const bool was_enabled = pll0con_live_ & 1u;
    const bool cfg_changed = pll0cfg_live_ != pll0cfg_;
    pll0cfg_live_ = pll0cfg_;
    pll0con_live_ = pll0con_;
    if (!(pll0con_live_ & 1u)) {
        pll0_locked_ = false;
        pll0con_live_ = 0;
    } else if (!was_enabled || cfg_changed) {
        pll0_locked_ = false;
        board_.scheduler().cancel(pll0_event_);
        pll0_event_ = board_.scheduler().at(board_.now() + kPllLock, [this] { pll0_locked_ = true; update_clock(); });
    }
    update_clock();
}

void SysCtl::feed1(uint32_t v) {
    if (v == 0xAA) { feed1_state_ = 1; return; }
    if (v != 0x55 || feed1_state_ != 1) { feed1_state_ = 0; return; }
    feed1_state_ = 0;
    const bool was_enabled = pll1con_live_ & 1u;
    pll1cfg_live_ = pll1cfg_;
    pll1con_live_ = pll1con_;
    if (!(pll1con_live_ & 1u)) {
        pll1_locked_ = false;
        pll1con_live_ = 0;
    } else if (!was_enabled) {
        pll1_locked_ = false;
        board_.scheduler().cancel(pll1_event_);
        pll1_event_ = board_.scheduler().at(board_.now() + kPllLock, [this] { pll1_locked_ = true; });
    }
}

uint64_t SysCtl::pll0_input_hz() const {
    switch (clksrcsel_) {
    case 1: return osc_ready_ ? kXtalHz : 0;
    case 2: return kRtcOscHz;
    default: return kIrcHz;
    }
}

uint64_t SysCtl::cclk_hz() const {
    uint64_t f = pll0_input_hz();
    if ((pll0con_live_ & 3u) == 3u && pll0_locked_) {
        const uint64_t m = (pll0cfg_live_ & 0x7FFFu) + 1;
        const uint64_t n = ((pll0cfg_live_ >> 16) & 0xFFu) + 1;
        f = 2 * m * f / n;
    }
    return f / (cclkcfg_ + 1);
}

uint64_t SysCtl::pclk_hz(LpcClockField field) const {
    static constexpr uint32_t kDiv[4] = {4, 1, 2, 8};   // by PCLKDIV_4, _1, _2, _8
    return cclk_hz() / kDiv[(pclksel_[field.reg & 1u] >> field.shift) & 3u];
}

void SysCtl::update_clock() {
    note_change();
    if (cclk_hz() == 0) board_.fault("processor clock stopped: PLL0 input is the main oscillator, which is not running");
    if ((pll0con_live_ & 3u) == 3u && pll0_locked_) {
        const uint64_t m = (pll0cfg_live_ & 0x7FFFu) + 1, n = ((pll0cfg_live_ >> 16) & 0xFFu) + 1;
        const uint64_t fcco = 2 * m * pll0_input_hz() / n;
        if (fcco < 275000000 || fcco > 550000000) {
            char buf[96];
            std::snprintf(buf, sizeof buf, "SC: PLL0 oscillator at %llu Hz, outside 275..550 MHz",
                          (unsigned long long)fcco);
            board_.warn(buf);
        }
    }
    board_.clock_changed(cclk_hz());
}

void SysCtl::eint_input(int n, bool level) {
    const bool before = eint_level_[n];
    eint_level_[n] = level;
    const bool active_high = extpolar_ & (1u << n);
    if (extmode_ & (1u << n)) {
        const bool edge = active_high ? (!before && level) : (before && !level);
        if (edge) extint_ |= 1u << n;
    } else if (level == active_high) {
        extint_ |= 1u << n;
    }
    update_eint_lines();
}

void SysCtl::update_eint_lines() {
    for (int n = 0; n < 4; ++n) board_.nvic().set_line(EINT0_IRQn + n, extint_ & (1u << n));
}

}  // namespace sim
