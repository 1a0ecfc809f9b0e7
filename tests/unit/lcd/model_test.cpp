// The display controller model on its own, driven byte by byte through the
// SPI part interface.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "core/board.h"
#include "devices/lcd.h"

namespace {

using sim::Lcd;

class LcdModel : public ::testing::Test {
protected:
    void SetUp() override { board.quiet_warnings = true; }

    // One transaction: chip select low, the bytes (as SSP0 hands them over), chip select high;
    // returns what came back.
    std::vector<uint8_t> transfer(std::vector<uint8_t> bytes, bool cpol = true, bool cpha = true) {
        lcd.select(true);
        for (auto& b : bytes) b = uint8_t(lcd.exchange_at(sim::SpiFrame{b, 8, cpol, cpha}, 0));
        lcd.select(false);
        return bytes;
    }
    void write_reg(uint16_t index, uint16_t value) {
        transfer({0x70, uint8_t(index >> 8), uint8_t(index)});
        transfer({0x72, uint8_t(value >> 8), uint8_t(value)});
    }
    uint16_t read_data() {
        const auto r = transfer({0x73, 0, 0, 0});
        return uint16_t(r[2] << 8 | r[3]);
    }
    void set_ac(unsigned h, unsigned v) {
        write_reg(0x20, uint16_t(h));
        write_reg(0x21, uint16_t(v));
    }
    // A burst of GRAM writes in one transaction.
    void burst(const std::vector<uint16_t>& pixels) {
        transfer({0x70, 0x00, 0x22});
        std::vector<uint8_t> bytes{0x72};
        for (uint16_t p : pixels) {
            bytes.push_back(uint8_t(p >> 8));
            bytes.push_back(uint8_t(p));
        }
        transfer(bytes);
    }

