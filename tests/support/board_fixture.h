// A fresh simulated board per test, with the firmware's own vector table and
// clock set-up, for tests that run firmware functions against the models.
//
// The firmware's globals live once per process; each test starts the driver
// it tests with that driver's own init function.
#pragma once
#include <gtest/gtest.h>

#include <memory>

#include "core/board.h"
#include "core/nvic.h"
#include "periph/chip.h"
#include "system_init.h"

extern "C" const sim::Handler g_pfnVectors[];

class BoardTest : public ::testing::Test {
protected:
    void SetUp() override {
        board_ = std::make_unique<sim::Board>();
        sim::Board::install(board_.get());
        board_->quiet_warnings = true;
        sim::build_chip(*board_);
        board_->set_vector_table(g_pfnVectors, 51);
        board_->on_fault = [](const std::string& what) { throw std::runtime_error(what); };
        SystemInit();
    }
    void TearDown() override {
        sim::Board::install(nullptr);
        board_.reset();
    }

    sim::Board& board() { return *board_; }

    // Let virtual time pass with interrupts taken as they fall due, as if the
    // main loop sat in __WFI until t.
    void idle_until(sim::Time t) {
        while (board_->now() < t) {
            const sim::Time next = board_->scheduler().next();
            board_->advance_to(next < t ? next : t);
            board_->take_interrupts();
        }
    }
    void idle_for(sim::Time dt) { idle_until(board_->now() + dt); }

    // The 1 ms system tick as the monitor starts it.
    void start_tick();

private:
    std::unique_ptr<sim::Board> board_;
};
