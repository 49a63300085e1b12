// SPDX-License-Identifier: GPL-3.0-or-later
// The phone library's own cost on a directory phone, which is what its
// directory holds at each call: the three calls of a tick as a drive fills
// up to and past the phone's limits, the share of a core its thread takes,
// its wake-ups, whether changes show at the very next call, and what one
// call holds at the deepest tree it reads. Each phone (easymoto-phone init
// plus N files of 100 bytes in a/many/) is made once, untimed, and served as
// the library serves it: by PhoneService with its thread started.
#include "BenchPhones.h"
#include "DirectoryPhoneWriter.h"
#include "DirectoryStore.h"
#include "PhonePath.h"
#include "PhoneService.h"
#include "RemoveTree.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using easymoto::DirectoryStore;

namespace {

fs::path work;

// BENCH_QUICK set: each case once, on phones a thousandth the size and in
// windows of a second, to show that every benchmark runs, not what it
// measures. A drive past the limit stays past it: just past, when quick.
bool quick = false;

std::int64_t scaled(std::int64_t full)
{
    return quick ? full / 1000 : full;
}

std::int64_t overLimit()
{
    return quick ? DirectoryStore::MaxEntries + 1 : 150000;
}

struct Served {
    fs::path dir;
    std::unique_ptr<easymoto::PhoneService> service;
    int names = 0; // files made by the benchmarks, each with a new name
};

std::map<std::int64_t, Served> phones;

// The phone under key, made by make(dir) the first time, served alone:
// every other phone's thread is stopped, so that a window counts one
// phone's looks and a footprint one phone's descriptors.
Served &serve(std::int64_t key, const std::function<bool(const fs::path &)> &make)
{
    auto found = phones.find(key);
    if (found == phones.end()) {
        Served made;
        made.dir = work / ("phone" + std::to_string(key));
        if (!make(made.dir)) {
            std::fprintf(stderr, "bench_phone: could not make the phone %s\n", made.dir.c_str());
            std::abort();
        }
        found = phones.emplace(key, std::move(made)).first;
    }
    for (auto &[other, served] : phones)
        if (other != key)
            served.service.reset();
    Served &served = found->second;
    if (!served.service) {
        served.service = std::make_unique<easymoto::PhoneService>(
            std::make_unique<easymoto::Phone>(std::make_unique<DirectoryStore>(served.dir)));
        served.service->start([] {});
    }
    return served;
}

// The phone with files files in a/many/.
Served &phone(std::int64_t files)
{
    return serve(files, [files](const fs::path &dir) {
        auto contents = easymoto::demoContents();
        // Room for all the files, so that the figure moves instead of sitting at 0.
        contents.drives["a"].capacity = 2000000000;
        return bench::WriteFullPhone(dir, contents, files);
    });
}

// A drive within the limits has a figure; one beyond them answers EASYMOTO_E_IO.
bool answersAsItShould(benchmark::State &state, std::int64_t files, std::int32_t free)
{
    const bool beyond = files > static_cast<std::int64_t>(DirectoryStore::MaxEntries);
    if (beyond ? free == EASYMOTO_E_IO : free >= 0)
        return true;
    state.SkipWithError(("free space of a answered " + std::to_string(free)).c_str());
    return false;
}

void BM_FileGetFreeSpace(benchmark::State &state)
{
    auto &service = *phone(state.range(0)).service;
    if (!answersAsItShould(state, state.range(0), service.freeSpace("/a/")))
        return;
    for (auto _ : state)
        benchmark::DoNotOptimize(service.freeSpace("/a/"));
}

void BM_SeemRead(benchmark::State &state)
{
    auto &service = *phone(state.range(0)).service;
    std::array<std::uint8_t, 25> buffer{};
    for (auto _ : state)
        benchmark::DoNotOptimize(service.readRecord(722, 1, 0, 25, buffer.data()));
}

void BM_GetStatus(benchmark::State &state)
{
    auto &service = *phone(state.range(0)).service;
    for (auto _ : state)
        benchmark::DoNotOptimize(service.status());
}

// The calls of one tick of the window, as Kestrion polls the phone.
void tick(easymoto::PhoneService &service)
{
    std::array<std::uint8_t, 25> buffer{};
    service.status();
    service.readRecord(279, 1, 1, 17, buffer.data());
    service.readRecord(722, 1, 0, 25, buffer.data());
    service.readRecord(4, 1, 0, 9, buffer.data());
    service.freeSpace("/a/");
    service.freeSpace("/c/");
}

// Processor seconds and voluntary context switches (each a thread going to
// sleep, so a wake-up each) of every thread of this process but the caller's.
struct Others {
    double cpu = 0;
    double wakeups = 0;
};

Others others()
{
    Others sum;
    const std::string self = std::to_string(::gettid());
    for (const auto &task : fs::directory_iterator("/proc/self/task")) {
        const std::string tid = task.path().filename();
        if (tid == self)
            continue;
        // A thread's own CPU clock, as glibc makes it from a thread id:
        // nanoseconds, where /proc's figures count 10 ms ticks.
        const clockid_t clock = (~static_cast<clockid_t>(std::stoi(tid)) << 3) | 6;
        timespec used = {};
        if (::clock_gettime(clock, &used) == 0)
            sum.cpu += static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("voluntary_ctxt_switches:"))
                sum.wakeups += std::stod(line.substr(line.find(':') + 1));
    }
    return sum;
}

