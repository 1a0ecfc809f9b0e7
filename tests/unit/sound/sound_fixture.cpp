#include "sound_fixture.h"

#include "LPC17xx.h"
#include "fat/uart176x.h"
#include "fat/xprintf.h"
#include "file_disk.h"
#include "board/lpc1768.h"
#include "board/mini_dk.h"
#include "periph/uart.h"
#include "startup.h"

// The vector table of this test: only the sound timer and the console are used.
extern "C" const IsrVector g_pfnVectors[VECTOR_SLOTS] = {
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    TIMER3_IRQHandler,  // 20: interrupt 4
    UART0_IRQHandler,   // 21: interrupt 5
};

void SoundTest::SetUp() {
    BoardTest::SetUp();
    capture_ = sim::mini_dk::make_sound_capture(board());
    wpos_ = 0;
}

void SoundTest::TearDown() {
    sound_stop();  // no playback outlives its board
    BoardTest::TearDown();
    capture_.reset();
}

void SoundTest::start(WAVFIFO& f, uint32_t fs) {
    ASSERT_EQ(sound_start(&f, fs), 1);
    started_ = board().now();
    wpos_ = 0;
}

// The first match comes MR0 ticks after the start, then one every MR0 + 1;
// the handler and the PWM latch need well under 5 us after it.
void SoundTest::until_frame(unsigned k) {
    idle_until(started_ + sim::Time(k) * frame_time() - 40 * sim::kNs + 5 * sim::kUs);
}

std::vector<uint32_t> SoundTest::duties() {
    return {pwm().active(1), pwm().active(2), pwm().active(3), pwm().active(4)};
}

void SoundTest::produce(WAVFIFO& f, const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes) {
        f.buff[wpos_] = b;
        wpos_ = (wpos_ + 1) & (f.sz_buff - 1);
    }
    __disable_irq();
    f.ct += static_cast<uint32_t>(bytes.size());
    __enable_irq();
}

void PlayerTest::SetUp() {
    SoundTest::SetUp();
    img_.assign(8u << 20, 0);
    file_disk::clear_faults();
    file_disk::open_memory(img_.data(), img_.size());
    ASSERT_EQ(f_mount(0, &fs_), FR_OK);
    ASSERT_EQ(f_mkfs(0, 1, 0), FR_OK);
    uart0_init();
    xdev_out(uart0_putc);
    xdev_in(uart0_getc);
    sim::uart0(board()).on_transmit = [this](uint8_t c) { console_.push_back(char(c)); };
}

void PlayerTest::TearDown() {
    f_mount(0, nullptr);
    file_disk::close();
    SoundTest::TearDown();
}

int PlayerTest::play(const std::string& file, std::string* console) {
    FIL f;
    UINT bw = 0;
    EXPECT_EQ(f_open(&f, "T.WAV", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    EXPECT_EQ(f_write(&f, file.data(), UINT(file.size()), &bw), FR_OK);
    EXPECT_EQ(f_close(&f), FR_OK);
    EXPECT_EQ(f_open(&f, "T.WAV", FA_READ), FR_OK);
    static uint8_t ring[16384];
    const size_t from = console_.size();
    const int rc = load_wav(&f, "WAV Player", ring, sizeof ring);
    f_close(&f);
    for (int i = 0; i < 1000 && !sim::uart0(board()).tx_idle(); ++i) idle_for(sim::kMs);
    std::string text;
    for (size_t i = from; i < console_.size(); ++i)
        if (!(console_[i] == '\r' && i + 1 < console_.size() && console_[i + 1] == '\n')) text.push_back(console_[i]);
    *console = text;
    return rc;
}

namespace wav {

std::string le(uint32_t v, unsigned bytes) {
    std::string s;
    for (unsigned i = 0; i < bytes; ++i) s.push_back(char(v >> (8 * i)));
    return s;
}

std::string chunk(const std::string& id, const std::string& body) {
    std::string c = id + le(uint32_t(body.size()), 4) + body;
    if (body.size() & 1) c.push_back('\0');
    return c;
}

std::string riff(const std::string& chunks) { return "RIFF" + le(uint32_t(chunks.size() + 4), 4) + "WAVE" + chunks; }

std::string fmt(unsigned channels, uint32_t rate, unsigned bits, unsigned tag, size_t size) {
    const unsigned frame = channels * ((bits + 7) / 8);
    std::string body = le(tag, 2) + le(channels, 2) + le(rate, 4) + le(rate * frame, 4) + le(frame, 2) + le(bits, 2);
    body.resize(size, '\0');
    return chunk("fmt ", body);
}

std::string info(const std::string& subchunks) { return chunk("LIST", "INFO" + subchunks); }

}  // namespace wav
