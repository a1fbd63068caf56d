#!/usr/bin/env bash
# End to end on GNOME, as a user meets it: a headless GNOME Shell 43 (Wayland, with its Xwayland) with the
# AppIndicator extension as the tray host, Meterlark installed in a throwaway user's ~/.local, real clicks
# and keys through the shell's own seat (tests/e2e/gnome_session.sh, gnome_checks.sh).
#
#   gnome_e2e.sh <meterlark program> <source tree> [picture.png]
#
# Checks (gnome_checks.sh): the icon and its label reach the top bar; a click on it and "Open Meterlark"
# open the popover within 150 px of the icon just under the top bar, not listed in Alt+Tab; a click on the
# wallpaper closes it, so do a click on the top bar (used up) and Escape; Settings and History are known
# to the shell as Meterlark's and each closes with one click on its title bar's close button; the idle
# ring stands out from the top bar; the icon is back within 5 s after each of 10 restarts of the tray
# host (the extension off and on); "Quit Meterlark" ends the program with status 0; with the extension
# off, one notification names it, and the icon appears once it is on.
# With a picture path, the top right of the screen with the popover open is saved there.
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
ml_gn_checks a b c d e f h; status=$?

# No tray host (the extension off): one notification that names the extension; the icon goes up as soon
# as the extension is turned on.
ml_gn_js "Main.extensionManager.disableExtension('$ML_GN_APPIND'); 1" >/dev/null
ml_gn_wait 5 "!$ML_GN_IND" >/dev/null
for _ in $(seq 50); do [ -s "$ML_GN/app.rc" ] && break; sleep 0.1; done   # the last one has ended
ml_gn_data 30; ml_gn_app_start
said="Main.messageTray.getSources().reduce((n,s)=>n+s.notifications.filter(x=>/AppIndicator and KStatusNotifierItem Support/.test(x.bannerBodyText)).length,0)"
ok=1; fig="no notification naming the extension within 5 s"
if ml_gn_wait 5 "$said == 1" >/dev/null; then
  ml_gn_js "Main.extensionManager.enableExtension('$ML_GN_APPIND'); 1" >/dev/null
  if t=$(ml_gn_wait 5 "$ml_gn_icon_shown"); then
    n=$(ml_gn_js "$said"); fig="one notification names the extension; icon up ${t} ms after turning it on; notifications then: $n"
    [ "$n" = 1 ] && ok=0
  else fig="notified, but no icon within 5 s of turning the extension on"; fi
fi
ml_gn_result no-tray-host $ok "$fig" ""
kill -TERM "$ML_GN_APP" 2>/dev/null
[ "$status" = 0 ] && [ "$ok" = 0 ]