double threadCpu()
{
    timespec used = {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}

// Over BENCH_SHARE_SECONDS (default 60), quick 1: the library's threads'
// share of a core and their wake-ups per second, and the caller's share
// (the calls, which walk the drives); polled: a tick once a second.
void runWindow(benchmark::State &state, easymoto::PhoneService &service, bool polled)
{
    const char *seconds = std::getenv("BENCH_SHARE_SECONDS");
    const int window = quick ? 1 : seconds && *seconds ? std::atoi(seconds) : 60;
    // A phone just served is announced first: outside the window.
    std::this_thread::sleep_for(200ms);
    for (auto _ : state) {
        const Others before = others();
        const double callerBefore = threadCpu();
        const auto start = std::chrono::steady_clock::now();
        for (int i = 1; i <= window; ++i) {
            std::this_thread::sleep_until(start + std::chrono::seconds(i));
            if (polled)
                tick(service);
        }
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const Others after = others();
        state.SetIterationTime(elapsed);
        state.counters["core_share"] = (after.cpu - before.cpu) / elapsed;
        state.counters["wakeups_per_s"] = (after.wakeups - before.wakeups) / elapsed;
        state.counters["caller_share"] = (threadCpu() - callerBefore) / elapsed;
    }
}

// range(0): files on drive a; range(1): polled or not.
void BM_ThreadShare(benchmark::State &state)
{
    runWindow(state, *phone(state.range(0)).service, state.range(1) != 0);
}

// The demo phone, in memory, nothing calling: its thread wakes only for a restart.
void BM_DemoPhoneIdle(benchmark::State &state)
{
    for (auto &[files, served] : phones)
        served.service.reset();
    easymoto::PhoneService service(easymoto::phoneFromEnvironment());
    service.start([] {});
    service.status();
    runWindow(state, service, false);
}

// A deletion through the library shows at the very next call.
void BM_DeletionShows(benchmark::State &state)
{
    Served &served = phone(state.range(0));
    int missed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string name = "gone" + std::to_string(served.names++);
        std::ofstream(served.dir / "a" / name, std::ios::binary) << std::string(1000, 'd');
        const std::int32_t before = served.service->freeSpace("/a/");
        state.ResumeTiming();
        served.service->deleteFile(("/a/" + name).c_str());
        missed += served.service->freeSpace("/a/") != before + 1000;
    }
    state.counters["missed"] = missed;
}

// Changes made from outside, each followed at once by the call: a write on
// c (1,000 bytes and up) or a removal of one of a's files (100 bytes), in
// turn, each undone untimed after; how many of the iterations the call
// answered exactly. Timed: the change and the call.
void BM_OutsideChangeExact(benchmark::State &state)
{
    Served &served = phone(state.range(0));
    int exact = 0;
    int turn = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const bool onC = turn++ % 2 == 0;
        const char *root = onC ? "/c/" : "/a/";
        // Numbers appended, not "f" + std::to_string(n): GCC 12 warns (-Wrestrict) on that when inlined.
        const fs::path file = onC ? (served.dir / "c" / "outside").concat(std::to_string(served.names++))
                                  : (served.dir / "a" / "many" / "f").concat(std::to_string(turn));
        const std::int64_t size = onC ? 1000 + turn : 100;
        const std::int32_t before = served.service->freeSpace(root);
        state.ResumeTiming();
        if (onC)
            std::ofstream(file, std::ios::binary) << std::string(static_cast<std::size_t>(size), 'x');
        else
            fs::remove(file);
        const std::int32_t after = served.service->freeSpace(root);
        state.PauseTiming();
        exact += after == before + (onC ? -size : size);
        if (onC) {
            fs::remove(file);
        } else {
            // Back as it was, sparse like the rest.
            std::ofstream(file, std::ios::binary).close();
            fs::resize_file(file, 100);
        }
        state.ResumeTiming();
    }
    state.counters["exact"] = exact;
}

