#!/usr/bin/env bash
# The volume's benchmark. In one run, with every store in one temporary folder on one disk, it
# measures the plain folder, libfuse's own passthrough example (once with direct_io and zero
# cache timeouts, as the volume mounts today, once through the page cache with 1 s timeouts) and
# the volume mounted as `tvlfsctl mount` mounts it; then the block coding's own speed in memory.
# Every figure goes into one table with the volume's speed relative to each of the others.
#
#   bench/volume-bench.sh [--help] [--quick] [--size MIB] [--files N] [--fio-seconds S]
#                         [--coding-mib MIB] [--tree DIR] [--dir DIR] [--no-drop-caches]
#
#   --size MIB         sequential file and 4 KiB request volume (BENCH_SIZE_MIB, default 1024)
#   --files N          small files created, read, stat'ed, removed (BENCH_FILES, default 5000)
#   --fio-seconds S    fio 4 KiB random 70/30 read/write run (BENCH_FIO_SECONDS, default 20)
#   --coding-mib MIB   block coding in memory (BENCH_CODING_MIB, default 1024)
#   --tree DIR         tree unpacked, diffed, removed (BENCH_TREE, default /usr/include)
#   --dir DIR          where the temporary folder goes (BENCH_DIR, default $TMPDIR or /tmp)
#   --quick            64 MiB, 500 files, 3 s fio, 64 MiB coding, /usr/include/linux
#   --no-drop-caches   never drop the kernel's caches (cold reads then are not cold)
#
# Binaries: TVLFSCTL and BLOCK_CODING_BENCH when set, otherwise built in build/bench
# (RelWithDebInfo, no sanitizers). Everything it mounts is unmounted and its temporary folder
# removed when it ends, also on Ctrl-C. Exits non-zero when a workload failed (its cell reads
# "fail"), e.g. a tree that does not read back identical.
# The workloads and the clean-up are called by name and from traps.
# shellcheck disable=SC2317
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)

size_mib=${BENCH_SIZE_MIB:-1024}
small_files=${BENCH_FILES:-5000}
fio_seconds=${BENCH_FIO_SECONDS:-20}
coding_mib=${BENCH_CODING_MIB:-1024}
tree=${BENCH_TREE:-/usr/include}
parent=${BENCH_DIR:-${TMPDIR:-/tmp}}
drop=yes
usage() { sed -n '/^#   bench\/volume-bench.sh/,/^#   --no-drop-caches/s/^# \{0,1\}//p' "$0"; }
while [[ $# -gt 0 ]]; do
  case "$1" in
    --quick) size_mib=64 small_files=500 fio_seconds=3 coding_mib=64 tree=/usr/include/linux ;;
    --size) size_mib=$2; shift ;;
    --files) small_files=$2; shift ;;
    --fio-seconds) fio_seconds=$2; shift ;;
    --coding-mib) coding_mib=$2; shift ;;
    --tree) tree=$2; shift ;;
    --dir) parent=$2; shift ;;
    --no-drop-caches) drop=no ;;
    -h|--help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
  shift
done
for number in "$size_mib" "$small_files" "$fio_seconds" "$coding_mib"; do
  [[ "$number" =~ ^[1-9][0-9]*$ ]] || { echo "volume-bench: '$number' is not a positive number" >&2; exit 2; }
done
[[ -d "$tree" ]] || { echo "volume-bench: $tree is not a folder" >&2; exit 2; }

examples=/usr/share/doc/libfuse3-dev/examples
if [[ ! -f "$examples/passthrough.c" ]]; then
  echo "volume-bench: libfuse's examples are missing from $examples (install libfuse3-dev)" >&2
  exit 77
fi

tvlfsctl=${TVLFSCTL:-}
coding_bench=${BLOCK_CODING_BENCH:-}
if [[ -z "$tvlfsctl" || -z "$coding_bench" ]]; then
  "$repo/tools/install-deps"
  build="$repo/build/bench"
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVARIN_SANITIZE=OFF >/dev/null
  cmake --build "$build" --target tvlfsctl block_coding_bench >/dev/null
  tvlfsctl=${tvlfsctl:-$build/tools/tvlfsctl/tvlfsctl}
  coding_bench=${coding_bench:-$build/bench/block_coding_bench}