    sim::Board board;
    Lcd lcd{board};
};

// A wrong device code makes the firmware skip the whole power-up sequence.
TEST_F(LcdModel, AnswersDeviceCodeAndRegisterValues) {
    transfer({0x70, 0x00, 0x00});
    EXPECT_EQ(read_data(), 0x9320);
    write_reg(0x0051, 0x00A0);
    transfer({0x70, 0x00, 0x51});
    EXPECT_EQ(read_data(), 0x00A0);
    Lcd other(board, 0x1234);
    EXPECT_EQ(other.reg(0x00), 0x1234);
}

// The address counter walks the window as the entry mode says; a wrong walk
// scrambles every burst (LCD_Clear) and every glyph.
TEST_F(LcdModel, AddressCounterFollowsEntryModeInsideWindow) {
    struct Case {
        uint16_t entry;
        unsigned h, v;                 // start
        std::vector<std::pair<unsigned, unsigned>> after;   // (h, v) after each write
    } cases[] = {
        // vertical first, both increment: v wraps 21 -> 20 and h moves on; h wraps 12 -> 10
        {0x1038, 11, 20, {{11, 21}, {12, 20}, {12, 21}, {10, 20}}},
        // horizontal first, both increment
        {0x0030, 11, 20, {{12, 20}, {10, 21}, {11, 21}, {12, 21}, {10, 20}}},
        // horizontal first, horizontal decrement, vertical increment
        {0x0020, 11, 21, {{10, 21}, {12, 20}}},
        // vertical first, both decrement
        {0x0008, 10, 20, {{12, 21}, {12, 20}}},
    };
    for (const Case& c : cases) {
        write_reg(0x50, 10); write_reg(0x51, 12); write_reg(0x52, 20); write_reg(0x53, 21);
        write_reg(0x03, c.entry);
        set_ac(c.h, c.v);
        for (auto [h, v] : c.after) {
            burst({0x1111});
            EXPECT_EQ(lcd.ac_h(), h) << "entry " << std::hex << c.entry;
            EXPECT_EQ(lcd.ac_v(), v) << "entry " << std::hex << c.entry;
        }
    }
}

// LCD_Clear's burst from the corner (239, 0) must reach every GRAM cell exactly once.
TEST_F(LcdModel, FullBurstFromCornerCoversPanelOnce) {
    write_reg(0x03, 0x0038);   // RGB order, so the stored values are the ones sent
    set_ac(239, 0);
    std::vector<uint16_t> pixels(Lcd::kSources * Lcd::kGates);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint16_t(i);
    burst(pixels);
    // pixel k lands at column 239 for k < 320, then in columns 0 to 238
    for (unsigned h = 0; h < Lcd::kSources; ++h)
        for (unsigned v = 0; v < Lcd::kGates; ++v) {
            const unsigned k = (h == 239 ? 0 : (h + 1) * Lcd::kGates) + v;
            ASSERT_EQ(lcd.gram(h, v), uint16_t(k)) << "h " << h << " v " << v;
        }
    EXPECT_EQ(lcd.gram_writes, 76800u);
}

// BGR order swaps red and blue on the way in; reads give the stored value one
// read late (the first read after an address change is a dummy).
TEST_F(LcdModel, GramReadIsOneLateAndGivesStoredOrder) {
    write_reg(0x03, 0x1030);
    set_ac(5, 7);
    burst({0xF800, 0x07E0});
    EXPECT_EQ(lcd.gram(5, 7), 0x001F);
    EXPECT_EQ(lcd.gram(6, 7), 0x07E0);
    set_ac(5, 7);
    transfer({0x70, 0x00, 0x22});
    read_data();                       // dummy
    EXPECT_EQ(read_data(), 0x001F);
    EXPECT_EQ(read_data(), 0x07E0);
}

// Transactions the controller cannot take leave GRAM and registers alone.
TEST_F(LcdModel, IgnoresWrongStartBytesAndFallingEdgeModes) {
    write_reg(0x03, 0x0030);
    set_ac(0, 0);
    transfer({0x74, 0x00, 0x22});               // ID bit set: another controller
    transfer({0x72, 0x12, 0x34}, false, true);  // mode 1
    transfer({0x72, 0x12, 0x34}, true, false);  // mode 2
    transfer({0x71, 0x00, 0x00});               // status read
    EXPECT_EQ(lcd.gram_writes, 0u);
    transfer({0x70, 0x00, 0x22}, false, false);  // mode 0 samples on the rising edge too
    transfer({0x72, 0xAB, 0xCD}, false, false);
    EXPECT_EQ(lcd.gram(0, 0), 0xABCD);
    // outside a selection nothing is heard
    lcd.exchange(sim::SpiFrame{0x72, 8, true, true});
    EXPECT_EQ(lcd.gram_writes, 1u);
}

// The user's landscape view: x runs along the gate lines, y against the source
// lines when SS is set; a panel that is off shows black.
TEST_F(LcdModel, ViewIsLandscapeOfTheGlass) {
    write_reg(0x03, 0x1030);
    set_ac(239, 0);
    burst({0xF800});   // red at the view's top left
    set_ac(0, 319);
    burst({0x001F});   // blue at the view's bottom right
    EXPECT_EQ(lcd.pixel(0, 0), 0) << "display still off";
    write_reg(0x07, 0x0133);
    write_reg(0x01, 0x0100);
    EXPECT_EQ(lcd.pixel(0, 0), 0xF800);
    EXPECT_EQ(lcd.pixel(319, 239), 0x001F);
    write_reg(0x01, 0x0000);   // SS clear mirrors the source lines
    EXPECT_EQ(lcd.pixel(0, 239), 0xF800);
    write_reg(0x60, 0xA700);   // GS set mirrors the gate lines
    EXPECT_EQ(lcd.pixel(319, 239), 0xF800);
}

// --lcd writes a 320 x 240 picture of the view; an unwritable path is a message, not a file.
TEST_F(LcdModel, WritesViewAsPngAndReportsBadPath) {
    write_reg(0x07, 0x0133);
    write_reg(0x01, 0x0100);
    write_reg(0x03, 0x1030);
    set_ac(239, 0);
    burst({0x07E0});
    char dir[] = "/tmp/lcd-png-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/panel.png";
    std::string err;
    ASSERT_TRUE(lcd.write_png(path, err)) << err;

    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&img, path.c_str()));
    EXPECT_EQ(img.width, 320u);
    EXPECT_EQ(img.height, 240u);
    img.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(img));
    ASSERT_TRUE(png_image_finish_read(&img, nullptr, rgb.data(), 0, nullptr));
    EXPECT_EQ(rgb[0], 0);
    EXPECT_EQ(rgb[1], 255);
    EXPECT_EQ(rgb[2], 0);
    EXPECT_EQ(rgb[3 * 320 * 240 - 1], 0);

    EXPECT_FALSE(lcd.write_png(std::string(dir) + "/missing/panel.png", err));
    EXPECT_NE(err.find("missing/panel.png"), std::string::npos) << err;
    std::remove(path.c_str());
    rmdir(dir);
}

}  // namespace
