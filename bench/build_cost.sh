#!/usr/bin/env bash
# What a clean build and test run costs on a machine like the one CI runs on: a fresh clone of
# HEAD, set up, built and tested the way .ci/run does it, on two processors
# (BUILD_COST_CPUS=0,1) with the compiler cache off. Prints the processor minutes of the build
# and of the tests, and the longest single compile.
#
# Run it on a quiet machine: processor time grows when other work shares the processors' caches.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cpus="${BUILD_COST_CPUS:-0,1}"
[ -x /usr/bin/time ] || { echo "build_cost: /usr/bin/time is needed (Debian: time)" >&2; exit 1; }

work="$(mktemp -d /tmp/vyrn-build-cost-XXXXXX)"
trap 'rm -rf "$work"' EXIT
git clone -q "$root" "$work/src"
"$work/src/scripts/setup" >/dev/null

# Each compile's user and system seconds and its output file.
cat >"$work/timecc" <<EOF
#!/bin/sh
out=""; prev=""
for a in "\$@"; do [ "\$prev" = "-o" ] && out="\$a"; prev="\$a"; done
exec /usr/bin/time -a -o "$work/compiles.log" -f "%U %S \$out" "\$@"
EOF
chmod +x "$work/timecc"

export CCACHE_DISABLE=1 VYRN_BUILD_DIR="$work/build" VYRN_BUILD_BENCH=OFF
export CMAKE_CXX_COMPILER_LAUNCHER="$work/timecc" CMAKE_C_COMPILER_LAUNCHER="$work/timecc"
taskset -c "$cpus" /usr/bin/time -o "$work/build.time" -f "%e %U %S" \
    "$work/src/scripts/build" >"$work/build.log" || { tail -30 "$work/build.log"; exit 1; }
(cd "$work/build" && VYRN_UI_HEADLESS=1 taskset -c "$cpus" /usr/bin/time -o "$work/test.time" \
    -f "%e %U %S" sh -c 'ctest -j "$(nproc)" --timeout 300 >"$0"' "$work/test.log") ||
    { tail -20 "$work/test.log"; failed=1; }

python3 - "$work" "$cpus" <<'PY'
import sys
work, cpus = sys.argv[1], sys.argv[2]
def times(name):
    wall, user, sys_ = (float(x) for x in open(f"{work}/{name}").read().split()[-3:])
    return wall, (user + sys_) / 60
bw, bc = times("build.time")
tw, tc = times("test.time")
compiles = []
for line in open(f"{work}/compiles.log"):
    parts = line.split()
    if len(parts) == 3 and parts[0][0].isdigit():
        compiles.append((float(parts[0]) + float(parts[1]), parts[2]))
longest = max(compiles)
# Where the build's time goes: the targets that cost most.
targets = {}
for cpu, out in compiles:
    name = out.split(".dir/")[0].rsplit("/", 1)[-1] if ".dir/" in out else out
    targets[name] = targets.get(name, 0.0) + cpu
print(f"processors {cpus}")
print(f"build  {bw / 60:6.1f} min wall  {bc:6.1f} CPU-min  (goal < 40); {len(compiles)} compiles")
print(f"tests  {tw / 60:6.1f} min wall  {tc:6.1f} CPU-min")
print(f"total  {(bw + tw) / 60:6.1f} min wall  {bc + tc:6.1f} CPU-min  (budget < 50)")
print(f"longest compile {longest[0]:.1f} s (goal < 60): {longest[1]}")
for name, cpu in sorted(targets.items(), key=lambda t: -t[1])[:8]:
    print(f"  {cpu / 60:6.1f} CPU-min  {name}")
PY
# A failed test still leaves the figures above true; the run says so and ends non-zero.
if [ "${failed:-0}" = 1 ]; then echo "build_cost: a test failed (see above)" >&2; exit 1; fi
