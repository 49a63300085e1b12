#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Benchmarks Kestrion against a floor program (a bare Qt window of the same
# size) and prints one table. Every process figure is the median of several
# runs, each paired with a floor run made beside it; the ratio is the median
# of the pairs' ratios.
#
#   bash scripts/bench.sh [--quick]
#
# BENCH_RUNS (10) rounds of the long runs, BENCH_STARTUP_RUNS (20) start-ups
# per program, BENCH_WINDOW (60) seconds of the CPU and wake-up window,
# BENCH_SHARE_SECONDS (60) seconds of each thread-share window.
#
# --quick runs every case once, on phones a thousandth the size and in
# windows of a second or two, and prints the same table with no verdicts:
# it shows that each benchmark still runs, not what it measures.
#
# A benchmark that fails stops the script with its log printed; the logs
# are kept in the work folder, whose name it prints.
set -euo pipefail
KESTRION_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$KESTRION_ROOT/scripts/setup.sh"

QUICK=0
case ${1:-} in
"") ;;
--quick) QUICK=1 ;;
*) echo "usage: bash scripts/bench.sh [--quick]" >&2; exit 2 ;;
esac

SETTLE=2 # seconds after start before the CPU window opens
if ((QUICK)); then
    RUNS=1 STARTUP_RUNS=1 WINDOW=2 HWM_AT=3.5 HWM_TICKS="1 tick"
    export BENCH_QUICK=1 BENCH_SHARE_SECONDS=1
else
    RUNS=${BENCH_RUNS:-10}
    STARTUP_RUNS=${BENCH_STARTUP_RUNS:-20}
    WINDOW=${BENCH_WINDOW:-60}
    HWM_AT=10.5 HWM_TICKS="10 ticks" # seconds after start: ten ticks done
    unset BENCH_QUICK
fi
BUILD=${BENCH_BUILD:-$KESTRION_ROOT/build-bench}
BIN=$BUILD/bin

kestrion_setup bench
kestrion_build "$BUILD" -DCMAKE_BUILD_TYPE=Release -DKESTRION_BUILD_BENCH=ON -DKESTRION_BUILD_TESTS=OFF

WORK=$(mktemp -d /tmp/kestrion-bench.XXXXXX)
# The phones, large and many, apart from the logs.
PHONES=$WORK/phones
mkdir "$PHONES"
PIDS=()
cleanup() {
    local status=$? pid
    for pid in "${PIDS[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${PIDS[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    if [ "$status" -eq 0 ]; then
        rm -rf "$WORK"
    else
        rm -rf "$PHONES"
        printf 'bench.sh failed; its logs are kept in %s\n' "$WORK" >&2
    fi
}
trap cleanup EXIT

note() { printf '%s\n' "$*" >&2; }
# Iterations of a case: one when quick.
iters() { echo $((QUICK ? 1 : $1)); }

# Runs a benchmark program, its report to OUT and its messages to LOG; if it
# fails, prints the end of LOG and stops.
gbench() { # OUT LOG PROGRAM ARGS...
    local out=$1 log=$2
    shift 2
    local status=0
    "$@" >"$out" 2>"$log" || status=$?
    [ "$status" -eq 0 ] && return
    note "${1##*/} failed ($status); the end of ${log}:"
    tail -n 40 "$log" >&2
    exit 1
}

# --- helpers -----------------------------------------------------------------

# A phone's file count: a thousandth when quick, as the benchmarks make it.
size() { echo $((QUICK ? $1 / 1000 : $1)); }
# A count as the table names it: 1000000 as 1M.
short() { awk -v n="$1" 'BEGIN { if (n >= 1000000) printf "%gM", n / 1000000; else if (n >= 1000) printf "%gk", n / 1000; else print n }'; }
# Counts as the table names them, a thousandth when quick: 0/10/100/1k.
sizes() {
    local n out=""
    for n in "$@"; do out+="$(short "$(size "$n")")/"; done
    echo "${out%/}"
}

