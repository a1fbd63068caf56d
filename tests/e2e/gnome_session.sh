# A throwaway GNOME Shell 43 session for the end-to-end test (tests/e2e/gnome_e2e.sh): headless Wayland
# (one 1280x800 virtual monitor, software rendering) with its Xwayland, the AppIndicator extension as the tray
# host, run as a throwaway user (the current one when not root) in a private session bus. Real input goes
# through the shell's own seat (Clutter virtual pointer and keyboard).
# Usage: . gnome_session.sh; ml_gn_start; ml_gn_install PROGRAM SRC; ml_gn_app_start [ARGS]; ml_gn_js CODE;
#        ml_gn_click X Y [BUTTON]; ml_gn_key NAME [MODIFIER]; ml_gn_shot FILE [WxH+X+Y]; ml_gn_stop
# Three tricks make it run here:
# - a stand-in system bus: gnome-shell's login manager dies when /run/systemd/seats exists but no system bus
#   answers, so the shell gets an empty private bus of the user's as DBUS_SYSTEM_BUS_ADDRESS;
# - GNOME 43 has no --unsafe-mode switch: a four-line extension turns unsafe mode on, so that
#   org.gnome.Shell.Eval and org.gnome.Shell.Screenshot answer gdbus;
# - input is a Clutter virtual device created inside the shell through Eval (no uinput, no root).
# The session and the program get a user's PATH (~/.local/bin first): GLib hides a desktop entry whose Exec is
# not on PATH. gjs must be installed: GNOME's notification service runs on it. The packages are in
# script/packages.txt.
. "$(dirname "${BASH_SOURCE[0]}")/desktop_bus.sh"
# The packages whose D-Bus services the session may activate: the shell's own (its notifications and
# calendar servers), dconf (gsettings), the accessibility bus.
ML_GN_BUS_PACKAGES=(gnome-shell dconf-service at-spi2-core evolution-data-server-common glib-networking-services)
ML_GN_USER=${ML_GN_USER:-mlgnome-e2e}
ML_GN_CREATED_USER=""
ML_GN_APPIND=ubuntu-appindicators@ubuntu.com
ML_GN_RIG=unsafe-rig@meterlark.test
ML_GN_SIZE=${ML_GN_SIZE:-1280x800}

ml_gn_tools() { # checks the programs the session needs; when root, makes the throwaway user
  local t
  for t in gnome-shell gjs gdbus gsettings dbus-run-session dbus-daemon Xwayland convert; do
    command -v "$t" >/dev/null || { echo "$t is missing (script/packages.txt)"; return 1; }
  done
  [ -d "/usr/share/gnome-shell/extensions/$ML_GN_APPIND" ] ||
    { echo "the AppIndicator extension is missing (gnome-shell-extension-appindicator, script/packages.txt)"; return 1; }
  if [ "$(id -u)" != 0 ]; then ML_GN_USER=$(id -un); ML_GN_AS=(); return 0; fi
  # Xwayland refuses a socket folder that another user made (an X server started by a non-root user
  # first): it gets the owner and mode the system gives it at boot.
  [ -d /tmp/.X11-unix ] && { chown root:root /tmp/.X11-unix; chmod 1777 /tmp/.X11-unix; }
  ML_GN_AS=(runuser -u "$ML_GN_USER" --)
  if ! id "$ML_GN_USER" >/dev/null 2>&1; then
    useradd --system --no-create-home --shell /usr/sbin/nologin "$ML_GN_USER" || return 1
    ML_GN_CREATED_USER=$ML_GN_USER
  fi
}