fi

# ---- mounts, and their removal whatever way the run ends ----------------------------------

work=$(mktemp -d "$parent/volume-bench.XXXXXX")
mount_points=()
mount_pids=()
volume_pid=""

# Stops a process with SIGTERM (SIGKILL after 10 s) and returns its exit status.
stop_process() {
  local pid=$1 status=0
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || status=$?
  return "$status"
}
cleanup() {
  local status=$? pid point
  trap - EXIT INT TERM
  for pid in "${mount_pids[@]}"; do stop_process "$pid" || true; done
  # The volume ends its own mount and must end well, or the run has failed.
  if [[ -n "$volume_pid" ]] && ! stop_process "$volume_pid"; then
    echo "volume-bench: the volume did not stop cleanly:" >&2
    cat "$work/mnt-volume.log" >&2
    status=1
  fi
  for point in "${mount_points[@]}"; do
    if mountpoint -q "$point"; then fusermount3 -uz "$point" || status=1; fi
  done
  # The passthrough mounts show the whole root file system: never descend into a mount.
  rm -rf --one-file-system "$work" || status=1
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

wait_for_mount() {
  local point=$1 pid=$2 log=$3
  for _ in $(seq 1 100); do
    mountpoint -q "$point" && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "volume-bench: nothing mounted at $point" >&2
  cat "$log" >&2
  exit 1
}

# libfuse's passthrough example fixes its cache settings in its init handler (and libfuse 3.14
# has no direct_io mount option), so the copy compiled here takes them from macros instead.
build_passthrough() {
  local direct_io=$1 timeout=$2 out=$3
  sed -e 's/cfg->\(entry\|attr\|negative\)_timeout = 0;/cfg->\1_timeout = PASS_TIMEOUT;/' \
      -e 's/cfg->use_ino = 1;/cfg->use_ino = 1; cfg->direct_io = PASS_DIRECT_IO;/' \
    "$examples/passthrough.c" > "$work/passthrough.c"
  [[ $(grep -c '_timeout = PASS_TIMEOUT;\|direct_io = PASS_DIRECT_IO;' "$work/passthrough.c") -eq 4 ]] || {
    echo "volume-bench: $examples/passthrough.c no longer sets its cache as expected" >&2; exit 1; }
  # The HAVE_ flags are what libfuse's own build finds on Linux with glibc.
  # shellcheck disable=SC2046
  cc -O2 -I"$examples" -DHAVE_UTIMENSAT -DHAVE_POSIX_FALLOCATE -DHAVE_SETXATTR \
    -DHAVE_COPY_FILE_RANGE -DPASS_DIRECT_IO="$direct_io" -DPASS_TIMEOUT="$timeout" \
    "$work/passthrough.c" -o "$out" $(pkg-config fuse3 --cflags --libs)
}

# Mounts the passthrough example at POINT (stopped first when the run ends); it shows the whole
# root file system, so the store is the folder DATA seen through the mount.
mount_passthrough() {
  local binary=$1 point=$2 data=$3
  mkdir -p "$point" "$data"
  "$binary" -f -o auto_unmount "$point" > "$point.log" 2>&1 &
  mount_pids+=($!)
  mount_points+=("$point")
  wait_for_mount "$point" "$!" "$point.log"
}

build_passthrough 1 0 "$work/passthrough-dio"
build_passthrough 0 1 "$work/passthrough-cache"
mount_passthrough "$work/passthrough-dio" "$work/mnt-pass-dio" "$work/pass-dio"
mount_passthrough "$work/passthrough-cache" "$work/mnt-pass-cache" "$work/pass-cache"

"$tvlfsctl" keygen > "$work/keys"
mkdir -p "$work/volume-root" "$work/mnt-volume"
"$tvlfsctl" mount --keys "$work/keys" "$work/volume-root" "$work/mnt-volume" > "$work/mnt-volume.log" 2>&1 &
volume_pid=$!
mount_points+=("$work/mnt-volume")
wait_for_mount "$work/mnt-volume" "$!" "$work/mnt-volume.log"

mkdir -p "$work/plain"
targets=(plain pass_dio pass_cache volume)
declare -A target_dir=(
  [plain]="$work/plain"
  [pass_dio]="$work/mnt-pass-dio$work/pass-dio"
  [pass_cache]="$work/mnt-pass-cache$work/pass-cache"
  [volume]="$work/mnt-volume"
)

tar -C "$tree" -cf "$work/tree.tar" .
mkdir "$work/reference"
tar -C "$work/reference" -xf "$work/tree.tar"
tree_entries=$(tar -tf "$work/tree.tar" | wc -l)
tree_mib=$(( $(stat -c %s "$work/tree.tar") / 1048576 ))

# ---- workloads ----------------------------------------------------------------------------

caches_dropped=no
if [[ "$drop" == yes && -w /proc/sys/vm/drop_caches ]]; then caches_dropped=yes; fi
drop_caches() {
  sync
  if [[ "$caches_dropped" == yes ]]; then echo 3 > /proc/sys/vm/drop_caches; fi
}

# Each workload runs in one target folder and prints its figure: a rate, or seconds for the
# tree workloads. A failing workload returns non-zero. Removals start from synced files: on a
# disk mounted with online discard, removing files already written costs far more than
# removing ones still in the page cache.
started=0
start_clock() { started=$EPOCHREALTIME; }
elapsed() { awk -v a="$started" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f", b - a }'; }
rate() { awk -v n="$1" -v a="$started" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", n / (b - a) }'; }

run_seq_write() {
  sync; start_clock
  dd if=/dev/zero of="$1/big" bs=1M count="$size_mib" conv=fsync status=none || return 1
  rate "$size_mib"
}
run_seq_read_cold() {
  drop_caches; start_clock
  dd if="$1/big" of=/dev/null bs=1M status=none || return 1
  rate "$size_mib"
}
run_seq_read_warm() {
  start_clock
  dd if="$1/big" of=/dev/null bs=1M status=none || return 1
  rate "$size_mib"
}
run_read_4k() {
  start_clock
  dd if="$1/big" of=/dev/null bs=4k status=none || return 1
  rate "$size_mib"
}
run_write_4k() {
  sync; start_clock
  dd if=/dev/zero of="$1/writes" bs=4k count=$((size_mib * 256)) conv=fsync status=none || return 1
  rate "$size_mib"
  rm "$1/writes" || return 1
}
# Random 4 KiB requests over the sequential file, 70 % reads; prints read plus write IOPS.
run_fio() {
  local terse
  terse=$(fio --name=random --filename="$1/big" --size="${size_mib}M" --rw=randrw --rwmixread=70 \
              --bs=4k --ioengine=psync --invalidate=0 --time_based --runtime="$fio_seconds" \
              --minimal 2>"$work/fio.err") || { cat "$work/fio.err" >&2; return 1; }
  awk -F';' '{ printf "%.0f", $8 + $49 }' <<< "$terse"
  rm "$1/big" || return 1
}
run_small_create() {
  local i
  mkdir "$1/small" || return 1; start_clock
  for ((i = 1; i <= small_files; i++)); do echo "small file $i" > "$1/small/$i" || return 1; done
  rate "$small_files"
}
run_small_read() {
  start_clock
  cat "$1"/small/* > /dev/null || return 1
  rate "$small_files"
}
run_small_stat() {
  start_clock
  stat -c %s "$1"/small/* > /dev/null || return 1
  rate "$small_files"
}
run_small_remove() {
  sync; start_clock
  rm -r "$1/small" || return 1
  rate "$small_files"
}
run_untar() {
  mkdir "$1/tree" || return 1; start_clock
  tar -C "$1/tree" -xf "$work/tree.tar" || return 1
  elapsed
}
run_diff() {
  start_clock
  diff -r --no-dereference "$work/reference" "$1/tree" > "$work/diff.out" || { head "$work/diff.out" >&2; return 1; }
  elapsed
}
run_remove_tree() {
  sync; start_clock
  rm -r "$1/tree" || return 1
  elapsed
}

cold_note=""
[[ "$caches_dropped" == yes ]] || cold_note=" (caches not dropped)"
# name|label|unit; "s" figures are seconds (lower is better), the rest rates.
workloads=(
  "seq_write|sequential write ${size_mib} MiB, 1 MiB requests|MiB/s"
  "seq_read_cold|sequential read, cold$cold_note|MiB/s"
  "seq_read_warm|sequential read, warm|MiB/s"
  "read_4k|reads in 4 KiB requests, warm|MiB/s"
  "fio|fio 4 KiB random 70/30, ${fio_seconds} s|IOPS"
  "write_4k|writes in 4 KiB requests, new file|MiB/s"
  "small_create|${small_files} small files: create|files/s"
  "small_read|${small_files} small files: read|files/s"
  "small_stat|${small_files} small files: stat|files/s"
  "small_remove|${small_files} small files: remove|files/s"
  "untar|unpack ${tree} (${tree_entries} entries, ${tree_mib} MiB)|s"
  "diff|diff it against a plain copy|s"
  "remove_tree|remove it|s"
)

declare -A figure
failed=0
for entry in "${workloads[@]}"; do
  IFS='|' read -r name label _ <<< "$entry"
  printf '%-44s' "$label" >&2
  # Targets take turns within each workload, so a change in the machine's load hits all alike.
  for target in "${targets[@]}"; do
    if value=$("run_$name" "${target_dir[$target]}"); then
      figure[$name,$target]=$value
    else
      figure[$name,$target]=fail
      failed=1
    fi
    printf ' %s=%s' "$target" "${figure[$name,$target]}" >&2
  done
  echo >&2
done

echo "block coding in memory, ${coding_mib} MiB ..." >&2
coding_status=0
coding_output=$("$coding_bench" "$coding_mib") || coding_status=$?
if [[ $coding_status -ne 0 ]]; then failed=1; fi

# ---- the table ----------------------------------------------------------------------------

# The volume's speed over another's: above 1 the volume is faster.
speed_ratio() {
  local volume=$1 other=$2 unit=$3
  awk -v v="$volume" -v o="$other" -v u="$unit" 'BEGIN {
    if (v == "fail" || o == "fail" || v + 0 == 0 || o + 0 == 0) { print "-"; exit }
    r = (u == "s") ? o / v : v / o
    printf (r >= 0.1 ? "%.2f" : "%.2g"), r }'
}
label_width=0
for entry in "${workloads[@]}"; do
  IFS='|' read -r _ label _ <<< "$entry"
  (( ${#label} > label_width )) && label_width=${#label}
done
row_format="%-${label_width}s %-8s %10s %10s %10s %10s %7s %7s %7s\n"
echo
echo "Volume benchmark, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "store: $(df --output=source,fstype "$work" | tail -1 | tr -s ' ') ($parent)"
echo "pass dio: libfuse passthrough, direct_io, zero timeouts; pass cache: page cache, 1 s timeouts"
echo "ratios: the volume's speed over the other's (above 1 the volume is faster)"
echo
# shellcheck disable=SC2059
printf "$row_format" workload unit plain "pass dio" "pass cache" volume "v/plain" "v/dio" "v/cache"
for entry in "${workloads[@]}"; do
  IFS='|' read -r name label unit <<< "$entry"
  volume=${figure[$name,volume]}
  # shellcheck disable=SC2059
  printf "$row_format" "$label" "$unit" "${figure[$name,plain]}" "${figure[$name,pass_dio]}" \
    "${figure[$name,pass_cache]}" "$volume" \
    "$(speed_ratio "$volume" "${figure[$name,plain]}" "$unit")" \
    "$(speed_ratio "$volume" "${figure[$name,pass_dio]}" "$unit")" \
    "$(speed_ratio "$volume" "${figure[$name,pass_cache]}" "$unit")"
done
echo
printf "%-${label_width}s %8s\n" "block coding in memory, ${coding_mib} MiB" MiB/s
while IFS=$'\t' read -r label value; do
  if [[ -n "$label" ]]; then printf "%-${label_width}s %8s\n" "$label" "$value"; fi
done <<< "$coding_output"
[[ $coding_status -eq 0 ]] || echo "block coding: failed (status $coding_status)"
exit "$failed"
