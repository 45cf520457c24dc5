// SPDX-License-Identifier: GPL-3.0-or-later
// Dealing speed and the time from a cell click to the painted frame on the largest field.
#include <benchmark/benchmark.h>

#include <QApplication>

#include "game/game_rules.h"
#include "game/proof.h"
#include "game/uniform_random.h"
#include "minefield/form2.h"

namespace {

using namespace dravik;

void BM_DealProfessional(benchmark::State& bench) {
    GameState state;
    state.Level = 3;
    UniformRandom random(42);
    const auto source = random.Source();
    for (auto _ : bench) {
        DealField(state, source);
        benchmark::DoNotOptimize(state.Field);
    }
}
BENCHMARK(BM_DealProfessional)->Unit(benchmark::kMicrosecond);

struct ProfessionalWindow {
    GameState state;
    UniformRandom random{7};
    Form2 window;
    int covered = 0;  // index of a covered safe cell

    ProfessionalWindow() : window(state, "", Hooks(random, state)) {
        window.show();
        for (int index = 1; index <= 1800 && covered == 0; ++index) {
            const CellPosition cell = CellOfIndex(index, state.Cols);
            if (state.Field[cell.Row][cell.Col] != code::kMine) {
                covered = index;
            }
        }
        QApplication::processEvents();
    }

    static Form2Hooks Hooks(UniformRandom& random, GameState& state) {
        state.Level = 3;
        Form2Hooks hooks;
        hooks.random = random.Source();
        hooks.playSoundEffect = [](const std::string&) {};
        return hooks;
    }
};

// A right click (flag on, then off) and the repaint it schedules, delivered as on screen.
void BM_ClickToPaintedFrame(benchmark::State& bench) {
    ProfessionalWindow w;
    for (auto _ : bench) {
        w.window.Image1_MouseUp(w.covered, button::kRight, 0, 150, 150);
        QApplication::processEvents();
    }
}
BENCHMARK(BM_ClickToPaintedFrame)->Unit(benchmark::kMicrosecond);

// The same click followed by a repaint of the whole field (1800 tiles), the worst case.
void BM_ClickAndFullRepaint(benchmark::State& bench) {
    ProfessionalWindow w;
    for (auto _ : bench) {
        w.window.Image1_MouseUp(w.covered, button::kRight, 0, 150, 150);
        w.window.FieldView()->repaint();
    }
}
BENCHMARK(BM_ClickAndFullRepaint)->Unit(benchmark::kMicrosecond);

// New game to its first painted frame on the largest field: dealt by the program's generator
// (0) or from a deal fetched ahead (1), which must be no slower.
void BM_NewGameToFirstFrame(benchmark::State& bench) {
    GameState state;
    UniformRandom random{7};
    Form2Hooks hooks = ProfessionalWindow::Hooks(random, state);
    DealToken token;
    token.Level = 3;
    token.Seed.fill(9);
    if (bench.range(0) == 1) {
        hooks.takeDeal = [&token](int) { return std::optional<DealToken>(token); };
    }
    Form2 window(state, "", std::move(hooks));
    window.show();
    QApplication::processEvents();
    for (auto _ : bench) {
        window.NewGame();
        window.FieldView()->repaint();
    }
    window.Timer1.stop();
}
BENCHMARK(BM_NewGameToFirstFrame)
    ->ArgName("fromDeal")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