ml_gn_start() { # a fresh state dir ($ML_GN) and home ($ML_GN_HOME); returns when the shell answers
  ml_gn_tools || return 1
  ML_GN=$(mktemp -d /tmp/ml-gnome.XXXX); chmod 755 "$ML_GN"; export ML_GN
  ML_GN_HOME=$ML_GN/home; : > "$ML_GN/pgids"
  local x=$ML_GN_HOME/.local/share/gnome-shell/extensions/$ML_GN_RIG
  mkdir -p "$x" "$ML_GN/run" "$ML_GN/shots" "$ML_GN_HOME/.local/bin"; chmod 700 "$ML_GN/run"; chown "$ML_GN_USER:" "$ML_GN"
  cat > "$x/extension.js" <<'EOF'
// Test sessions only: GNOME Shell 43 has no --unsafe-mode switch; this turns unsafe mode on (as Looking Glass can).
class Extension {
    enable() { global.context.unsafe_mode = true; }
    disable() { global.context.unsafe_mode = false; }
}
function init() { return new Extension(); }
EOF
  printf '{"uuid": "%s", "name": "Test session: unsafe mode", "description": "Lets org.gnome.Shell.Eval and Screenshot answer gdbus. Throwaway test sessions only.", "shell-version": ["43"]}\n' \
    "$ML_GN_RIG" > "$x/metadata.json"
  chown -R "$ML_GN_USER:" "$ML_GN_HOME" "$ML_GN/run" "$ML_GN/shots"
  desktop_bus_config "$ML_GN/session-bus" "${ML_GN_BUS_PACKAGES[@]}" || return 1
  desktop_bus_config "$ML_GN/system-bus" || return 1
  setsid "${ML_GN_AS[@]}" env -i HOME="$ML_GN_HOME" XDG_RUNTIME_DIR="$ML_GN/run" LANG=C.UTF-8 \
    PATH="$ML_GN_HOME/.local/bin:/usr/local/bin:/usr/bin:/bin" XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=GNOME \
    dbus-run-session --config-file="$ML_GN/session-bus/bus.conf" -- bash -c '
      R=$XDG_RUNTIME_DIR
      gsettings set org.gnome.shell disable-user-extensions false
      gsettings set org.gnome.shell enabled-extensions "['"'$ML_GN_APPIND', '$ML_GN_RIG'"']"
      gsettings set org.gnome.shell welcome-dialog-last-shown-version 999
      gsettings set org.gnome.desktop.interface enable-animations false
      dbus-daemon --config-file='"$ML_GN"'/system-bus/bus.conf --nofork --address=unix:path=$R/system_bus >/dev/null 2>&1 &
      for i in $(seq 50); do [ -S $R/system_bus ] && break; sleep 0.1; done
      DBUS_SYSTEM_BUS_ADDRESS=unix:path=$R/system_bus gnome-shell --headless --wayland \
        --virtual-monitor '"$ML_GN_SIZE"' --wayland-display wayland-gnome > '"$ML_GN"'/shell.log 2>&1 & S=$!
      for i in $(seq 300); do
        kill -0 $S 2>/dev/null || exit 1
        [ -S $R/wayland-gnome ] && gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell \
          --method org.gnome.Shell.Eval 1 2>/dev/null | grep -q true && break
        sleep 0.2
      done
      # The shell started its Xwayland (no systemd here: at once, not on demand); a program of the session
      # gets its DISPLAY and XAUTHORITY as gnome-session would hand them on.
      x() { gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell --method org.gnome.Shell.Eval \
              "imports.gi.GLib.getenv(\"$1\")" | sed -n "s/^(true, .\"\(.*\)\".)\$/\1/p"; }
      printf "%s\n" DISPLAY=$(x DISPLAY) XAUTHORITY=$(x XAUTHORITY) \
        HOME=$HOME XDG_RUNTIME_DIR=$R WAYLAND_DISPLAY=wayland-gnome LANG=C.UTF-8 PATH=$PATH \
        DBUS_SESSION_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=GNOME \
        > '"$ML_GN"'/env.tmp && mv '"$ML_GN"'/env.tmp '"$ML_GN"'/env
      wait $S' > "$ML_GN/session.log" 2>&1 < /dev/null &
  local g=$!; echo $g >> "$ML_GN/pgids"; disown $g
  for _ in $(seq 600); do [ -s "$ML_GN/env" ] && break; kill -0 $g 2>/dev/null || break; sleep 0.1; done
  [ -s "$ML_GN/env" ] || { echo "gnome-shell did not come up:"; tail -5 "$ML_GN/shell.log"; return 1; }
  ml_gn_js 'Main.overview.hide(); 1' >/dev/null
  sleep 1
}

# A command as the user, in the session's environment (and nothing else of ours).
ml_gn_in() { local e; mapfile -t e < "$ML_GN/env"; "${ML_GN_AS[@]}" env -i "${e[@]}" "$@"; }

