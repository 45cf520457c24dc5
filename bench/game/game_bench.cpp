// Dealing speed and the time from a cell click to the painted frame on the largest field.
#include <benchmark/benchmark.h>

#include <QApplication>

#include "game/game_rules.h"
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
