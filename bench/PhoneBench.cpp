// SPDX-License-Identifier: GPL-3.0-or-later
// The phone library's own cost on a directory phone as it fills: the three
// calls of a tick, how soon a change shows, and the memory it keeps per
// file. Each phone (easymoto-phone init plus N files of 100 bytes in
// a/many/) is made once per size, untimed, and served as the library serves
// it: by PhoneService with its thread started.
#include "BenchPhones.h"
#include "DirectoryPhoneWriter.h"
#include "DirectoryStore.h"
#include "PhoneService.h"
#include "RemoveTree.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

fs::path work;

// BENCH_QUICK set: each case once on phones a thousandth the size, to show
// that every benchmark runs, not what it measures.
bool quick = false;

std::int64_t scaled(std::int64_t full)
{
    return quick ? full / 1000 : full;
}

// A folder a benchmark makes again at each repetition is gone first; one
// that will not go stops the run rather than measure a stale tree.
bool cleared(benchmark::State &state, const fs::path &dir)
{
    easymoto::test::removeTree(dir);
    if (!fs::exists(fs::symlink_status(dir)))
        return true;
    state.SkipWithError(("could not remove " + dir.string()).c_str());
    return false;
}

struct Served {
    fs::path dir;
    std::unique_ptr<easymoto::PhoneService> service;
    double bytesPerFile = 0; // the library's heap, over the files
    int names = 0;           // files made by the benchmarks, each with a new name
};

std::map<std::int64_t, Served> phones;

