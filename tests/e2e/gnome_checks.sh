# Meterlark's checks on the GNOME session of gnome_session.sh, each as a user would do it (clicks, keys,
# screenshots), the shell's own state (windows, top bar, tray menu) read through Eval.
# Usage: . gnome_session.sh; . gnome_checks.sh; ml_gn_start; ml_gn_install ...; ml_gn_checks a b c ...
# Each check prints "<name>: ok|FAIL  <figure>"; ML_GN_FAILED lists the failed ones with their figures.
# ML_GN_RESTARTS: how many times check f turns the tray host off and on (20 unless set);
# ML_GN_PICTURE: where check b saves the top right of the screen with the popover open.
ML_GN_IND='Object.values(Main.panel.statusArea).find(a=>a._indicator && /meterlark/i.test(a._indicator.id))'
ML_GN_NAMES="a:icon b:popover-near-icon c:popover-closes-on-desktop-click d:windows-closable-with-mouse
  e:idle-ring-visible f:survives-panel-restarts g:memory-after-windows h:quit"

ml_gn_now() { date +%s%3N; }
ml_gn_wait() { # SECONDS JS_CONDITION: polls until true; prints the ms it took, status 1 on timeout
  local t0 end; t0=$(ml_gn_now); end=$(( t0 + $(awk -v s="$1" 'BEGIN {printf "%d", s * 1000}') ))
  while :; do
    [ "$(ml_gn_js "($2) ? 1 : 0")" = 1 ] && { echo $(( $(ml_gn_now) - t0 )); return 0; }
    [ "$(ml_gn_now)" -ge "$end" ] && return 1
    sleep 0.1
  done
}
ml_gn_rect() { # JS_ACTOR: "x y w h" on the stage
  ml_gn_js "(()=>{const a=$1; const [x,y]=a.get_transformed_position(); const [w,h]=a.get_transformed_size();
    return [x,y,w,h].map(Math.round).join(' ')})()"
}
ml_gn_icon_shown="$ML_GN_IND && $ML_GN_IND.visible && $ML_GN_IND.mapped"
ml_gn_win_js() { # TITLE_REGEX: the app's first window whose title matches (a JS expression); override-redirect
  # windows (the popover's transparent outside-click catchers under Xwayland) are no windows of the user's
  echo "global.get_window_actors().map(a=>a.meta_window).find(w=>w.get_pid()==$ML_GN_APP && !w.is_override_redirect() && /$1/.test(w.get_title()||''))"
}
ML_GN_POP='^(?!.*(Settings|History))'   # the popover: the app's window that is neither Settings nor History
ml_gn_win() { # TITLE_REGEX: "x y w h" of that window's frame, empty when there is none
  ml_gn_js "(()=>{const w=$(ml_gn_win_js "$1"); if(!w) return ''; const r=w.get_frame_rect(); return [r.x,r.y,r.width,r.height].join(' ')})()"
}
ml_gn_icon_centre() { local r; r=$(ml_gn_rect "$ML_GN_IND") || return 1; set -- $r; echo "$(( $1 + $3 / 2 )) $(( $2 + $4 / 2 ))"; }
ml_gn_menu_item() { # LABEL: the centre of the tray menu's item with this label
  ml_gn_js "(()=>{const i=$ML_GN_IND.menu._getMenuItems().find(m=>m.label && m.label.text=='$1'); if(!i) return '';
    const [x,y]=i.get_transformed_position(); const [w,h]=i.get_transformed_size(); return [Math.round(x+w/2), Math.round(y+h/2)].join(' ')})()"
}
ml_gn_menu() { # LABEL: one click on the icon, then the item (status 2 when the click opened no menu)
  local c
  ml_gn_click $(ml_gn_icon_centre)
  ml_gn_wait 1.5 "$ML_GN_IND.menu.isOpen && $ML_GN_IND.menu._getMenuItems().length > 0" >/dev/null || return 2
  sleep 0.3; c=$(ml_gn_menu_item "$1"); [ -n "$c" ] || { ml_gn_key Escape; return 1; }
  ml_gn_click $c
}
ml_gn_open_popover() { # as a GNOME user would: one click on the icon, then "Open Meterlark" if a menu opened
  ml_gn_menu "Open Meterlark"
  ml_gn_wait 3 "$(ml_gn_win_js "$ML_GN_POP")" >/dev/null
  # and its outside-click catcher is up (an override-redirect window of the program's, under Xwayland)
  ml_gn_wait 3 "global.get_window_actors().some(a=>a.meta_window.get_pid()==$ML_GN_APP && a.meta_window.is_override_redirect())" >/dev/null
}
ml_gn_open_window() { # MENU_LABEL TITLE_REGEX
  ml_gn_menu "$1" && ml_gn_wait 5 "$(ml_gn_win_js "$2")" >/dev/null && sleep 0.5
}
ml_gn_gone() { ml_gn_wait "${2:-1.5}" "!($(ml_gn_win_js "$1"))" >/dev/null; }
ml_gn_close_keys() { # TITLE_REGEX: Escape, then Alt+F4, until the window is gone
  ml_gn_gone "$1" 0.1 && return 0
  ml_gn_key Escape; ml_gn_gone "$1" 1 && return 0
  ml_gn_key F4 Alt_L; ml_gn_gone "$1" 1.5
}
ml_gn_result() { # NAME OK FIGURE
  printf '%-34s %s  %s\n' "$1:" "$([ "$2" = 0 ] && echo ok || echo FAIL)" "$3"
  [ "$2" = 0 ] || ML_GN_FAILED="$ML_GN_FAILED $1($3)"
  ML_GN_FIGS="$ML_GN_FIGS $1=$4"
}
ml_gn_data() { # AGE_SECONDS: a fresh log of today: $10.50 (52 % of the default $20), records AGE_SECONDS old
  local d=$ML_GN_HOME/.local/share/vantrel/log t
  t=$(date -u -d "@$(( $(date +%s) - $1 ))" +%Y-%m-%dT%H:%M:%SZ)
  mkdir -p "$d"
  printf '{"provider":"anthropic","model":"claude-sonnet-4","timestamp":"%s","input_tokens":%s,"output_tokens":%s}\n' \
    "$t" 1000000 300000 "$t" 500000 100000 > "$d/agent.jsonl"
  chown -R "$ML_GN_USER:" "$ML_GN_HOME/.local/share/vantrel"
}
# Pixels in the ring icon's box whose luminance differs by >= 60 (of 255) from the top bar's background
# (the median of the bar's two top rows). Prints "COUNT BACKGROUND"; keeps the crop as $ML_GN/ring-$1.png.
ml_gn_ring_pixels() { # TAG
  local r bg
  r=$(ml_gn_rect "$ML_GN_IND._icon") || return 1; set -- "$1" $r
  ml_gn_move 640 "$(( ${ML_GN_SIZE#*x} - 20 ))"   # no hover highlight on the bar
  ml_gn_shot "$ML_GN/bar-$1.png" "${ML_GN_SIZE%x*}x40+0+0" || return 1
  convert "$ML_GN/bar-$1.png" -crop "$4x$5+$2+$3" +repage "$ML_GN/ring-$1.png"
  bg=$(convert "$ML_GN/bar-$1.png" -crop "${ML_GN_SIZE%x*}x2+0+0" -colorspace Gray -depth 8 gray:- | od -An -v -tu1 |
       tr -s ' ' '\n' | grep . | sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}')
  convert "$ML_GN/ring-$1.png" -colorspace Gray -depth 8 gray:- | od -An -v -tu1 | tr -s ' ' '\n' | grep . |
    awk -v b="$bg" '{d=$1-b; if (d<0) d=-d; if (d>=60) n++} END {print n+0, b}'
}

