#!/usr/bin/env bash
# End to end on GNOME, as a user meets it: a headless GNOME Shell 43 (Wayland, with its Xwayland) with the
# AppIndicator extension as the tray host, Meterlark installed in a throwaway user's ~/.local, real clicks
# and keys through the shell's own seat (tests/e2e/gnome_session.sh, gnome_checks.sh).
#
#   gnome_e2e.sh <meterlark program> <source tree> [picture.png]
#
# Checks (gnome_checks.sh): the icon and its label reach the top bar; a click on it and "Open Meterlark"
# open the popover within 150 px of the icon just under the top bar, not listed in Alt+Tab; a click on the
# wallpaper closes it, and Escape does; Settings and History each close with one click on their title
# bar's close button; the idle ring stands out from the top bar; the icon is back within 5 s after each
# of 10 restarts of the tray host (the extension off and on); "Quit Meterlark" ends the program with
# status 0. With a picture path, the top right of the screen with the popover open is saved there.
set -u
program=$1
src=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/gnome_session.sh"
. "$here/gnome_checks.sh"
export ML_GN_PICTURE=${3:-}
ML_GN_RESTARTS=${ML_GN_RESTARTS:-10}

done_() {
  ml_gn_stop
  [ -n "$ML_GN_CREATED_USER" ] && userdel "$ML_GN_CREATED_USER" 2>/dev/null
  if [ -n "${KEEP:-}" ]; then echo "logs and screenshots: $ML_GN"; else rm -rf "$ML_GN"; fi
}
ml_gn_start || { done_; exit 1; }
trap done_ EXIT
# A copy the session's user can read (the build tree may be in /root).
mkdir -p "$ML_GN/prog"; cp "$program" "$ML_GN/prog/meterlark"
ml_gn_install "$ML_GN/prog/meterlark" "$src" || exit 1
ml_gn_checks a b c d e f h
