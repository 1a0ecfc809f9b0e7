#include "monitor_rig.h"

#include <algorithm>
#include <cstring>

#include "LPC17xx.h"
#include "diskio.h"
#include "fat/rtc.h"
#include "fat/sound.h"
#include "fat/uart176x.h"
#include "fat/xprintf.h"
#include "monitor.h"
#include "monitor_start.h"
#include "board/host_firmware.h"
#include "board/mini_dk.h"
#include "system_init.h"

// ---- OverlayBlocks ----------------------------------------------------------

sim::BlockIo OverlayBlocks::read(uint64_t lba, uint8_t* out) {
    if (lba >= blocks()) return {sim::BlockIo::failed, 0};
    auto it = top_.find(lba);
    std::memcpy(out, it != top_.end() ? it->second.data() : base_->data() + lba * sim::kBlockBytes,
                sim::kBlockBytes);
    return {};
}

sim::BlockIo OverlayBlocks::write(uint64_t lba, const uint8_t* in) {
    if (lba >= blocks()) return {sim::BlockIo::failed, 0};
    top_[lba].assign(in, in + sim::kBlockBytes);
    return {};
}

std::vector<uint8_t> OverlayBlocks::image() const {
    std::vector<uint8_t> img(*base_);
    for (const auto& [lba, data] : top_) std::memcpy(img.data() + lba * sim::kBlockBytes, data.data(), data.size());
    return img;
}

// ---- MonitorRig -------------------------------------------------------------

namespace {

std::string input;
size_t input_pos;
std::string output;

uint8_t rig_getc() { return input_pos < input.size() ? uint8_t(input[input_pos++]) : 0; }
void rig_putc(uint8_t c) { output.push_back(char(c)); }

}  // namespace

MonitorRig::MonitorRig(std::shared_ptr<const std::vector<uint8_t>> image, sim::CardKind kind) {
    board_ = std::make_unique<sim::Board>();
    sim::Board::install(board_.get());
    board_->quiet_warnings = true;
    sim::mini_dk::build(*board_);
    sim::load_host_firmware(*board_);
    board_->on_fault = [](const std::string& what) { throw RigStop(RigStop::fault, what); };
    board_->on_time_limit = [] { throw RigStop(RigStop::time_limit, "line took too long"); };
    SystemInit();

    // The monitor's objects as after a reset, and its start sequence without the display.
    std::memset(Buff, 0, sizeof Buff);
    std::memset(Line, 0, sizeof Line);
    std::memset(&Fatfs, 0, sizeof Fatfs);
    std::memset(&File, 0, sizeof File);
    std::memset(&Dir, 0, sizeof Dir);
    std::memset(&Finfo, 0, sizeof Finfo);
    f_mount(0, nullptr);  // no work area registered, as after reset
    monitor_start();
    xdev_out(rig_putc);
    xdev_in(rig_getc);
    // The driver's state outlives boards: an empty socket sets it back to "no card".
    disk_initialize(0);

    auto overlay = std::make_unique<OverlayBlocks>(std::move(image));
    overlay_ = overlay.get();
    auto faulty = std::make_unique<sim::FaultyBlocks>(std::move(overlay));
    faults_ = faulty.get();
    sim::CardConfig cfg;
    cfg.kind = kind;
    std::string err;
    auto made = sim::SdCard::make(*board_, std::move(faulty), cfg, err);
    if (!made) throw std::runtime_error("card: " + err);
    card_ = &sim::mini_dk::attach_card(*board_, std::move(made));
    board_->idle_until(board_->now() + 2 * sim::kMs);
}

MonitorRig::~MonitorRig() {
    sound_stop();
    board_->set_time_limit(0);
    sim::Board::install(nullptr);
}

std::string MonitorRig::type(const std::string& text) {
    input = text;
    for (char& c : input)
        if (c == '\n') c = '\r';
    input_pos = 0;
    output.clear();
    while (input_pos < input.size()) {
        xputc('>');
        if (!xgets(Line, sizeof Line)) continue;
        if (filter) {
            std::string l(Line);
            filter(l);
            l.resize(std::min(l.size(), size_t(LINE_SIZE - 1)));
            std::memcpy(Line, l.c_str(), l.size() + 1);
        }
        const sim::Time start = board_->now();
        board_->set_time_limit(line_limit ? start + line_limit : 0);
        mon_dispatch();
        board_->set_time_limit(0);
        longest_line = std::max(longest_line, board_->now() - start);
    }
    std::string text_out;
    for (size_t i = 0; i < output.size(); ++i)
        if (!(output[i] == '\r' && i + 1 < output.size() && output[i + 1] == '\n')) text_out.push_back(output[i]);
    return text_out;
}

std::vector<uint8_t> make_card_image(uint64_t sectors, uint8_t rule, uint16_t au, const std::string& fill,
                                     const std::function<void()>& more) {
    auto blank = std::make_shared<const std::vector<uint8_t>>(sectors * sim::kBlockBytes, 0);
    MonitorRig rig(blank);
    const std::string out = rig.type("fi 0\nfm 0 " + std::to_string(rule) + " " + std::to_string(au) + "\nY\n");
    if (out.find("(Y/n)=Y\nrc=0 FR_OK\n") == std::string::npos)
        throw std::runtime_error("formatting failed: " + out);
    rig.type(fill);
    if (more) more();
    return rig.storage().image();
}