# Lays Meterlark out in the user's ~/.local as `cmake --install BUILD --prefix ~/.local` does. Given a build
# tree, its install script runs (with its manifest written to the state dir, so the build is left as it was);
# given a program, that program, with the desktop entry and icon from SRC/packaging.
ml_gn_install() { # BUILD_DIR_OR_PROGRAM [SRC]
  local p=$ML_GN_HOME/.local
  if [ -f "$1/cmake_install.cmake" ]; then
    sed "s#file(WRITE \"[^\"]*/\${CMAKE_INSTALL_MANIFEST}\"#file(WRITE \"$ML_GN/\${CMAKE_INSTALL_MANIFEST}\"#" \
      "$1/cmake_install.cmake" > "$ML_GN/cmake_install.cmake"
    cmake -DCMAKE_INSTALL_PREFIX="$p" -P "$ML_GN/cmake_install.cmake" > "$ML_GN/install.log" 2>&1 ||
      { echo "install failed: $(tail -1 "$ML_GN/install.log")"; return 1; }
  else
    install -D -m755 "$1" "$p/bin/meterlark"
    if [ -d "${2:-.}/packaging" ]; then
      install -D -m644 "${2:-.}"/packaging/*.desktop -t "$p/share/applications/"
      install -D -m644 "${2:-.}"/packaging/*.svg -t "$p/share/icons/hicolor/scalable/apps/"
    fi
  fi
  chown -R "$ML_GN_USER:" "$p"
  [ -x "$p/bin/meterlark" ] || { echo "no bin/meterlark after the install"; return 1; }
}

# Starts ~/.local/bin/meterlark ARGS as the user with the session's environment only (plus the words of
# $ML_GNOME_EXTRA_ENV, e.g. QT_WAYLAND_CLIENT_BUFFER_INTEGRATION=wayland-egl, to try a variant).
# Sets ML_GN_APP (its PID); its exit status lands in $ML_GN/app.rc.
ml_gn_app_start() {
  local e; mapfile -t e < "$ML_GN/env"
  rm -f "$ML_GN/app.rc" "$ML_GN/app.pid"
  # shellcheck disable=SC2086
  setsid "${ML_GN_AS[@]}" env -i "${e[@]}" ${ML_GNOME_EXTRA_ENV:-} sh -c \
    '"$HOME/.local/bin/meterlark" "$@" > '"$ML_GN"'/app.log 2>&1 & echo $! > '"$ML_GN"'/app.pid; wait $!; echo $? > '"$ML_GN"'/app.rc' \
    sh "$@" < /dev/null > /dev/null 2>&1 &
  echo $! >> "$ML_GN/pgids"; disown $!
  for _ in $(seq 50); do [ -s "$ML_GN/app.pid" ] && break; sleep 0.05; done
  ML_GN_APP=$(cat "$ML_GN/app.pid" 2>/dev/null)
}

# JavaScript in the shell; prints the value (a string without its JSON quotes); status 1 when Eval refused.
ml_gn_js() {
  local out
  out=$(ml_gn_in gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell \
        --method org.gnome.Shell.Eval "$1" 2>/dev/null)
  case "$out" in "(true, '"*) ;; *) return 1 ;; esac
  out=${out#"(true, '"}; out=${out%"')"}; out=${out#\"}; printf '%s\n' "${out%\"}"
}

# Real input through the shell's seat: a virtual pointer and keyboard made once inside the shell.
ML_GN_DEV='const C=imports.gi.Clutter, G=imports.gi.GLib; if(!global._mlP){const s=C.get_default_backend().get_default_seat();
global._mlP=s.create_virtual_device(C.InputDeviceType.POINTER_DEVICE); global._mlK=s.create_virtual_device(C.InputDeviceType.KEYBOARD_DEVICE);}
const P=global._mlP, K=global._mlK, t=()=>G.get_monotonic_time();'
ml_gn_move() { ml_gn_js "$ML_GN_DEV P.notify_absolute_motion(t(), $1, $2); 1" >/dev/null; }
ml_gn_click() { # X Y [BUTTON]
  ml_gn_js "$ML_GN_DEV P.notify_absolute_motion(t(), $1, $2); P.notify_button(t(), ${3:-1}, C.ButtonState.PRESSED);
    P.notify_button(t()+1000, ${3:-1}, C.ButtonState.RELEASED); 1" >/dev/null
}
ml_gn_key() { # NAME [MODIFIER], Clutter key names: Escape, F4 Alt_L
  local k="K.notify_keyval(t(), C.KEY_$1, C.KeyState.PRESSED); K.notify_keyval(t(), C.KEY_$1, C.KeyState.RELEASED);"
  [ -n "${2:-}" ] && k="K.notify_keyval(t(), C.KEY_$2, C.KeyState.PRESSED); $k K.notify_keyval(t(), C.KEY_$2, C.KeyState.RELEASED);"
  ml_gn_js "$ML_GN_DEV $k 1" >/dev/null
}

# The whole screen as the shell draws it, optionally cropped to WxH+X+Y.
ml_gn_shot() { # FILE [CROP]
  local tmp=$ML_GN/shots/shot.png
  rm -f "$tmp"
  ml_gn_in gdbus call --session --dest org.gnome.Shell.Screenshot --object-path /org/gnome/Shell/Screenshot \
    --method org.gnome.Shell.Screenshot.Screenshot false false "$tmp" >/dev/null 2>&1 && [ -s "$tmp" ] || return 1
  if [ -n "${2:-}" ]; then convert "$tmp" -crop "$2" +repage "$1"; else cp "$tmp" "$1"; fi
}

# Ends what ml_gn_start and ml_gn_app_start began: each process group they made, by its id.
ml_gn_stop() {
  local g
  [ -s "$ML_GN/pgids" ] || return 0
  for g in $(cat "$ML_GN/pgids"); do kill -TERM -- -"$g" 2>/dev/null; done
  for _ in $(seq 30); do
    for g in $(cat "$ML_GN/pgids"); do kill -0 -- -"$g" 2>/dev/null && break; done || break
    sleep 0.1
  done
  for g in $(cat "$ML_GN/pgids"); do kill -KILL -- -"$g" 2>/dev/null; done
  : > "$ML_GN/pgids"
}