// Heap in use, as the allocator counts it: small blocks and mapped ones.
std::size_t heapInUse()
{
    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

int openDescriptors()
{
    return static_cast<int>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// The trees of BM_CallFootprint, each made in drive a of a demo phone.
struct Tree {
    const char *what;
    std::function<bool(int a)> make;
    bool withinLimits;
};

// A chain of depth folders named "d", made a level at a time; a file at the bottom.
bool makeChain(int a, std::int64_t depth)
{
    int level = ::dup(a);
    for (std::int64_t i = 0; i < depth && level >= 0; ++i) {
        ::mkdirat(level, "d", 0755);
        const int next = ::openat(level, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(level);
        level = next;
    }
    const int file = level >= 0 ? ::openat(level, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644) : -1;
    if (file >= 0)
        ::close(file);
    if (level >= 0)
        ::close(level);
    return file >= 0;
}

// count folders side by side, with names as long as "/a/" leaves room for.
bool makeLongNames(int a, std::size_t count)
{
    std::string name(easymoto::MaxPathLength - 3, 'n');
    for (std::size_t i = 0; i < count; ++i) {
        const std::string number = std::to_string(i);
        name.replace(name.size() - number.size(), number.size(), number);
        if (::mkdirat(a, name.c_str(), 0755) != 0)
            return false;
    }
    return true;
}

const std::array<Tree, 3> Trees = {{
    // "/a" and "/d" a level: the file "/f" at the bottom ends at 254 bytes.
    {"deepest legal chain", [](int a) { return makeChain(a, (easymoto::MaxPathLength - 4) / 2); }, true},
    {"chain of 10,000 folders", [](int a) { return makeChain(a, 10000); }, false},
    // The walk holds a folder's names until it reads the folders in it.
    {"folders of 252-byte names, one past the limit",
     [](int a) { return makeLongNames(a, DirectoryStore::MaxEntries + 1); }, false},
}};

// Free space of a drive holding Trees[range(0)]: the most descriptors open
// and heap in use during the calls, beyond what was before, sampled every
// 20 us from another thread; and a call's time.
void BM_CallFootprint(benchmark::State &state)
{
    const auto index = static_cast<std::size_t>(state.range(0));
    const Tree &tree = Trees[index];
    state.SetLabel(tree.what);
    Served &served = serve(-1 - static_cast<std::int64_t>(index), [&tree](const fs::path &dir) {
        easymoto::writeDirectoryPhone(dir, easymoto::demoContents());
        const int a = ::open((dir / "a").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const bool made = a >= 0 && tree.make(a);
        if (a >= 0)
            ::close(a);
        return made;
    });
    const std::int32_t free = served.service->freeSpace("/a/");
    if ((free >= 0) != tree.withinLimits) {
        state.SkipWithError(("free space of a answered " + std::to_string(free)).c_str());
        return;
    }
    const int descriptorsBefore = openDescriptors();
    const std::size_t heapBefore = heapInUse();
    std::atomic<bool> calling{true};
    std::atomic<int> descriptors{descriptorsBefore};
    std::atomic<std::size_t> heap{heapBefore};
    std::thread sampler([&] {
        while (calling) {
            descriptors = std::max(descriptors.load(), openDescriptors());
            heap = std::max(heap.load(), heapInUse());
            std::this_thread::sleep_for(20us);
        }
    });
    for (auto _ : state)
        benchmark::DoNotOptimize(served.service->freeSpace("/a/"));
    calling = false;
    sampler.join();
    state.counters["descriptors"] = descriptors - descriptorsBefore;
    state.counters["peak_heap_kib"] = static_cast<double>(heap - heapBefore) / 1024;
}

void registerAll()
{
    const std::array<std::int64_t, 4> sizes = {0, scaled(1000), scaled(9000), overLimit()};
    for (const auto &[name, call] : std::initializer_list<std::pair<const char *, void (*)(benchmark::State &)>>{
             {"BM_FileGetFreeSpace", BM_FileGetFreeSpace},
             {"BM_SeemRead", BM_SeemRead},
             {"BM_GetStatus", BM_GetStatus}})
        for (const auto size : sizes)
            benchmark::RegisterBenchmark(name, call)->Arg(size)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_ThreadShare", BM_ThreadShare)
        ->Args({0, 0})
        ->Args({scaled(9000), 0})
        ->Args({scaled(9000), 1})
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("BM_DemoPhoneIdle", BM_DemoPhoneIdle)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("BM_DeletionShows", BM_DeletionShows)
        ->Arg(scaled(9000))
        ->Iterations(quick ? 1 : 20)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_OutsideChangeExact", BM_OutsideChangeExact)
        ->Arg(scaled(9000))
        ->Iterations(quick ? 2 : 40)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_CallFootprint", BM_CallFootprint)
        ->DenseRange(0, static_cast<int>(Trees.size()) - 1)
        ->Unit(benchmark::kMicrosecond);
}

} // namespace

int main(int argc, char **argv)
{
    work = bench::MakeWorkFolder("kestrion-phones");
    if (work.empty()) {
        std::perror("mkdtemp");
        return 1;
    }
    // One arena, so that the allocator's count has every thread's memory.
    mallopt(M_ARENA_MAX, 1);
    const char *quickSet = std::getenv("BENCH_QUICK");
    quick = quickSet && *quickSet && std::string(quickSet) != "0";
    // The demo phone: none named.
    ::unsetenv("EASYMOTO_PHONE");
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    phones.clear();
    easymoto::test::removeTree(work);
    if (fs::exists(fs::symlink_status(work))) {
        std::fprintf(stderr, "bench_phone: could not remove %s\n", work.c_str());
        return 1;
    }
    return 0;
}
