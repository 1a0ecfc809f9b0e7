// A simulated board running an ARM image in the emulator, reset and ready.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "arm_cpu.h"
#include "board/lpc1768.h"
#include "board/mini_dk.h"

class EmuBoard {
public:
    // An empty path or a missing file leaves the board unloaded: the test skips.
    explicit EmuBoard(const std::string& path) {
        board.quiet_warnings = true;
        sim::mini_dk::build(board);
        if (path.empty() || !std::filesystem::exists(path)) return;
        std::string error;
        cpu = std::make_unique<sim::ArmCpu>(board);
        loaded = image.load(path, error) && cpu->load(image, error);
        EXPECT_TRUE(loaded) << error;
        if (loaded) cpu->reset();
    }

    uint32_t symbol(const std::string& name) const {
        const auto a = image.address_of(name);
        EXPECT_TRUE(a.has_value()) << name << " not in the image";
        return a.value_or(0);
    }
    uint32_t word(uint32_t addr) {
        uint32_t v = 0;
        std::memcpy(&v, bytes(addr), 4);
        return v;
    }
    void set_word(uint32_t addr, uint32_t v) { std::memcpy(bytes(addr), &v, 4); }
    // Runs until the code at the symbol is about to run (once).
    void run_to(const std::string& name) {
        bool hit = false;
        cpu->break_at(symbol(name), [this, hit]() mutable {
            if (hit) return;
            hit = true;
            cpu->stop();
        });
        cpu->run();
    }

    sim::Board board;
    sim::ElfImage image;
    std::unique_ptr<sim::ArmCpu> cpu;
    bool loaded = false;

private:
    uint8_t* bytes(uint32_t addr) {
        if (addr >= 0x10000000u) return sim::local_ram(board).bytes().data() + (addr - 0x10000000u);
        return sim::flash(board).bytes().data() + addr;
    }
};