// Heap in use, as the allocator counts it: small blocks and mapped ones.
std::size_t heapInUse()
{
    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Stops every served phone but keep (none by default): their threads walk
// by themselves, and would share the machine, the descriptors and the heap
// that a measure counts.
void serveOnly(const Served *keep = nullptr)
{
    for (auto &[size, other] : phones)
        if (&other != keep)
            other.service.reset();
}

// Served alone, so that each measure has the machine to one phone's thread.
void serve(Served &served, std::int64_t files)
{
    serveOnly(&served);
    if (served.service)
        return;
    const std::size_t before = heapInUse();
    served.service = std::make_unique<easymoto::PhoneService>(
        std::make_unique<easymoto::Phone>(std::make_unique<easymoto::DirectoryStore>(served.dir)));
    served.service->start([] {});
    // Counted once the phone answers.
    while (served.service->status() != 1)
        std::this_thread::sleep_for(1ms);
    served.bytesPerFile =
        files > 0 ? (static_cast<double>(heapInUse()) - static_cast<double>(before)) / static_cast<double>(files) : 0;
}

Served &phone(std::int64_t files)
{
    auto found = phones.find(files);
    if (found != phones.end()) {
        serve(found->second, files);
        return found->second;
    }
    Served served;
    served.dir = work / ("phone-" + std::to_string(files));
    auto contents = easymoto::demoContents();
    // Room for all the files, so that the figure moves instead of sitting at 0.
    contents.drives["a"].capacity = 2000000000;
    if (!bench::WriteFullPhone(served.dir, contents, files)) {
        std::fprintf(stderr, "bench_phone: could not make a phone of %lld files in %s\n", static_cast<long long>(files),
                     served.dir.c_str());
        std::abort();
    }
    std::fprintf(stderr, "made a phone with %lld files\n", static_cast<long long>(files));
    Served &made = phones.emplace(files, std::move(served)).first->second;
    serve(made, files);
    return made;
}

void BM_GetStatus(benchmark::State &state)
{
    auto &service = *phone(state.range(0)).service;
    for (auto _ : state)
        benchmark::DoNotOptimize(service.status());
}

void BM_SeemRead(benchmark::State &state)
{
    auto &service = *phone(state.range(0)).service;
    std::array<std::uint8_t, 25> buffer{};
    for (auto _ : state)
        benchmark::DoNotOptimize(service.readRecord(722, 1, 0, 25, buffer.data()));
}

void BM_FileGetFreeSpace(benchmark::State &state)
{
    Served &served = phone(state.range(0));
    if (served.service->freeSpace("/a/") < 0) {
        state.SkipWithError("no free space figure");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(served.service->freeSpace("/a/"));
    state.counters["lib_bytes_per_file"] = served.bytesPerFile;
}

// From a file written by hand to the figure showing it; range(1): 1 writes
// it among the many files, 0 in the drive's own folder. A walk of the whole
// drive shows it either way.
void BM_OutsideChangeShows(benchmark::State &state)
{
    Served &served = phone(state.range(0));
    const fs::path folder = state.range(1) ? served.dir / "a" / "many" : served.dir / "a";
    for (auto _ : state) {
        const std::int32_t before = served.service->freeSpace("/a/");
        const auto start = std::chrono::steady_clock::now();
        std::ofstream(folder / ("outside" + std::to_string(served.names++)), std::ios::binary)
            << std::string(1000, 'x');
        while (served.service->freeSpace("/a/") == before) {
            if (std::chrono::steady_clock::now() - start > 180s) {
                state.SkipWithError("the change never showed");
                return;
            }
            std::this_thread::sleep_for(100us);
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

// The sum of count(folder) over the folders in /proc/self/task of every
// thread but the caller's.
template <typename Count> double sumOverOthers(Count count)
{
    double total = 0;
    const std::string self = std::to_string(::gettid());
    for (const auto &task : fs::directory_iterator("/proc/self/task"))
        if (task.path().filename() != self)
            total += count(task.path());
    return total;
}

// Voluntary context switches of every thread but the caller's: each is a
// thread going to sleep, so each wake-up counts once.
long othersWakeups()
{
    return static_cast<long>(sumOverOthers([](const fs::path &task) {
        std::ifstream status(task / "status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("voluntary_ctxt_switches:"))
                return std::stod(line.substr(line.find(':') + 1));
        return 0.0;
    }));
}

// The library's threads, the demo phone's files counted and nothing
// calling, over 10 s; range(0) 1: a file made and removed beside the phone
// every 100 ms, by a process of its own.
void BM_IdleWakeups(benchmark::State &state)
{
    const auto Window = quick ? 1s : 10s;
    Served &served = phone(0);
    const std::string busy = (served.dir.parent_path() / "busy").string();
    for (auto _ : state) {
        pid_t maker = -1;
        if (state.range(0)) {
            maker = ::fork();
            if (maker == 0) {
                const timespec tenth{0, 100000000};
                while (true) {
                    const int fd = ::open(busy.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                    if (fd >= 0)
                        ::close(fd);
                    ::unlink(busy.c_str());
                    ::nanosleep(&tenth, nullptr);
                }
            }
        }
        const long before = othersWakeups();
        std::this_thread::sleep_for(Window);
        const long woke = othersWakeups() - before;
        if (maker > 0) {
            ::kill(maker, SIGKILL);
            ::waitpid(maker, nullptr, 0);
        }
        state.SetIterationTime(std::chrono::duration<double>(Window).count());
        state.counters["wakeups_per_s"] = static_cast<double>(woke) / std::chrono::duration<double>(Window).count();
    }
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
        const auto start = std::chrono::steady_clock::now();
        std::int32_t before = served.service->freeSpace("/a/");
        while (served.service->freeSpace("/a/") == before && std::chrono::steady_clock::now() - start < 10s)
            std::this_thread::sleep_for(100us);
        before = served.service->freeSpace("/a/");
        state.ResumeTiming();
        served.service->deleteFile(("/a/" + name).c_str());
        missed += served.service->freeSpace("/a/") != before + 1000;
    }
    state.counters["missed"] = missed;
}

// CPU time of every thread but the caller's, in seconds.
double othersCpu()
{
    const double ticks = sumOverOthers([](const fs::path &task) {
        std::ifstream stat(task / "stat");
        std::string line;
        std::getline(stat, line);
        // After the command's closing parenthesis: utime and stime are the
        // 12th and 13th fields.
        std::istringstream fields(line.substr(line.rfind(')') + 2));
        std::string field;
        double sum = 0;
        for (int i = 1; i <= 13 && fields >> field; ++i)
            if (i >= 12)
                sum += std::stod(field);
        return sum;
    });
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The library's threads' share of one core, the phone counted and nothing
// calling, over BENCH_SHARE_SECONDS (default 60): the walks it makes by itself.
void BM_ThreadShare(benchmark::State &state)
{
    const char *seconds = std::getenv("BENCH_SHARE_SECONDS");
    const auto window = std::chrono::seconds(seconds && *seconds ? std::atoi(seconds) : 60);
    Served &served = phone(state.range(0));
    for (auto _ : state) {
        const double before = othersCpu();
        std::this_thread::sleep_for(window);
        const double used = othersCpu() - before;
        state.SetIterationTime(std::chrono::duration<double>(window).count());
        state.counters["core_share"] = used / std::chrono::duration<double>(window).count();
    }
    benchmark::DoNotOptimize(served.dir);
}

// A chain of 2,000 folders with names of 255 bytes (a path of half a
// megabyte, made a level at a time) on drive a of a fresh phone: the heap
// at its highest during the first walk, sampled every 100 us, and what stays
// once the walk is over, beyond what the store held before.
void BM_ChainMemory(benchmark::State &state)
{
    serveOnly();
    const fs::path dir = work / "chain";
    if (!cleared(state, dir))
        return;
    easymoto::writeDirectoryPhone(dir, easymoto::demoContents());
    const std::string name(255, 'n');
    int level = ::open((dir / "a").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < 2000 && level >= 0; ++i) {
        ::mkdirat(level, name.c_str(), 0755);
        const int next = ::openat(level, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(level);
        level = next;
    }
    if (level < 0) {
        state.SkipWithError("the chain could not be made");
        return;
    }
    ::close(level);
    for (auto _ : state) {
        const std::size_t before = heapInUse();
        std::atomic<bool> walking{true};
        std::atomic<std::size_t> most{before};
        std::thread sampler([&] {
            while (walking) {
                most = std::max(most.load(), heapInUse());
                std::this_thread::sleep_for(100us);
            }
        });
        auto store = std::make_unique<easymoto::DirectoryStore>(dir);
        store->settle();
        walking = false;
        sampler.join();
        const std::size_t after = heapInUse();
        store.reset();
        state.counters["peak_kib"] = static_cast<double>(most - before) / 1024;
        state.counters["kept_kib"] = static_cast<double>(after > before ? after - before : 0) / 1024;
    }
    cleared(state, dir);
}

// Resident anonymous memory of this process: the heap and the stacks.
std::size_t residentHeap()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("RssAnon:"))
            return static_cast<std::size_t>(std::stoull(line.substr(8))) * 1024;
    return 0;
}

// range(0) folders side by side with names of 255 bytes, in a/many of a
// fresh phone, as another user may make them: the heap and the resident
// memory at their highest during the first walk, sampled every 100 us, and
// the resident memory the process keeps once the walk is over, all beyond
// what it held before the store began.
void BM_LongNamesMemory(benchmark::State &state)
{
    serveOnly();
    const fs::path dir = work / "long-names";
    if (!cleared(state, dir))
        return;
    easymoto::writeDirectoryPhone(dir, easymoto::demoContents());
    fs::create_directory(dir / "a" / "many");
    const int many = ::open((dir / "a" / "many").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string name(255, 'n');
    for (std::int64_t i = 0; i < state.range(0) && many >= 0; ++i) {
        const std::string number = std::to_string(i);
        name.replace(name.size() - number.size(), number.size(), number);
        if (::mkdirat(many, name.c_str(), 0755) != 0) {
            state.SkipWithError("the folders could not be made");
            ::close(many);
            return;
        }
    }
    ::close(many);
    for (auto _ : state) {
        const std::size_t heapBefore = heapInUse();
        const std::size_t residentBefore = residentHeap();
        std::atomic<bool> walking{true};
        std::atomic<std::size_t> mostHeap{heapBefore};
        std::atomic<std::size_t> mostResident{residentBefore};
        std::thread sampler([&] {
            while (walking) {
                mostHeap = std::max(mostHeap.load(), heapInUse());
                mostResident = std::max(mostResident.load(), residentHeap());
                std::this_thread::sleep_for(100us);
            }
        });
        auto store = std::make_unique<easymoto::DirectoryStore>(dir);
        // A loaded machine may take minutes: what stays is measured only once the walk is over.
        const bool settled = store->settle(std::chrono::minutes(30));
        walking = false;
        sampler.join();
        if (!settled) {
            state.SkipWithError("the walk did not end");
            break;
        }
        const std::size_t residentAfter = residentHeap();
        store.reset();
        const auto mib = [](std::size_t most, std::size_t base) {
            return static_cast<double>(most > base ? most - base : 0) / (1024 * 1024);
        };
        state.counters["peak_heap_mib"] = mib(mostHeap, heapBefore);
        state.counters["peak_resident_mib"] = mib(mostResident, residentBefore);
        state.counters["kept_resident_mib"] = mib(residentAfter, residentBefore);
    }
    cleared(state, dir);
}

// Descriptors open in this process now.
int openDescriptors()
{
    return static_cast<int>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// Drive a of a fresh phone holds a comb range(0) folders deep, d/d/.../file
// with an empty folder beside each d, made a level at a time (deeper than a
// path can name). Reported: the most descriptors open during a walk beyond
// those open between walks, sampled every 100 us while the walk runs, and
// the walk's time.
void BM_WalkDescriptors(benchmark::State &state)
{
    serveOnly();
    const auto depth = state.range(0);
    const fs::path dir = work / ("comb-" + std::to_string(depth));
    if (!cleared(state, dir)) // a repetition's
        return;
    easymoto::writeDirectoryPhone(dir, easymoto::demoContents());
    int level = ::open((dir / "a").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (std::int64_t i = 0; i < depth && level >= 0; ++i) {
        ::mkdirat(level, "s", 0755);
        ::mkdirat(level, "d", 0755);
        const int next = ::openat(level, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(level);
        level = next;
    }
    if (level < 0) {
        state.SkipWithError("the comb could not be made");
        return;
    }
    const int file = ::openat(level, "file", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ::close(level);
    easymoto::DirectoryStore store(dir);
    store.settle();
    const int idle = openDescriptors();
    int most = idle;
    for (auto _ : state) {
        std::atomic<bool> walking{true};
        std::atomic<int> seen{idle};
        std::thread sampler([&] {
            while (walking) {
                seen = std::max(seen.load(), openDescriptors());
                std::this_thread::sleep_for(100us);
            }
        });
        const auto start = std::chrono::steady_clock::now();
        // A byte more at the bottom: the drive is walked again.
        if (::write(file, "x", 1) != 1)
            state.SkipWithError("write");
        store.settle();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        walking = false;
        sampler.join();
        most = std::max(most, seen.load());
    }
    ::close(file);
    state.counters["descriptors"] = most - idle;
    cleared(state, dir);
}

void Sizes(benchmark::internal::Benchmark *b)
{
    for (const std::int64_t full : {0, 10000, 100000, 1000000})
        b->Arg(scaled(full));
}

// Quick: one iteration where a full run takes several.
int times(int full)
{
    return quick ? 1 : full;
}

void registerAll()
{
    benchmark::RegisterBenchmark("BM_FileGetFreeSpace", BM_FileGetFreeSpace)->Apply(Sizes);
    benchmark::RegisterBenchmark("BM_SeemRead", BM_SeemRead)->Apply(Sizes);
    benchmark::RegisterBenchmark("BM_GetStatus", BM_GetStatus)->Apply(Sizes);
    benchmark::RegisterBenchmark("BM_OutsideChangeShows", BM_OutsideChangeShows)
        ->Args({scaled(10000), 1})
        ->Args({scaled(100000), 1})
        ->Args({scaled(1000000), 0})
        ->Args({scaled(1000000), 1})
        ->UseManualTime()
        ->Iterations(times(10))
        ->Unit(benchmark::kMillisecond);
    // The comb keeps its depths: 4000 levels are cheap to make and are the
    // case that a path-bound removal cannot clear.
    benchmark::RegisterBenchmark("BM_WalkDescriptors", BM_WalkDescriptors)
        ->Arg(10)
        ->Arg(1000)
        ->Arg(4000)
        ->UseManualTime()
        ->Iterations(times(5))
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_IdleWakeups", BM_IdleWakeups)
        ->Arg(0)
        ->Arg(1)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("BM_ThreadShare", BM_ThreadShare)
        ->Arg(scaled(1000))
        ->Arg(scaled(100000))
        ->Arg(scaled(1000000))
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("BM_ChainMemory", BM_ChainMemory)->Iterations(1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_LongNamesMemory", BM_LongNamesMemory)
        ->Arg(scaled(300000))
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_DeletionShows", BM_DeletionShows)
        ->Arg(scaled(1000000))
        ->Iterations(times(20))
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
    // One arena, so that the allocator's count has the library thread's memory too.
    mallopt(M_ARENA_MAX, 1);
    const char *quickSet = std::getenv("BENCH_QUICK");
    quick = quickSet && *quickSet && std::string(quickSet) != "0";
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
