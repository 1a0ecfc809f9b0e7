// SystemInit against a recording bus: the clock registers in the order the chip needs
// them, each PLL change fed, and no step taken before its status bit says so.
#include <gtest/gtest.h>

#include <vector>

#include "LPC17xx.h"
#include "system_init.h"

namespace {

constexpr uint32_t A_SCS = 0x400FC1A0u, A_CCLKCFG = 0x400FC104u, A_PCLKSEL0 = 0x400FC1A8u,
                   A_PCLKSEL1 = 0x400FC1ACu, A_CLKSRCSEL = 0x400FC10Cu, A_PLL0CON = 0x400FC080u,
                   A_PLL0CFG = 0x400FC084u, A_PLL0STAT = 0x400FC088u, A_PLL0FEED = 0x400FC08Cu,
                   A_PLL1CON = 0x400FC0A0u, A_PLL1CFG = 0x400FC0A4u, A_PLL1STAT = 0x400FC0A8u,
                   A_PLL1FEED = 0x400FC0ACu, A_PCONP = 0x400FC0C4u, A_CLKOUTCFG = 0x400FC1C8u,
                   A_FLASHCFG = 0x400FC000u;
constexpr uint32_t FLASHCFG_RESET = 0x0000303Au;
constexpr int POLLS_BEFORE_READY = 3;

struct Access {
    bool write;
    uint32_t addr, value;
};

// A system-control block whose oscillator and PLLs come up a few polls after being asked.
struct FakeClocks {
    std::vector<Access> log;
    uint32_t scs = 0, flashcfg = FLASHCFG_RESET;
    uint32_t pll_con[2] = {}, pll_pending[2] = {}, pll_fed[2] = {}, feed_state[2] = {};
    int osc_polls = 0, pll_polls[2] = {};

    uint32_t pll_stat(int n) {
        // Status bits follow the fed PLLxCON value only after POLLS_BEFORE_READY reads.
        if (++pll_polls[n] <= POLLS_BEFORE_READY) return 0;
        const uint32_t enabled = n == 0 ? 1u << 24 : 1u << 8, connected = n == 0 ? 1u << 25 : 1u << 9,
                       lock = n == 0 ? 1u << 26 : 1u << 10;
        return (pll_fed[n] & 1u ? enabled | lock : 0u) | (pll_fed[n] & 2u ? connected : 0u);
    }
    void feed(int n, uint32_t v) {
        feed_state[n] = (feed_state[n] == 0 && v == 0xAA) ? 1 : 0;
        if (v == 0x55 && feed_state[n] == 0 && pll_pending[n] != pll_fed[n]) {
            pll_fed[n] = pll_pending[n];
            pll_polls[n] = 0;
        }
    }
    uint32_t read(uint32_t addr) {
        uint32_t v = 0;
        if (addr == A_SCS) v = scs | ((scs & 0x20u) && ++osc_polls > POLLS_BEFORE_READY ? 0x40u : 0u);
        else if (addr == A_PLL0STAT) v = pll_stat(0);
        else if (addr == A_PLL1STAT) v = pll_stat(1);
        else if (addr == A_FLASHCFG) v = flashcfg;
        log.push_back({false, addr, v});
        return v;
    }
    void write(uint32_t addr, uint32_t v) {
        log.push_back({true, addr, v});
        if (addr == A_SCS) scs = v;
        else if (addr == A_PLL0CON) pll_pending[0] = v;
        else if (addr == A_PLL1CON) pll_pending[1] = v;
        else if (addr == A_PLL0FEED) feed(0, v);
        else if (addr == A_PLL1FEED) feed(1, v);
        else if (addr == A_FLASHCFG) flashcfg = v;
    }
};

FakeClocks* g_fake = nullptr;

}  // namespace

uint32_t host_bus_read(uint32_t addr, unsigned) { return g_fake->read(addr); }
void host_bus_write(uint32_t addr, uint32_t value, unsigned) { g_fake->write(addr, value); }

namespace {

class SystemInitTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_fake = &fake;
        SystemInit();
    }
    void TearDown() override { g_fake = nullptr; }
    // The value a status register held at its last read before the given write.
    uint32_t last_read_before(std::size_t write_index, uint32_t addr) const {
        for (std::size_t i = write_index; i-- > 0;)
            if (!fake.log[i].write && fake.log[i].addr == addr) return fake.log[i].value;
        ADD_FAILURE() << "register 0x" << std::hex << addr << " never read";
        return 0;
    }
    std::size_t index_of_write(uint32_t addr, uint32_t value) const {
        for (std::size_t i = 0; i < fake.log.size(); ++i)
            if (fake.log[i].write && fake.log[i].addr == addr && fake.log[i].value == value) return i;
        ADD_FAILURE() << "no write of 0x" << std::hex << value << " to 0x" << addr;
        return 0;
    }
    FakeClocks fake;
};

// Out of order, the chip runs from an unlocked PLL or at 400 MHz through flash timed for less.
TEST_F(SystemInitTest, WritesTheClockRegistersInOrder) {
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {
        {A_SCS, 0x20},        {A_CCLKCFG, 3},        {A_PCLKSEL0, 0},    {A_PCLKSEL1, 0},
        {A_CLKSRCSEL, 1},     {A_PLL0CFG, 0x00050063}, {A_PLL0FEED, 0xAA}, {A_PLL0FEED, 0x55},
        {A_PLL0CON, 1},       {A_PLL0FEED, 0xAA},    {A_PLL0FEED, 0x55}, {A_PLL0CON, 3},
        {A_PLL0FEED, 0xAA},   {A_PLL0FEED, 0x55},    {A_PLL1CFG, 0x23},  {A_PLL1FEED, 0xAA},
        {A_PLL1FEED, 0x55},   {A_PLL1CON, 1},        {A_PLL1FEED, 0xAA}, {A_PLL1FEED, 0x55},
        {A_PLL1CON, 3},       {A_PLL1FEED, 0xAA},    {A_PLL1FEED, 0x55}, {A_PCONP, 0x042887DE},
        {A_CLKOUTCFG, 0},     {A_FLASHCFG, (FLASHCFG_RESET & ~0xF000u) | 0x4000u},
    };
    std::vector<std::pair<uint32_t, uint32_t>> writes;
    for (const Access& a : fake.log)
        if (a.write) writes.emplace_back(a.addr, a.value);
    EXPECT_EQ(writes, expected);
    EXPECT_EQ(SystemCoreClock, 100000000u);
}

// Each wait must poll until its bits are set: moving on early switches the processor to a
// clock that is not there yet.
TEST_F(SystemInitTest, WaitsForOscillatorAndPllStatus) {
    const struct {
        uint32_t next_addr, next_value, status, bits;
    } waits[] = {
        {A_CCLKCFG, 3, A_SCS, 1u << 6},
        {A_PLL0CON, 3, A_PLL0STAT, 1u << 26},
        {A_PLL1CFG, 0x23, A_PLL0STAT, 3u << 24},
        {A_PLL1CON, 3, A_PLL1STAT, 1u << 10},
        {A_PCONP, 0x042887DE, A_PLL1STAT, 3u << 8},
    };
    for (const auto& w : waits) {
        const uint32_t seen = last_read_before(index_of_write(w.next_addr, w.next_value), w.status);
        EXPECT_EQ(seen & w.bits, w.bits) << "write to 0x" << std::hex << w.next_addr << " before status 0x"
                                         << w.status << " showed 0x" << w.bits;
    }
}

}  // namespace
