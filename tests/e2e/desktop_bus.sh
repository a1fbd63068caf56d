# The session bus of a desktop under test (tests/e2e/gnome_session.sh, kde_session.sh). Like every test's
# bus it names no standard service directory: its only one is the session's own, holding links to the
# D-Bus services that the desktop's own Debian packages install. What else is installed on the machine
# (another desktop's notification server, say) is never activated in the session.
#
#   desktop_bus_config DIR PACKAGE...   writes DIR/bus.conf and DIR/bus-services/
#   desktop_bus_config DIR              the same with no service at all (a stand-in system bus)
desktop_bus_config() {
  local dir=$1 f
  shift
  mkdir -p "$dir/bus-services" || return 1
  if [ "$#" -gt 0 ]; then
    dpkg -L "$@" 2>/dev/null | grep -E '^/usr/share/dbus-1/services/[^/]+\.service$' | while read -r f; do
      [ -f "$f" ] && ln -sf "$f" "$dir/bus-services/"
    done
  fi
  sed "s|@METERLARK_TEST_BUS_SERVICES@|$dir/bus-services|" \
    "$(dirname "${BASH_SOURCE[0]}")/../support/private-session-bus.conf.in" > "$dir/bus.conf" || return 1
  chmod -R a+rX "$dir/bus-services" "$dir/bus.conf"
}
