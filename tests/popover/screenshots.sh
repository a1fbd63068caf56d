#!/bin/sh
# Writes PNGs of the popover (light, dark, no limit, critical with the Quit row
# hovered) and of the Settings window into the folder given (default:
# screenshots/ in the build folder), using the view tests' own fixtures.
# Usage: tests/popover/screenshots.sh [build-dir] [out-dir]
set -eu
build=${1:-build/default}
out=${2:-$build/screenshots}
mkdir -p "$out"
out=$(cd "$out" && pwd)
export QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software METERLARK_SCREENSHOT_DIR="$out"
"$build/tests/popover/tst_popoverview" screenshots followsPalette >/dev/null
"$build/tests/popover/tst_settingsview" freshDefaults warningsOffHidesThresholds >/dev/null
ls "$out"/*.png