ml_gn_checks() { # "a b c ..." (letters or names; default all): runs them in a fixed order on one Meterlark
  local want=" ${*:-a b c d e f g h} " k n t c r ok fig x y w cx cy pb dx dy i back slow rss active
  for k in $ML_GN_NAMES; do case "$want" in *" ${k#*:} "*) want="$want ${k%%:*} " ;; esac; done
  on() { case "$want" in *" $1 "*) return 0 ;; esac; return 1; }
  ML_GN_FAILED=""; ML_GN_FIGS=""; ML_GN_OPENED=""
  ml_gn_wait 5 "!$ML_GN_IND" >/dev/null   # no item of an earlier run left in the bar
  ml_gn_data 30; t=$(ml_gn_now); ml_gn_app_start
  ml_gn_wait 5 "$ml_gn_icon_shown" >/dev/null && t=$(( $(ml_gn_now) - t )) || t=""
  sleep 1
  if on a; then
    r=$(ml_gn_js "$ML_GN_IND ? $ML_GN_IND._label && $ML_GN_IND._label.visible && $ML_GN_IND._label.text : 'no item'")
    n=$(ml_gn_in gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path /StatusNotifierWatcher \
      --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems | grep -o "'[^']*'" | wc -l)
    ok=1; if [ -z "$t" ]; then fig="not in the top bar after 5 s ($n registered)"
    else fig="shown after $t ms ($n registered), label '$r'"; [ "$t" -le 3000 ] && [ "$n" -ge 1 ] && [[ "$r" =~ ^\ Vantrel\ [0-9]+%$ ]] && ok=0; fi
    ml_gn_result icon $ok "$fig" "${t:-none}ms"
  fi
  [ -n "$t" ] || { ml_gn_result started 1 "no tray icon within 5 s; app log: $(head -c 300 "$ML_GN/app.log")" none; return 1; }
  on e && active=$(ml_gn_ring_pixels active)
  pb=$(ml_gn_js 'Main.layoutManager.panelBox.y + Main.layoutManager.panelBox.height')
  if on b; then
    ml_gn_open_popover; ML_GN_OPENED="$ML_GN_OPENED pop"
    set -- $(ml_gn_win "$ML_GN_POP"); read -r cx cy < <(ml_gn_icon_centre)
    if [ $# = 4 ]; then
      x=$1 y=$2 w=$3; dx=$(( x - cx > cx - x - w ? x - cx : cx - x - w )); [ $dx -lt 0 ] && dx=0; dy=$(( y - pb ))
      # not a window to switch to: absent from Alt+Tab's list
      n=$(ml_gn_js "(()=>{const w=$(ml_gn_win_js "$ML_GN_POP"); return global.display.get_tab_list(imports.gi.Meta.TabList.NORMAL, null).includes(w) ? 1 : 0})()")
      ok=1; [ $dx -le 150 ] && [ $dy -ge -4 ] && [ $dy -le 80 ] && [ "$n" = 0 ] && ok=0
      [ -n "${ML_GN_PICTURE:-}" ] && { sleep 0.5; ml_gn_move 640 700; ml_gn_shot "$ML_GN_PICTURE" 560x420+720+0; }
      ml_gn_result popover-near-icon $ok "frame $3x$4 at $x,$y; icon centre $cx,$cy: ${dx} px beside it, top ${dy} px below the bar; in Alt+Tab: $([ "$n" = 0 ] && echo no || echo yes)" "dx${dx}/dy${dy}"
    else ml_gn_result popover-near-icon 1 "no popover window after the click(s)" none; fi
  fi
  if on c; then
    ml_gn_win "$ML_GN_POP" | grep -q . || { ml_gn_open_popover; ML_GN_OPENED="$ML_GN_OPENED pop"; }
    # a spot of wallpaper: the first of these points that no window covers (the transparent catchers aside)
    c=$(ml_gn_js "(()=>{const ws=global.get_window_actors().map(a=>a.meta_window).filter(w=>!w.is_override_redirect()).map(w=>w.get_frame_rect());
      const p=[[200,700],[1080,700],[640,760],[200,300],[1080,300]].find(([x,y])=>!ws.some(r=>x>=r.x&&x<r.x+r.width&&y>=r.y&&y<r.y+r.height));
      return p ? p.join(' ') : ''})()")
    if [ -z "$c" ]; then fig="no free spot of desktop"; ok=1
    else
      ml_gn_click $c
      if ml_gn_gone "$ML_GN_POP" 1.5; then fig="desktop click at ${c/ /,}: closed"; ok=0
      else fig="desktop click at ${c/ /,}: still open after 1.5 s"; ok=1; ml_gn_shot "$ML_GN/c-failed.png"; fi
      # the top bar's clock: closed too, and the click used up (the date menu stays shut)
      ml_gn_win "$ML_GN_POP" | grep -q . || ml_gn_open_popover
      ml_gn_click 640 "$(( pb / 2 ))"
      if ml_gn_gone "$ML_GN_POP" 1.5; then
        if [ "$(ml_gn_js 'Main.panel.statusArea.dateMenu.menu.isOpen ? 1 : 0')" = 0 ]; then fig="$fig; top bar click: closed"
        else fig="$fig; top bar click: closed, but the date menu opened"; ok=1; ml_gn_key Escape; fi
      else fig="$fig; top bar click: still open"; ok=1; fi
      ml_gn_win "$ML_GN_POP" | grep -q . || ml_gn_open_popover
      ml_gn_key Escape
      if ml_gn_gone "$ML_GN_POP" 1.5; then fig="$fig; Escape: closed"; else fig="$fig; Escape: still open"; ok=1; fi
    fi
    ml_gn_result popover-closes-on-desktop-click $ok "$fig" "$([ $ok = 0 ] && echo closed || echo open)"
  fi
  ml_gn_close_keys "$ML_GN_POP"
  if on d; then
    ok=0; fig=""; c=0
    for n in Settings History; do
      if ! ml_gn_open_window "$n…" "$n"; then fig="$fig; $n: no window"; ok=1; continue; fi
      ML_GN_OPENED="$ML_GN_OPENED $n"
      # the shell knows it as Meterlark's (its name and icon in the top bar and Alt+Tab)
      r=$(ml_gn_js "(()=>{const a=imports.gi.Shell.WindowTracker.get_default().get_window_app($(ml_gn_win_js "$n")); return a ? a.get_id() : ''})()")
      [ "$r" = io.github.meterlark.Meterlark.desktop ] || { fig="$fig; $n: the shell's app is '$r'"; ok=1; }
      set -- $(ml_gn_win "$n"); x=$(( $1 + $3 - 17 )); y=$(( $2 + 15 ))   # a close button's place, top right
      ml_gn_click $x $y
      if ml_gn_gone "$n" 2; then fig="$fig; $n $3x$4: closed by a click at $x,$y"; c=$((c + 1))
      else fig="$fig; $n $3x$4 at $1,$2: still open after a click at $x,$y"; ok=1; ml_gn_close_keys "$n"; fi
      sleep 0.5
    done
    ml_gn_result windows-closable-with-mouse $ok "${fig#; }" "$c/2closed"
  fi
  if on g; then
    case "$ML_GN_OPENED" in *pop*) ;; *) ml_gn_open_popover; ml_gn_close_keys "$ML_GN_POP" ;; esac
    for n in Settings History; do
      case "$ML_GN_OPENED" in *$n*) ;; *) ml_gn_open_window "$n…" "$n"; sleep 1; ml_gn_close_keys "$n" ;; esac
    done
    sleep 30
    rss=$(awk '/^VmRSS/ {print $2}' "/proc/$ML_GN_APP/status" 2>/dev/null)
    ok=1; [ -n "$rss" ] && [ "$rss" -le 51200 ] && ok=0
    ml_gn_result memory-after-windows $ok "VmRSS $(awk -v k="${rss:-0}" 'BEGIN {printf "%.1f", k/1024}') MB after 30 s idle, limit 50 MB" "${rss:-?}kB"
  fi
  if on f; then
    back=0; slow=0
    for i in $(seq "${ML_GN_RESTARTS:-20}"); do
      ml_gn_js "Main.extensionManager.disableExtension('$ML_GN_APPIND'); 1" >/dev/null; sleep 1.5
      ml_gn_js "Main.extensionManager.enableExtension('$ML_GN_APPIND'); 1" >/dev/null
      if t=$(ml_gn_wait 5 "$ml_gn_icon_shown"); then back=$((back + 1)); [ "$t" -gt "$slow" ] && slow=$t; fi
    done
    ml_gn_result survives-panel-restarts "$([ $back = "${ML_GN_RESTARTS:-20}" ]; echo $?)" "icon back within 5 s after $back of ${ML_GN_RESTARTS:-20} restarts (slowest $slow ms)" "$back/${ML_GN_RESTARTS:-20}"
  fi
  if on h; then
    for i in 1 2 3; do   # an icon lost in a restart comes back only with the next one
      [ "$(ml_gn_js "($ml_gn_icon_shown) ? 1 : 0")" = 1 ] && break
      ml_gn_js "Main.extensionManager.disableExtension('$ML_GN_APPIND'); 1" >/dev/null; sleep 1.5
      ml_gn_js "Main.extensionManager.enableExtension('$ML_GN_APPIND'); 1" >/dev/null; ml_gn_wait 5 "$ml_gn_icon_shown" >/dev/null
    done
    t=$(ml_gn_now); ml_gn_menu "Quit Meterlark"
    for i in $(seq 50); do [ -s "$ML_GN/app.rc" ] && break; sleep 0.1; done
    r=$(cat "$ML_GN/app.rc" 2>/dev/null)
    ml_gn_result quit "$([ "$r" = 0 ]; echo $?)" "$([ -n "$r" ] && echo "exit status $r after $(( $(ml_gn_now) - t )) ms" || echo "still running 5 s after Quit Meterlark")" "rc${r:-none}"
  fi
  if on e; then
    kill -0 "$ML_GN_APP" 2>/dev/null && { kill -TERM "$ML_GN_APP"; for i in $(seq 50); do [ -s "$ML_GN/app.rc" ] && break; sleep 0.1; done; }
    ml_gn_wait 5 "!$ML_GN_IND" >/dev/null
    ml_gn_data 600; ml_gn_app_start     # idle: the last record 10 minutes old, $10.50 today
    if ml_gn_wait 5 "$ml_gn_icon_shown" >/dev/null; then
      sleep 1.5; set -- $(ml_gn_ring_pixels idle)
      ok=1; [ "${1:-0}" -ge 30 ] && ok=0
      ml_gn_result idle-ring-visible $ok "idle ring: ${1:-?} px differ by >= 60 from the bar (luminance ${2:-?}); active ring: ${active%% *} px; need 30" "${1:-?}px"
    else ml_gn_result idle-ring-visible 1 "no icon with the agent idle" none; fi
    kill -TERM "$ML_GN_APP" 2>/dev/null
  fi
  kill -0 "$ML_GN_APP" 2>/dev/null && kill -TERM "$ML_GN_APP"
  [ -z "$ML_GN_FAILED" ]
}