# Median of the numbers on stdin.
median() {
    sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "nan"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Median of column a divided by column b, line by line, of a file of pairs.
pair_ratio() {
    awk -v a="$2" -v b="$3" '$b > 0 { print $a / $b }' "$1" | median
}

# utime + stime of all threads, in clock ticks.
cpu_ticks() { sed 's/^.*) //' "/proc/$1/stat" | awk '{ print $12 + $13 }'; }

# Voluntary context switches per thread, kept in BASE and LAST by "pid/tid".
# Each is a thread going to sleep, so each wake-up counts once. Threads come
# and go (Qt's pooled threads expire after 30 s idle), so every thread is
# followed by itself: one new since the window opened starts from 0.
declare -A BASE=() LAST=()
note_tasks() { # PID OPENING(1|0)
    local f key k v value
    for f in /proc/"$1"/task/*/status; do
        key=${f#/proc/}
        key=${key%/status}
        value=""
        while read -r k v; do
            if [ "$k" = "voluntary_ctxt_switches:" ]; then value=$v; break; fi
        done 2>/dev/null <"$f" || continue
        [ -n "$value" ] || continue
        LAST[$key]=$value
        [ -n "${BASE[$key]+set}" ] || BASE[$key]=$(($2 ? value : 0))
    done
}
wakeups_since_opening() { # PID
    local key n=0
    for key in "${!LAST[@]}"; do
        [[ $key == "$1"/* ]] && n=$((n + LAST[$key] - BASE[$key]))
    done
    echo "$n"
}

peak_kb() { awk '/^VmHWM/ { print $2 }' "/proc/$1/status"; }

threads() { awk '/^Threads/ { print $2 }' "/proc/$1/status"; }

# Sleeps until SECONDS (fractional) after the epoch time T0.
sleep_until() {
    local left
    left=$(awk -v t0="$1" -v at="$2" -v now="$EPOCHREALTIME" 'BEGIN { d = t0 + at - now; print (d > 0 ? d : 0) }')
    sleep "$left"
}

# --- X server ------------------------------------------------------------------

Xvfb -noreset -nolisten tcp -displayfd 3 -screen 0 1280x1024x24 3>"$WORK/display" 2>"$WORK/xvfb.log" &
PIDS+=($!)
for _ in $(seq 100); do
    [ -s "$WORK/display" ] && break
    sleep 0.1
done
[ -s "$WORK/display" ] || { note "Xvfb did not start:"; cat "$WORK/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$WORK/display")"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY EASYMOTO_PHONE
CLK_TCK=$(getconf CLK_TCK)
LOAD_BEFORE=$(cut -d' ' -f1-3 /proc/loadavg)

# --- start-up to the first frame ---------------------------------------------------

# Wall milliseconds from just before the program is started to its first frame.
first_frame_ms() {
    local start end
    start=$EPOCHREALTIME
    "$BIN/$1" >"$WORK/frame" 2>>"$WORK/frame.log" || { note "$1 failed:"; cat "$WORK/frame.log" >&2; exit 1; }
    end=$(head -n1 "$WORK/frame")
    awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", (e - s) * 1000 }'
}

note "start-up: $STARTUP_RUNS runs each of product, floor and floor + fonts, in turn"
: >"$WORK/startup"
for i in $(seq "$STARTUP_RUNS"); do
    # Alternate the order so that neither program always follows the other.
    if ((i % 2)); then
        p=$(first_frame_ms kestrion_firstframe); f=$(first_frame_ms kestrion_floor_firstframe)
    else
        f=$(first_frame_ms kestrion_floor_firstframe); p=$(first_frame_ms kestrion_firstframe)
    fi
    ff=$(first_frame_ms kestrion_floor_fonts_firstframe)
    echo "$p $f $ff" >>"$WORK/startup"
done

# --- peak memory, CPU and wake-ups ------------------------------------------------

# Each round runs the floor, the product on the demo phone and the product on
# a fresh directory phone side by side: they sleep nearly all the time, so two
# cores serve them without one delaying another.
note "long runs: $RUNS rounds of $((SETTLE + WINDOW)) s (floor, demo phone, directory phone side by side)"
: >"$WORK/long"
for i in $(seq "$RUNS"); do
    phone=$PHONES/phone-$i
    "$BIN/easymoto-phone" init "$phone" >/dev/null
    t0=$EPOCHREALTIME
    "$BIN/kestrion_floor" 2>>"$WORK/run.log" & floor=$!
    "$BIN/kestrion" 2>>"$WORK/run.log" & demo=$!
    EASYMOTO_PHONE=$phone "$BIN/kestrion" 2>>"$WORK/run.log" & dir=$!
    PIDS+=("$floor" "$demo" "$dir")
    procs=("$floor" "$demo" "$dir")

    sleep_until "$t0" "$SETTLE"
    BASE=(); LAST=()
    declare -A c0=() s0=() hwm=()
    for pid in "${procs[@]}"; do
        s0[$pid]=$EPOCHREALTIME; c0[$pid]=$(cpu_ticks "$pid"); note_tasks "$pid" 1
    done
    # Once a second through the window, and the peak once ten ticks are done.
    for at in $( (seq "$((SETTLE + 1))" "$((SETTLE + WINDOW))"; echo "$HWM_AT") | sort -g); do
        sleep_until "$t0" "$at"
        for pid in "${procs[@]}"; do
            kill -0 "$pid" 2>/dev/null || { note "a program ended early:"; cat "$WORK/run.log" >&2; exit 1; }
            if [ "$at" = "$HWM_AT" ]; then hwm[$pid]=$(peak_kb "$pid"); else note_tasks "$pid" 0; fi
        done
    done
    line=""
    for pid in "${procs[@]}"; do
        now=$EPOCHREALTIME; c=$(cpu_ticks "$pid"); w=$(wakeups_since_opening "$pid"); n=$(threads "$pid")
        # hwm_kb cpu_ms_per_s wakeups_per_s threads
        line+=$(awk -v h="${hwm[$pid]}" -v c="$((c - c0[$pid]))" -v w="$w" -v a="${s0[$pid]}" -v b="$now" \
            -v hz="$CLK_TCK" -v n="$n" 'BEGIN { dt = b - a; printf "%d %.3f %.3f %d ", h, c * 1000 / hz / dt, w / dt, n }')
    done
    echo "$line" >>"$WORK/long"
    kill "${procs[@]}"
    wait "${procs[@]}" 2>/dev/null || true
    PIDS=("${PIDS[@]:0:1}")
    rm -rf "$phone"
    note "  round $i: $line"
done

# --- Google Benchmark -------------------------------------------------------------

# A benchmark's median over the repetitions, or its one run when quick.
SUFFIX=_median
((QUICK)) && SUFFIX=
# Median CPU time (µs) of a benchmark from a CSV report.
gbench_median() {
    awk -F, -v name="\"$2$SUFFIX\"" '$1 == name { print $4 }' "$1"
}
# Same, wall time.
gbench_median_wall() {
    awk -F, -v name="\"$2$SUFFIX\"" '$1 == name { print $3 }' "$1"
}

REPS=10 PHONE_REPS=5
((QUICK)) && REPS=1 PHONE_REPS=1
note "Google Benchmark: one tick, the fake alone, the smart cleaning ($REPS repetitions each)"
GB=(--benchmark_repetitions=$REPS --benchmark_report_aggregates_only=true --benchmark_format=csv)
QT_QPA_PLATFORM=offscreen gbench "$WORK/tick.csv" "$WORK/tick.log" "$BIN/bench_tick" "${GB[@]}"
gbench "$WORK/clean.csv" "$WORK/clean.log" "$BIN/bench_clean" "${GB[@]}"
note "Google Benchmark: the library on directory phones of $(size 0) to $(size 9000) files and one past a drive's limit, and a tick on $(size 9000)"
QT_QPA_PLATFORM=offscreen BENCH_PHONE_DIR=$PHONES gbench "$WORK/libtick.csv" "$WORK/libtick.log" "$BIN/bench_tick_library" "${GB[@]}"
# JSON: its benchmarks have different counters, which the CSV report refuses.
BENCH_PHONE_DIR=$PHONES gbench "$WORK/phone.txt" "$WORK/phone.log" "$BIN/bench_phone" --benchmark_repetitions=$PHONE_REPS \
    --benchmark_report_aggregates_only=true --benchmark_out="$WORK/phone.json" --benchmark_out_format=json
# A case that skipped itself with an error (a set-up that failed) fails the run.
python3 -c 'import json, sys
bad = [b["name"] + ": " + b.get("error_message", "") for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("error_occurred")]
print("\n".join(bad), file=sys.stderr)
sys.exit(1 if bad else 0)' "$WORK/phone.json" || { note "bench_phone: the cases above failed; its log: $WORK/phone.log"; exit 1; }
LOAD_AFTER=$(cut -d' ' -f1-3 /proc/loadavg)

# --- table ------------------------------------------------------------------------

col() { awk -v k="$2" '{ print $k }' "$1" | median; }
# Met or missed; quick figures claim nothing.
ok() {
    if ((QUICK)); then echo "-"; else awk -v v="$1" -v t="$2" 'BEGIN { print (v <= t ? "met" : "MISSED") }'; fi
}

# Rounded to DIGITS decimals.
fmt() { awk -v v="$1" -v f="%.${2}f" 'BEGIN { printf f, v }'; }
medcol() { fmt "$(col "$1" "$2")" "$3"; }
ratio() { fmt "$(pair_ratio "$1" "$2" "$3")" 3; }

su_p=$(medcol "$WORK/startup" 1 1); su_f=$(medcol "$WORK/startup" 2 1); su_ff=$(medcol "$WORK/startup" 3 1)
su_r=$(ratio "$WORK/startup" 1 2); su_fr=$(ratio "$WORK/startup" 3 2)
# Long-run columns: floor 1-4, demo 5-8, directory 9-12.
hw_f=$(medcol "$WORK/long" 1 0); hw_d=$(medcol "$WORK/long" 5 0); hw_p=$(medcol "$WORK/long" 9 0)
hw_dr=$(ratio "$WORK/long" 5 1); hw_pr=$(ratio "$WORK/long" 9 1)
cpu_f=$(medcol "$WORK/long" 2 2); cpu_d=$(medcol "$WORK/long" 6 2); cpu_p=$(medcol "$WORK/long" 10 2)
wk_f=$(medcol "$WORK/long" 3 2); wk_d=$(medcol "$WORK/long" 7 2); wk_p=$(medcol "$WORK/long" 11 2)
th_f=$(medcol "$WORK/long" 4 0); th_d=$(medcol "$WORK/long" 8 0); th_p=$(medcol "$WORK/long" 12 0)
tick=$(gbench_median "$WORK/tick.csv" BM_Tick); fake=$(gbench_median "$WORK/tick.csv" BM_FakeCallsAlone)
clean=$(gbench_median_wall "$WORK/clean.csv" BM_SmartClean); clean_cpu=$(gbench_median "$WORK/clean.csv" BM_SmartClean)
[ -n "$tick" ] && [ -n "$fake" ] && [ -n "$clean" ] || { note "a benchmark failed:"; cat "$WORK"/*.log "$WORK"/*.csv >&2; exit 1; }

ours=$(awk -v a="$tick" -v b="$fake" 'BEGIN { printf "%.2f", a - b }')
tick_r=$(awk -v a="$tick" -v b="$fake" 'BEGIN { printf "%.2f", a / b }')
tick=$(fmt "$tick" 2); fake=$(fmt "$fake" 2); clean=$(fmt "$clean" 0); clean_cpu=$(fmt "$clean_cpu" 0)

row() { printf '%-44s %12s %12s %8s  %s\n' "$@"; }
echo
echo "Kestrion benchmarks  $(date -u '+%Y-%m-%d %H:%M UTC')  $(nproc) cores, $(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)"
echo "memory $(awk '/^MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo), kernel $(uname -r), Qt $(pkg-config --modversion Qt6Core), $(c++ --version | head -n1)"
echo "load average before $LOAD_BEFORE, after $LOAD_AFTER; medians; ratio = median of paired ratios"
((QUICK)) && echo "QUICK FORM: each case once, phones a thousandth the size, windows of 1 to 2 s; not measures, no verdicts"
echo
row "Figure" "Kestrion" "Floor" "Ratio" "Target"
row "--------------------------------------------" "------------" "------------" "--------" "------"
row "start-up to first frame, ms ($STARTUP_RUNS pairs)" "$su_p" "$su_f" "$su_r" "<= 1.15: $(ok "$su_r" 1.15)"
row "  floor + the product's LoadFonts, ms" "$su_ff" "$su_f" "$su_fr" ""
row "peak RSS after $HWM_TICKS, KiB, demo ($RUNS)" "$hw_d" "$hw_f" "$hw_dr" "<= 1.10: $(ok "$hw_dr" 1.10)"
row "peak RSS after $HWM_TICKS, KiB, directory" "$hw_p" "$hw_f" "$hw_pr" "<= 1.10: $(ok "$hw_pr" 1.10)"
row "CPU over ${WINDOW} ticks, ms per s, demo ($RUNS)" "$cpu_d" "$cpu_f" "" ""
row "CPU over ${WINDOW} ticks, ms per s, directory" "$cpu_p" "$cpu_f" "" ""
row "wake-ups per s, all threads, demo ($RUNS)" "$wk_d" "$wk_f" "" "<= 1.1: $(ok "$wk_d" 1.1)"
row "wake-ups per s, all threads, directory" "$wk_p" "$wk_f" "" "<= 1.1: $(ok "$wk_p" 1.1)"
row "threads, demo / directory / floor" "$th_d / $th_p" "$th_f" "" ""
row "connected tick with fake, CPU us ($REPS reps)" "$tick" "$fake" "$tick_r" "fake alone = floor"
row "  our time beyond the library calls, us" "$ours" "" "" "<= 50: $(ok "$ours" 50)"
row "smart cleaning, 37 deletions, dir phone, us" "$clean" "" "" "wall (CPU $clean_cpu)"
libtick=$(fmt "$(gbench_median "$WORK/libtick.csv" BM_LibraryTick)" 0)
# The free space of a at 9,000 files (20 ms) and the tick's small calls.
row "tick, real library, $(short "$(size 9000)")-file phone, us" "$libtick" "" "" "<= 21000: $(ok "$libtick" 21000)"
# A field of a benchmark's median in the JSON report (times in the benchmark's unit).
phone_median() { # BENCHMARK FIELD
    python3 -c 'import json, sys
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b["name"] == sys.argv[2] + sys.argv[4]:
        print(b.get(sys.argv[3], ""))' "$WORK/phone.json" "$1" "$2" "$SUFFIX"
}
# The calls by files on drive a: the demo phone's, 1,000, 9,000, and past
# the limit of 10,000 entries (150,000; just past it when quick), which
# bench_phone has checked is answered EASYMOTO_E_IO.
OVER=150000
((QUICK)) && OVER=10001
PHONE_SIZES="0 $(size 1000) $(size 9000) $OVER"
SIZES_NAMED="demo/$(short "$(size 1000)")/$(short "$(size 9000)")/$(short $OVER)"
call_line() { # BENCHMARK: median CPU us at each size
    local n line=""
    for n in $PHONE_SIZES; do line+="$(fmt "$(phone_median "$1/$n" cpu_time)" 1) "; done
    echo "${line% }"
}
set -- $(call_line BM_FileGetFreeSpace)
row "FileGetFreeSpace, us, $SIZES_NAMED files" "$*" "" "" \
    "<= 500/-/20000/20000: $(ok "$1" 500)/$(ok "$3" 20000)/$(ok "$4" 20000)"
for call in BM_SeemRead BM_GetStatus; do
    set -- $(call_line $call)
    hi=$(printf '%s\n' "$@" | sort -g | tail -n1)
    spread=$(awk -v a="$hi" -v b="$(printf '%s\n' "$@" | sort -g | head -n1)" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
    row "${call#BM_}, us, $SIZES_NAMED files" "$*" "" "$spread" "<= 20 us, <= 1.5 x: $(ok "$hi" 20)/$(ok "$spread" 1.5)"
done
window() { phone_median "$1/iterations:1/manual_time" "$2"; }
percent() { fmt "$(awk -v v="$1" 'BEGIN { print v * 100 }')" 3; }
share_idle=$(percent "$(window BM_ThreadShare/$(size 9000)/0 core_share)")
share_polled=$(percent "$(window BM_ThreadShare/$(size 9000)/1 core_share)")
caller_polled=$(percent "$(window BM_ThreadShare/$(size 9000)/1 caller_share)")
row "library threads, % of a core, $(short "$(size 9000)") files" "$share_idle / $share_polled" "" "" \
    "idle / polled 1/s; polled <= 0.2: $(ok "$share_polled" 0.2)"
row "  the polling calls themselves, % of a core" "$caller_polled" "" "" "the caller's thread"
wake_demo=$(fmt "$(window BM_DemoPhoneIdle wakeups_per_s)" 2)
wake_dir=$(fmt "$(window BM_ThreadShare/0/0 wakeups_per_s)" 2)
row "library wake-ups per s, idle, demo / directory" "$wake_demo / $wake_dir" "" "" \
    "<= 0.05 / 0.55 (a look every 2 s): $(ok "$wake_demo" 0.05)/$(ok "$wake_dir" 0.55)"
missed=$(phone_median "BM_DeletionShows/$(size 9000)/iterations:$(iters 20)" missed)
row "deletions not shown at the next call (of $(iters 20))" "$missed" "" "" "0: $(ok "$missed" 0)"
exact=$(phone_median "BM_OutsideChangeExact/$(size 9000)/iterations:$((QUICK ? 2 : 40))" exact)
row "outside changes exact at the next call (of $((QUICK ? 2 : 40)))" "$exact" "" "" \
    "all: $(ok "$(awk -v e="$exact" -v n=$((QUICK ? 2 : 40)) 'BEGIN { print n - e }')" 0)"
fds="" heap="" most=0
for tree in 0 1 2; do
    held=$(phone_median "BM_CallFootprint/$tree" descriptors)
    fds+="$(fmt "$held" 0) "
    heap+="$(fmt "$(phone_median "BM_CallFootprint/$tree" peak_heap_kib)" 0) "
    most=$(awk -v a="$most" -v b="$held" 'BEGIN { print (b > a ? b : a) }')
done
# A descriptor a level of a 255-byte path, and the call's own few.
row "call descriptors, chain 125/10k, 10,001 names" "${fds% }" "" "" "<= 130: $(ok "$most" 130)"
row "  its peak heap, KiB" "${heap% }" "" "" "at most a folder's names"
