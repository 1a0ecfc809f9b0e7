// A fresh simulated board per test, with the firmware's own vector table and
// clock set-up, for tests that run firmware functions against the models.
//
// The firmware's globals live once per process; each test starts the driver
// it tests with that driver's own init function.
#pragma once
#include <gtest/gtest.h>

#include <memory>

#include "board/host_firmware.h"
#include "board/lpc1768.h"
#include "board/mini_dk.h"
#include "core/board.h"
#include "core/nvic.h"
#include "system_init.h"

class BoardTest : public ::testing::Test {
protected:
    void SetUp() override {
        board_ = std::make_unique<sim::Board>();
        sim::Board::install(board_.get());
        board_->quiet_warnings = true;
        sim::mini_dk::build(*board_);
        sim::load_host_firmware(*board_);
        board_->on_fault = [](const std::string& what) { throw std::runtime_error(what); };
        SystemInit();
    }
    void TearDown() override {
        sim::Board::install(nullptr);
        board_.reset();
    }

    sim::Board& board() { return *board_; }

    void idle_until(sim::Time t) { board_->idle_until(t); }
    void idle_for(sim::Time dt) { idle_until(board_->now() + dt); }

    // The 1 ms system tick as the monitor starts it.
    void start_tick();

private:
    std::unique_ptr<sim::Board> board_;
};
