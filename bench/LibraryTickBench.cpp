// SPDX-License-Identifier: GPL-3.0-or-later
// One connected tick of the main window (TForm1::Timer1Timer) through the
// real libEasyMoto.so on a directory phone with 9,000 files: the phone is
// made untimed (easymoto-phone init, then files of 100 bytes in a/many/).
// 9,000 and not more: a drive holds at most 10,000 entries, and one beyond
// that answers its free space with an I/O error, a tick of another kind.
#include "BenchPhones.h"
#include "DirectoryPhoneWriter.h"
#include "DirectoryStore.h"
#include "Unit1.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace {

TForm1 *form = nullptr;

bool Connected()
{
    return form->Label2->text() == QStringLiteral("Подключён");
}

void BM_LibraryTick(benchmark::State &state)
{
    // The window shows the phone from its first tick; the wait is for a fault.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (form->Timer1Timer(), !Connected() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!Connected()) {
        state.SkipWithError("the window does not show a connected phone");
        return;
    }
    for (auto _ : state)
        form->Timer1Timer();
    if (!Connected())
        state.SkipWithError("the phone went away while timed");
}

BENCHMARK(BM_LibraryTick)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    const fs::path work = bench::MakeWorkFolder("kestrion-tick");
    if (work.empty()) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path phone = work / "phone";
    // BENCH_QUICK: a thousandth of the files, to show that it runs.
    const char *quick = std::getenv("BENCH_QUICK");
    const std::int64_t files = quick && *quick && std::string(quick) != "0" ? 9 : 9000;
    if (!bench::WriteFullPhone(phone, easymoto::demoContents(), files)) {
        std::fprintf(stderr, "bench_tick_library: could not make the phone in %s\n", phone.c_str());
        return 1;
    }
    // Read by the library at its first call, when the window is made.
    setenv("EASYMOTO_PHONE", phone.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int result = 1;
    {
        int qtArgc = 1;
        char *qtArgv[] = {argv[0], nullptr};
        QApplication application(qtArgc, qtArgv);
        TForm1 window;
        Form1 = form = &window;
        window.show();
        QApplication::processEvents();

        benchmark::Initialize(&argc, argv);
        if (!benchmark::ReportUnrecognizedArguments(argc, argv)) {
            benchmark::RunSpecifiedBenchmarks();
            result = 0;
        }
        benchmark::Shutdown();
    }
    std::error_code ignored;
    fs::remove_all(work, ignored);
    return result;
}
