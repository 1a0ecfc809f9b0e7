// A host in SPI mode that talks to the card model byte by byte, without SSP0,
// with virtual time moved by hand.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "board/mini_dk.h"
#include "core/board.h"
#include "devices/sdcard.h"

struct CardHost {
    explicit CardHost(sim::CardKind kind, uint64_t sectors = 131072, sim::CardConfig config = {}, bool writable = true) {
        board.quiet_warnings = true;
        sim::mini_dk::build(board);   // the socket's detect switch is a GPIO pin
        config.kind = kind;
        auto ram = std::make_unique<sim::RamBlocks>(sectors, writable);
        ram_blocks = ram.get();
        auto faulty = std::make_unique<sim::FaultyBlocks>(std::move(ram));
        faults = faulty.get();
        std::string error;
        card = sim::SdCard::make(board, std::move(faulty), config, error);
        EXPECT_TRUE(card) << error;
        if (card) sim::mini_dk::wire_card_detect(board, *card);
    }

    uint8_t xchg(uint8_t out = 0xFF) { return uint8_t(card->exchange_at(sim::SpiFrame{out, 8, false, false}, board.now())); }
    void wait(sim::Time dt) { board.advance_to(board.now() + dt); }

    // A command frame with its CRC7 (or a wrong one); the R1, or -1 when none came in 8 bytes.
    int cmd(uint8_t index, uint32_t arg, bool good_crc = true) {
        uint8_t f[6] = {uint8_t(0x40 | index), uint8_t(arg >> 24), uint8_t(arg >> 16), uint8_t(arg >> 8), uint8_t(arg), 0};
        f[5] = uint8_t(sim::SdCard::crc7(f, 5) << 1 | 1);
        if (!good_crc) f[5] ^= 0x10;
        for (uint8_t b : f) xchg(b);
        for (int i = 0; i < 8; ++i) {
            const uint8_t r = xchg();
            if (!(r & 0x80)) return r;
        }
        return -1;
    }
    int acmd(uint8_t index, uint32_t arg) {
        const int r = cmd(55, 0);
        return r > 1 || r < 0 ? r : cmd(index, arg);
    }
    std::vector<uint8_t> bytes(size_t n) {
        std::vector<uint8_t> v(n);
        for (auto& b : v) b = xchg();
        return v;
    }
    // A data block: the token (first byte other than 0xFF within `patience` bytes),
    // then n bytes and the CRC16, which must match. Returns the token.
    uint8_t block(std::vector<uint8_t>& data, size_t n, unsigned patience = 64) {
        uint8_t token = 0xFF;
        for (unsigned i = 0; i < patience && token == 0xFF; ++i) token = xchg();
        if (token != 0xFE) return token;
        data = bytes(n);
        const uint16_t crc = uint16_t(xchg() << 8);
        EXPECT_EQ(crc | xchg(), sim::SdCard::crc16(data.data(), n));
        return token;
    }
    // Writes one data block with its token; returns the data response.
    uint8_t send_block(uint8_t token, const std::vector<uint8_t>& data) {
        xchg(0xFF);
        xchg(token);
        for (uint8_t b : data) xchg(b);
        const uint16_t crc = sim::SdCard::crc16(data.data(), data.size());
        xchg(uint8_t(crc >> 8));
        xchg(uint8_t(crc));
        return xchg();
    }
    // Power-up clocks, CMD0 and the identification of the card's kind, until ready.
    void identify() {
        card->clocks(80);
        card->select(true);
        ASSERT_EQ(cmd(0, 0), 1);
        const bool v2 = card->kind() == sim::CardKind::sdsc || card->kind() == sim::CardKind::sdhc;
        if (v2) {
            ASSERT_EQ(cmd(8, 0x1AA), 1);
            bytes(4);
        }
        for (int i = 0; i < 1000; ++i) {
            const int r = card->kind() == sim::CardKind::mmc ? cmd(1, 0) : acmd(41, v2 ? 0x40000000u : 0);
            if (r == 0) return;
            ASSERT_EQ(r, 1);
            wait(100 * sim::kUs);
        }
        FAIL() << "the card never became ready";
    }

    sim::Board board;
    sim::RamBlocks* ram_blocks = nullptr;
    sim::FaultyBlocks* faults = nullptr;
    std::unique_ptr<sim::SdCard> card;
};
