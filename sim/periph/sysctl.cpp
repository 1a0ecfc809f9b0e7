#include "periph/sysctl.h"

#include <cstdio>

#include "core/nvic.h"

namespace sim {

namespace {
constexpr Time kOscStartup = 500 * kUs;
constexpr Time kPllLock = 100 * kUs;
constexpr int kEint0Irq = 18;
}  // namespace

SysCtl::SysCtl(Board& board) : RegisterDevice(board, "SC", 0x400FC000u) {
    reg(0x000, "FLASHCFG", &flashcfg_, 0x303A);
    reg(0x080, "PLL0CON", [this] { return pll0con_live_; }, [this](uint32_t v) { pll0con_ = v & 3u; },
        [this] { pll0con_ = pll0con_live_ = 0; pll0_locked_ = false; });
    reg(0x084, "PLL0CFG", [this] { return pll0cfg_live_; }, [this](uint32_t v) { pll0cfg_ = v & 0x00FF7FFFu; },
        [this] { pll0cfg_ = pll0cfg_live_ = 0; });
    reg(0x088, "PLL0STAT", [this] {
            return (pll0cfg_live_ & 0x7FFFu) | (pll0cfg_live_ & 0x00FF0000u) | ((pll0con_live_ & 1u) << 24) |
                   ((pll0con_live_ & 2u) << 24) | (pll0_locked_ ? 1u << 26 : 0u);
        }, {});
    reg(0x08C, "PLL0FEED", {}, [this](uint32_t v) { feed0(v & 0xFFu); });
    reg(0x0A0, "PLL1CON", [this] { return pll1con_live_; }, [this](uint32_t v) { pll1con_ = v & 3u; },
        [this] { pll1con_ = pll1con_live_ = 0; pll1_locked_ = false; });
    reg(0x0A4, "PLL1CFG", [this] { return pll1cfg_live_; }, [this](uint32_t v) { pll1cfg_ = v & 0x7Fu; },
        [this] { pll1cfg_ = pll1cfg_live_ = 0; });
    reg(0x0A8, "PLL1STAT", [this] {
            return (pll1cfg_live_ & 0x7Fu) | ((pll1con_live_ & 3u) << 8) | (pll1_locked_ ? 1u << 10 : 0u);
        }, {});
    reg(0x0AC, "PLL1FEED", {}, [this](uint32_t v) { feed1(v & 0xFFu); });
    reg(0x0C0, "PCON", &pcon_, 0);
    reg(0x0C4, "PCONP", &pconp_, 0x042887DEu);
    reg(0x104, "CCLKCFG", [this] { return cclkcfg_; }, [this](uint32_t v) { cclkcfg_ = v & 0xFFu; update_clock(); },
        [this] { cclkcfg_ = 0; });
    reg(0x108, "USBCLKCFG", &usbclkcfg_, 0, 0xFu);
    reg(0x10C, "CLKSRCSEL", [this] { return clksrcsel_; }, [this](uint32_t v) { clksrcsel_ = v & 3u; update_clock(); },
        [this] { clksrcsel_ = 0; });
    reg(0x140, "EXTINT", [this] { return extint_; },
        [this](uint32_t v) {
            extint_ &= ~(v & 0xFu);
            for (int n = 0; n < 4; ++n)  // a level-sensitive input still active sets its flag again
                if (!(extmode_ & (1u << n)) && eint_level_[n] == bool(extpolar_ & (1u << n))) extint_ |= 1u << n;
            update_eint_lines();
        },
        [this] { extint_ = 0; });
    reg(0x148, "EXTMODE", &extmode_, 0, 0xFu);
    reg(0x14C, "EXTPOLAR", &extpolar_, 0, 0xFu);
    reg(0x180, "RSID", [this] { return rsid_; }, [this](uint32_t v) { rsid_ &= ~v; });
    reg(0x1A0, "SCS", [this] { return scs_ | (osc_ready_ ? 0x40u : 0u); },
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
        [this] { scs_ = 0; osc_ready_ = false; });
    reg(0x1A8, "PCLKSEL0", &pclksel_[0], 0);
    reg(0x1AC, "PCLKSEL1", &pclksel_[1], 0);
    reg(0x1C8, "CLKOUTCFG", &clkoutcfg_, 0, 0x3FFu);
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

uint64_t SysCtl::pclk_hz(int sel, unsigned field) const {
    static constexpr uint32_t kDiv[4] = {4, 1, 2, 8};
    return cclk_hz() / kDiv[(pclksel_[sel & 1] >> field) & 3u];
}

void SysCtl::update_clock() {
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
    for (int n = 0; n < 4; ++n) board_.nvic().set_line(kEint0Irq + n, extint_ & (1u << n));
}

}  // namespace sim
