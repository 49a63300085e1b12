// SPDX-License-Identifier: GPL-3.0-or-later
// The smart cleaning's 37 deletions (PhoneLink::PhoneDeleteFile over
// SmartCleanList) through the real library on a directory phone. The phone is
// restored from a pristine copy, untimed, before every iteration.
#include "EasyMoto.h"
#include "PhoneLink.h"
#include "Unit2.h"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

extern char **environ;

namespace fs = std::filesystem;

namespace {

fs::path pristine;
fs::path phone;

// Runs the phone tool that sits beside this program: easymoto-phone init DIR.
bool InitPhone(const fs::path &dir)
{
    const std::string tool = (fs::read_symlink("/proc/self/exe").parent_path() / "easymoto-phone").string();
    const std::string target = dir.string();
    char *argv[] = {const_cast<char *>(tool.c_str()), const_cast<char *>("init"), const_cast<char *>(target.c_str()),
                    nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, tool.c_str(), nullptr, nullptr, argv, environ) != 0)
        return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Puts back what the last pass deleted; the phone's directory itself stays,
// so nothing the library may hold on to goes stale.
void RestorePhone()
{
    fs::copy(pristine, phone, fs::copy_options::recursive | fs::copy_options::skip_existing);
}

void BM_SmartClean(benchmark::State &state)
{
    // A new phone answers once the library's thread has counted its drives;
    // until then every deletion is refused as if no phone were there.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (P2K_GetStatus() != 1 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The files must really be there and really go: a pass of "not found"
    // answers would be cheap and prove nothing.
    RestorePhone();
    int deleted = 0;
    for (const char *path : SmartCleanList)
        deleted += File_Delete(path) == EASYMOTO_OK;
    if (deleted != static_cast<int>(SmartCleanList.size())) {
        state.SkipWithError(("only " + std::to_string(deleted) + " of the files were deleted").c_str());
        return;
    }

    for (auto _ : state) {
        state.PauseTiming();
        RestorePhone();
        state.ResumeTiming();
        bool done = true;
        for (const char *path : SmartCleanList)
            done &= PhoneLink::PhoneDeleteFile(path);
        benchmark::DoNotOptimize(done);
    }
    state.counters["files"] = static_cast<double>(SmartCleanList.size());
}

BENCHMARK(BM_SmartClean)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    char pattern[] = "/tmp/kestrion-bench-XXXXXX";
    if (!mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path work = pattern;
    pristine = work / "pristine";
    phone = work / "phone";
    int result = 1;
    if (InitPhone(pristine)) {
        fs::create_directory(phone);
        RestorePhone();
        // The library reads the variable at its first call, which comes later.
        setenv("EASYMOTO_PHONE", phone.c_str(), 1);
        benchmark::Initialize(&argc, argv);
        if (!benchmark::ReportUnrecognizedArguments(argc, argv)) {
            benchmark::RunSpecifiedBenchmarks();
            result = 0;
        }
        benchmark::Shutdown();
    } else {
        std::fputs("bench_clean: easymoto-phone init failed\n", stderr);
    }
    std::error_code ignored;
    fs::remove_all(work, ignored);
    return result;
}
