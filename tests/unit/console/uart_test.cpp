// The UART0 driver against the UART model: rings, the direct first byte,
// overflow, wrap-around, and the line rate the divisors give.
#include <string>

#include "board_fixture.h"
#include "fat/uart176x.h"
#include "lpc17xx_map.h"
#include "periph/uart.h"

namespace {

class Uart0 : public BoardTest {
protected:
    void SetUp() override {
        BoardTest::SetUp();
        uart0_init();
        uart().on_transmit = [this](uint8_t c) { sent_.push_back(char(c)); };
    }
    sim::Uart& uart() { return sim::uart0(board()); }
    // Waits until the transmitter has sent everything (ring, FIFO and shift register).
    void drain() {
        for (int i = 0; i < 100000 && !uart().tx_idle(); ++i) idle_for(sim::kMs);
    }
    std::string sent_;
};

// If the first byte waited for an interrupt, an idle transmitter would never start.
TEST_F(Uart0, FirstByteAfterIdleGoesStraightToTheTransmitter) {
    idle_for(sim::kMs);  // the THRE interrupt of the initialisation has cleared act
    uart0_putc('A');
    EXPECT_FALSE(uart().tx_idle()) << "the byte must be in the hardware without any interrupt";
    idle_for(uart().char_time() + sim::kUs);
    EXPECT_EQ(sent_, "A");
    // once the transmitter has gone idle again, the next byte is written directly too
    idle_for(sim::kMs);
    uart0_putc('B');
    EXPECT_FALSE(uart().tx_idle());
    drain();
    EXPECT_EQ(sent_, "AB");
}

// A lost or reordered byte here garbles every long listing of the monitor.
TEST_F(Uart0, TwoHundredBytesLeaveInOrder) {
    std::string text;
    for (int i = 0; i < 200; ++i) text.push_back(char('!' + i % 90));
    for (char c : text) uart0_putc(uint8_t(c));  // waits at 128 queued bytes
    drain();
    EXPECT_EQ(sent_, text);
}

// The ring must keep the oldest 128 bytes and drop the rest, not overwrite them.
TEST_F(Uart0, ReceivingTwoHundredBytesKeepsTheFirst128) {
    std::string text;
    for (int i = 0; i < 200; ++i) text.push_back(char(i));  // includes the zero byte
    uart().type(text);
    idle_for(250 * uart().char_time());
    ASSERT_EQ(uart0_test(), 128);
    std::string got;
    for (int i = 0; i < 128; ++i) got.push_back(char(uart0_getc()));
    EXPECT_EQ(got, text.substr(0, 128));
    EXPECT_EQ(uart0_test(), 0);
}

// Indices that do not wrap at 127 corrupt the ring after the first 128 bytes.
TEST_F(Uart0, BothRingsWrapAround) {
    std::string out, in;
    for (int round = 0; round < 5; ++round) {
        std::string chunk;
        for (int i = 0; i < 100; ++i) chunk.push_back(char('a' + (round * 100 + i) % 26));
        uart().type(chunk);
        idle_for(110 * uart().char_time());
        for (size_t i = 0; i < chunk.size(); ++i) in.push_back(char(uart0_getc()));
        for (char c : chunk) uart0_putc(uint8_t(c));
        out += chunk;
    }
    drain();
    EXPECT_EQ(in, out);
    EXPECT_EQ(sent_, out);
}

// uart0_test must only look: a consumed byte would vanish from the next read.
TEST_F(Uart0, TestDoesNotConsume) {
    EXPECT_EQ(uart0_test(), 0);
    uart().type("x");
    idle_for(10 * uart().char_time());
    EXPECT_EQ(uart0_test(), 1);
    EXPECT_EQ(uart0_test(), 1);
    EXPECT_EQ(uart0_getc(), 'x');
}

// 25 MHz / (16 x 24 x 1.125) = 57870 bps; a wrong divisor is a garbled terminal.
TEST_F(Uart0, LineRateFromTheDivisors) {
    EXPECT_NEAR(double(uart().baud_hz_x1000()) / 1000.0, 57870.37, 0.01);
}

// UART1 is UART0's model at its own block with the modem registers: a write
// that reached the wrong UART, or a missing MCR, would show here.
class Uart1 : public BoardTest {};

TEST_F(Uart1, HasItsOwnRegistersAndModemControl) {
    using namespace lpc17xx::uart;
    auto w = [this](uint32_t reg, uint32_t v) { board().write(LPC_UART1_BASE + reg, v, 4); };
    auto r = [this](uint32_t reg) { return board().read(LPC_UART1_BASE + reg, 4); };
    w(LCR, 0x83);   // 8 bits, divisor latch open
    w(DLL, 13);
    w(LCR, 0x03);
    w(MCR, 0xFF);
    EXPECT_EQ(r(LCR), 0x03u);
    EXPECT_EQ(r(MCR), 0xD3u) << "only the implemented MCR bits are kept";
    EXPECT_EQ(r(MSR), 0u) << "no modem line is wired";
    EXPECT_EQ(board().read(LPC_UART0_BASE + LCR, 4), 0u) << "UART0 is untouched";
    w(LCR, 0x83);
    EXPECT_EQ(r(DLL), 13u);
}

}  // namespace
