// SPDX-License-Identifier: GPL-3.0-or-later
// One connected tick of the main window (TForm1::Timer1Timer) against the
// in-process recording fake, and the fake alone answering the same eight
// calls: the difference is our own time per tick.
#include "FakeEasyMoto.h"
#include "Unit1.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <array>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

using namespace std::literals;

namespace {

// What a connected tick asks of the library, in order.
const std::vector<std::string> TickCalls = {
    "P2K_GetStatus",         "P2K_GetStatus",      "Seem_Read(279,1,1,17)",  "P2K_GetStatus",
    "Seem_Read(722,1,0,25)", "Seem_Read(4,1,0,9)", "File_GetFreeSpace(/a/)", "File_GetFreeSpace(/c/)",
};

// The IMEI record: length byte 8, then the identity block of a 14-digit body
// (digit 1 in the high half of byte 0, later digits low half first).
std::vector<std::uint8_t> ImeiRecord(std::string_view digits)
{
    std::vector<std::uint8_t> record(9, 0);
    record[0] = 8;
    const auto digit = [&digits](std::size_t i) {
        return static_cast<std::uint8_t>(i < digits.size() ? digits[i] - '0' : 0);
    };
    record[1] = static_cast<std::uint8_t>(digit(0) << 4U | 0xAU);
    for (std::size_t k = 1; k <= 7; ++k)
        record[k + 1] = static_cast<std::uint8_t>(digit(2 * k - 1) | digit(2 * k) << 4U);
    return record;
}

std::vector<std::uint8_t> Bytes(std::string_view text, std::size_t size)
{
    std::vector<std::uint8_t> bytes(size, 0);
    for (std::size_t i = 0; i < size && i < text.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(text[i]);
    return bytes;
}

FakeEasyMoto::Script ConnectedPhone()
{
    FakeEasyMoto::Script script;
    script.status = 1;
    // Flex characters sit at even offsets; the version starts at byte 4.
    script.records[279] = Bytes("B\0E\0N\0C\0H\0F\0L\0E\0X"sv, 17);
    script.records[722] = Bytes("\0\0\0\0KB01.00.00"sv, 25);
    script.records[4] = ImeiRecord("35000000123456");
    script.freeSpace["/a/"] = 1234567;
    script.freeSpace["/c/"] = 7654321;
    return script;
}

// The fake keeps every call; both loops trim it alike so that memory stays flat.
void TrimLog()
{
    if (FakeEasyMoto::Log().size() > 8192)
        FakeEasyMoto::ClearLog();
}

void FakeCalls()
{
    std::array<std::uint8_t, 25> buffer{};
    benchmark::DoNotOptimize(P2K_GetStatus());
    benchmark::DoNotOptimize(P2K_GetStatus());
    benchmark::DoNotOptimize(Seem_Read(279, 1, 1, 17, buffer.data()));
    benchmark::DoNotOptimize(P2K_GetStatus());
    benchmark::DoNotOptimize(Seem_Read(722, 1, 0, 25, buffer.data()));
    benchmark::DoNotOptimize(Seem_Read(4, 1, 0, 9, buffer.data()));
    benchmark::DoNotOptimize(File_GetFreeSpace("/a/"));
    benchmark::DoNotOptimize(File_GetFreeSpace("/c/"));
    benchmark::ClobberMemory();
}

// Both benchmarks must make exactly the calls of a connected tick, or the
// difference means nothing.
bool MakesTickCalls(benchmark::State &state, const std::vector<std::string> &log)
{
    if (log == TickCalls)
        return true;
    state.SkipWithError("the calls differ from a connected tick's");
    return false;
}

TForm1 *form = nullptr;

void BM_Tick(benchmark::State &state)
{
    FakeEasyMoto::Reset(ConnectedPhone());
    form->Timer1Timer();
    if (!MakesTickCalls(state, FakeEasyMoto::Log()))
        return;
    if (form->Label2->text() != QStringLiteral("Подключён")) {
        state.SkipWithError("the window does not show a connected phone");
        return;
    }
    for (auto _ : state) {
        form->Timer1Timer();
        TrimLog();
    }
}

void BM_FakeCallsAlone(benchmark::State &state)
{
    FakeEasyMoto::Reset(ConnectedPhone());
    FakeCalls();
    if (!MakesTickCalls(state, FakeEasyMoto::Log()))
        return;
    for (auto _ : state) {
        FakeCalls();
        TrimLog();
    }
}

BENCHMARK(BM_Tick)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FakeCallsAlone)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    // The window needs no screen here; the environment may still pick one.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    unsetenv("FAKE_EASYMOTO_LOG");
    int qtArgc = 1;
    char *qtArgv[] = {argv[0], nullptr};
    QApplication application(qtArgc, qtArgv);

    FakeEasyMoto::Reset(ConnectedPhone());
    TForm1 window;
    Form1 = form = &window;
    // Shown, as in the product, so that a changed label would schedule a repaint.
    window.show();
    QApplication::processEvents();

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
