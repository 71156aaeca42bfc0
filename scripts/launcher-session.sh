# Sourced by scripts/e2e (the end-to-end test) and scripts/demo: everything needed to run the
# real MorvaneLauncher.exe under Wine against a local update server and to watch its window.
#
#   session_init DIR          a fresh folder and Wine prefix; every server started is stopped
#                             when the calling script ends (session_cleanup runs on EXIT)
#   session_tls / session_trust_ca / session_start_server ROOT
#                             a test certificate authority (made now, kept nowhere else), the
#                             prefix told to trust it, nginx serving ROOT over HTTPS on 127.0.0.1
#   session_display [own]     Xvfb on a display number it finds free, or the caller's $DISPLAY
#   session_start_launcher ARGS... / session_wait_window / session_click X Y / session_shot NAME
#                             the launcher under Wine and its window, with design-space
#                             coordinates (956 x 560) scaled to the window's real size
#   session_state             ready | blocked | checking | gone, read from the window's pixels
#
# The window is found by its title; its state is read from two places whose colours differ in
# every state: the Play button (gold only when Ready) and the status dot (green, orange, grey).
# The update log says more, and the callers check it as well.
#
# Settings from the environment (for trying the walk on another build): SESSION_WINDOWS_BUILD
# (the Windows build folder), SESSION_SOURCES (the source tree whose panels are looked for),
# SESSION_VIEW=yes (the window draws its main view), SESSION_GAME_MS (the fake game's life).

SESSION_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
SESSION_WINDOWS_BUILD=${SESSION_WINDOWS_BUILD:-$SESSION_ROOT/build/windows}
SESSION_EXE=$SESSION_WINDOWS_BUILD/startup/exe/MorvaneLauncher.exe
SESSION_CLI=$SESSION_WINDOWS_BUILD/tools/cli/morvane-cli.exe
SESSION_PUBLISH=$SESSION_ROOT/build/native/tools/publish/morvane-publish
# TEST-ONLY key pair: the launcher of a default build trusts its public half.
SESSION_KEY=$SESSION_ROOT/tests/fixtures/keys/private.pem
SESSION_TITLE="Morvane Online"
SESSION_WIDTH=956
SESSION_HEIGHT=560

SESSION_DIR=
SESSION_NGINX_PID=
SESSION_XVFB_PID=
SESSION_LAUNCHER_PID=
SESSION_WID=
SESSION_PORT=
SESSION_SHOTS=

say() { printf '\n\033[1m>>> %s\033[0m\n' "$*"; }
note() { printf '    %s\n' "$*"; }
fail() {
  printf '\033[1;31mFAILED: %s\033[0m\n' "$*" >&2
  session_dump_log >&2
  exit 1
}

session_cleanup() {
  set +e
  if [ -n "$SESSION_DIR" ] && [ -n "${WINEPREFIX:-}" ]; then
    wineserver -k 2>/dev/null
  fi
  if [ -n "$SESSION_NGINX_PID" ]; then
    kill "$SESSION_NGINX_PID" 2>/dev/null
    wait "$SESSION_NGINX_PID" 2>/dev/null
    SESSION_NGINX_PID=
  fi
  if [ -n "$SESSION_XVFB_PID" ]; then
    kill "$SESSION_XVFB_PID" 2>/dev/null
    wait "$SESSION_XVFB_PID" 2>/dev/null
    SESSION_XVFB_PID=
  fi
}

# session_init DIR: DIR is emptied; the Wine prefix is DIR/wineprefix.
session_init() {
  SESSION_DIR=$1
  rm -rf "$SESSION_DIR"
  mkdir -p "$SESSION_DIR"
  SESSION_SHOTS=$SESSION_DIR/screens
  mkdir -p "$SESSION_SHOTS"
  export WINEPREFIX=$SESSION_DIR/wineprefix
  # No menu builder: it would write .desktop files and icons into the user's home folder.
  export WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=;winemenubuilder.exe=d'
  # The servers are on loopback; a proxy from the environment must not see them.
  export no_proxy=127.0.0.1,localhost NO_PROXY=127.0.0.1,localhost
  trap session_cleanup EXIT
  trap 'exit 124' TERM INT HUP
  for tool in "$SESSION_EXE" "$SESSION_PUBLISH" "$SESSION_CLI"; do
    [ -x "$tool" ] || [ -f "$tool" ] || fail "$tool is missing (build the windows and native presets)"
  done
  "$SESSION_ROOT/scripts/wine-prefix" || fail "cannot make the Wine prefix"
  local user link
  user=$(ls "$WINEPREFIX/drive_c/users" | grep -v -x Public | head -n 1)
  # The launcher's desktop shortcut and whatever else the walk leaves stay inside the prefix.
  for link in "$WINEPREFIX"/drive_c/users/*/*; do
    [ -L "$link" ] && fail "the prefix's shell folder ${link#"$WINEPREFIX"/} links to $(readlink "$link")"
  done
  SESSION_DATA=$WINEPREFIX/drive_c/users/$user/AppData/Local/MorvaneOnline
  SESSION_CLIENT=$SESSION_DATA/client
  SESSION_INSTALL=$SESSION_DATA/launcher
  SESSION_LOG=$SESSION_DATA/updater.log
}

session_dump_log() {
  [ -n "${SESSION_LOG:-}" ] && [ -f "$SESSION_LOG" ] || return 0
  echo "--- last lines of updater.log"
  tr -d '\r' < "$SESSION_LOG" | tail -n 25
}

# A test certificate authority and a certificate for 127.0.0.1 signed by it. The address is
# also written as a DNS name: Wine's check of the server name compares DNS names only.
session_tls() {
  local d=$SESSION_DIR/tls
  mkdir -p "$d"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout "$d/ca.key" -out "$d/ca.pem" -days 2 \
    -subj "/CN=Morvane TEST-ONLY certificate authority" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
    >"$d/openssl.log" 2>&1 || fail "openssl (CA)"
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout "$d/server.key" -out "$d/server.csr" -subj /CN=127.0.0.1 >>"$d/openssl.log" 2>&1 ||
    fail "openssl (server key)"
  printf '%s\n' "subjectAltName=IP:127.0.0.1,DNS:127.0.0.1,DNS:localhost" \
    "basicConstraints=critical,CA:FALSE" "keyUsage=critical,digitalSignature" \
    "extendedKeyUsage=serverAuth" >"$d/server.ext"
  openssl x509 -req -in "$d/server.csr" -CA "$d/ca.pem" -CAkey "$d/ca.key" -CAcreateserial \
    -out "$d/server.pem" -days 2 -extfile "$d/server.ext" >>"$d/openssl.log" 2>&1 ||
    fail "openssl (server certificate)"
}

# Puts the test CA into the current user's root store of this prefix only (the registry store
# that Wine's certificate chain engine reads beside the Linux system certificates). The entry
# is a serialized certificate: property 32 (the encoded certificate) under its SHA-1 thumbprint.
# The machine's own certificate store is never touched.
session_trust_ca() {
  local d=$SESSION_DIR/tls
  openssl x509 -in "$d/ca.pem" -outform DER -out "$d/ca.der" || fail "openssl (DER)"
  local thumb
  thumb=$(openssl x509 -in "$d/ca.der" -inform DER -noout -fingerprint -sha1 | sed 's/.*=//; s/://g')
  python3 - "$d/ca.der" "$thumb" "$d/ca.reg" <<'PY' || fail "cannot write the registry file"
import struct, sys
der = open(sys.argv[1], "rb").read()
blob = struct.pack("<III", 32, 1, len(der)) + der
key = "HKEY_CURRENT_USER\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\" + sys.argv[2]
with open(sys.argv[3], "w") as f:
    f.write("REGEDIT4\n\n[%s]\n\"Blob\"=hex:%s\n" % (key, ",".join("%02x" % b for b in blob)))
PY
  wine reg import "Z:${d//\//\\}\\ca.reg" >/dev/null 2>&1 || fail "wine reg import of the test CA"
  wineserver -w
}

session_free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# session_start_server ROOT: nginx on https://127.0.0.1:$SESSION_PORT/ serving ROOT. The large
# client files are sent at a limited rate so that the download can be watched and photographed.
session_start_server() {
  local root=$1 n=$SESSION_DIR/nginx attempt
  mkdir -p "$n/tmp"
  for attempt in 1 2 3; do
    SESSION_PORT=$(session_free_port)
    cat >"$n/nginx.conf" <<CONF
daemon off; master_process off; worker_processes 1;
pid $n/nginx.pid; error_log $n/error.log warn;
events { worker_connections 64; }
http {
  access_log $n/access.log;
  client_body_temp_path $n/tmp; proxy_temp_path $n/tmp;
  fastcgi_temp_path $n/tmp; uwsgi_temp_path $n/tmp; scgi_temp_path $n/tmp;
  default_type application/octet-stream;
  types { application/json json; }
  server {
    listen 127.0.0.1:$SESSION_PORT ssl;
    ssl_certificate $SESSION_DIR/tls/server.pem;
    ssl_certificate_key $SESSION_DIR/tls/server.key;
    root $root;
    location /update/packs/ { limit_rate ${SESSION_RATE:-2m}; }
  }
}
CONF
    nginx -p "$n" -c "$n/nginx.conf" -e "$n/error.log" >"$n/nginx.out" 2>&1 &
    SESSION_NGINX_PID=$!
    local i
    for i in $(seq 50); do
      if curl -sf --cacert "$SESSION_DIR/tls/ca.pem" -o /dev/null \
        "https://127.0.0.1:$SESSION_PORT/update/manifest.sig"; then
        return 0
      fi
      kill -0 "$SESSION_NGINX_PID" 2>/dev/null || break
      sleep 0.1
    done
    kill "$SESSION_NGINX_PID" 2>/dev/null
    wait "$SESSION_NGINX_PID" 2>/dev/null
    SESSION_NGINX_PID=
  done
  cat "$n/error.log" "$n/nginx.out" >&2 2>/dev/null
  fail "nginx did not start"
}

session_url() { printf 'https://127.0.0.1:%s/%s' "$SESSION_PORT" "$1"; }

# session_display: starts Xvfb on the first display number from 100 on that has neither a lock
# file nor a socket (numbers below are left to people and fixed test setups), so that runs on
# one machine never collide; a number taken in the meantime is skipped.
# session_display own: the caller's display.
session_display() {
  if [ "${1:-}" = own ]; then
    return 0
  fi
  local n i
  for ((n = 100; n < 200; n++)); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
    Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >"$SESSION_DIR/xvfb.log" 2>&1 &
    SESSION_XVFB_PID=$!
    for ((i = 0; i < 100; i++)); do
      if ! kill -0 "$SESSION_XVFB_PID" 2>/dev/null; then
        break
      fi
      # Answering, and still ours: an X server that lost the number to another one exits.
      if DISPLAY=:$n xdotool getdisplaygeometry >/dev/null 2>&1 && sleep 0.3 &&
        kill -0 "$SESSION_XVFB_PID" 2>/dev/null; then
        export DISPLAY=:$n
        note "Xvfb on display $DISPLAY"
        return 0
      fi
      sleep 0.1
    done
    kill "$SESSION_XVFB_PID" 2>/dev/null
    wait "$SESSION_XVFB_PID" 2>/dev/null
    SESSION_XVFB_PID=
  done
  cat "$SESSION_DIR/xvfb.log" >&2
  fail "Xvfb did not start on any display from :100 to :199"
}

# session_publish_client SRC: the signed update folder (www/update) of client folder SRC.
session_publish_client() {
  "$SESSION_PUBLISH" client --test-key "$1" "$SESSION_WWW/update" "$SESSION_KEY" >/dev/null ||
    fail "morvane-publish client"
}

# session_publish_launcher EXE VERSION: the launcher release folder (www/update/launcher).
session_publish_launcher() {
  "$SESSION_PUBLISH" release --test-key "$1" "$2" "$SESSION_KEY" "$SESSION_WWW/update" >/dev/null ||
    fail "morvane-publish release $2"
}

# session_stamp_version IN OUT A.B.C.D: a copy of the launcher whose version resource (the
# fixed numbers and the "FileVersion"/"ProductVersion" strings) names another version, so that
# a self-update really moves to a newer launcher without a second build.
session_stamp_version() {
  python3 - "$1" "$2" "$3" <<'PY' || fail "cannot stamp version $3"
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
new = [int(x) for x in sys.argv[3].split(".")]
sig = struct.pack("<I", 0xFEEF04BD)
# The fixed part follows the resource's "VS_VERSION_INFO" key; the bare signature may also
# stand in the code that reads version resources.
key = data.find("VS_VERSION_INFO".encode("utf-16-le"))
at = data.find(sig, key) if key >= 0 else -1
if at < 0 or at - key > 64:
    sys.exit("no version resource")
old = struct.unpack_from("<IIII", data, at + 8)
old_text = "%d.%d.%d.%d" % (old[0] >> 16, old[0] & 0xFFFF, old[1] >> 16, old[1] & 0xFFFF)
ms, ls = (new[0] << 16) | new[1], (new[2] << 16) | new[3]
struct.pack_into("<IIII", data, at + 8, ms, ls, ms, ls)
old_w, new_w = old_text.encode("utf-16-le"), sys.argv[3].encode("utf-16-le")
if len(old_w) != len(new_w):
    sys.exit("the version text must keep its length")
data = data.replace(old_w + b"\0\0", new_w + b"\0\0")
open(sys.argv[2], "wb").write(bytes(data))
PY
}

# session_overrides DIR: the operator's override files beside a launcher in DIR.
session_overrides() {
  mkdir -p "$1"
  session_url update/ >"$1/update.url"
  printf '\n' >>"$1/update.url"
  session_url update/news.json >"$1/news.url"
  session_url layout/ajax/check_server_status.php >"$1/status.url"
}

# session_start_launcher [--from PATH] ARGS...: starts the launcher (by default the installed
# copy) in the background; its output goes to launcher.out. The game it starts inherits its
# environment: the fake game client writes what it was handed to $SESSION_GAME_REPORT and ends
# after $SESSION_GAME_MS milliseconds.
SESSION_GAME_MS=${SESSION_GAME_MS:-5000}
session_start_launcher() {
  local exe=$SESSION_INSTALL/MorvaneLauncher.exe
  if [ "${1:-}" = --from ]; then
    exe=$2
    shift 2
  fi
  SESSION_GAME_REPORT=$SESSION_DIR/game-report.txt
  (cd "$(dirname "$exe")" &&
    MORVANE_FAKE_CLIENT_REPORT="Z:${SESSION_GAME_REPORT//\//\\}" \
      MORVANE_FAKE_CLIENT_EXIT_MS=$SESSION_GAME_MS exec wine "$exe" "$@") \
    >>"$SESSION_DIR/launcher.out" 2>&1 &
  SESSION_LAUNCHER_PID=$!
}

session_visible_windows() {
  xdotool search --onlyvisible --name "^$SESSION_TITLE\$" 2>/dev/null
}

# session_wait_window SECONDS [OLD_ID]: waits for a visible launcher window (other than OLD_ID)
# of the launcher's full size; sets SESSION_WID.
session_wait_window() {
  local limit=$(($1 * 10)) old=${2:-} i id
  for ((i = 0; i < limit; i++)); do
    for id in $(session_visible_windows); do
      [ "$id" = "$old" ] && continue
      eval "$(xdotool getwindowgeometry --shell "$id" 2>/dev/null)" || continue
      if [ "${WIDTH:-0}" -ge 500 ]; then
        SESSION_WID=$id
        return 0
      fi
    done
    sleep 0.1
  done
  return 1
}

# True while window $1 is mapped.
session_window_visible() {
  local id
  for id in $(session_visible_windows); do
    [ "$id" = "$1" ] && return 0
  done
  return 1
}

session_geometry() {
  eval "$(xdotool getwindowgeometry --shell "$SESSION_WID" 2>/dev/null)" || return 1
  WX=$X WY=$Y WW=$WIDTH WH=$HEIGHT
}

# session_point X Y: design-space point -> screen pixel (PX, PY).
session_point() {
  session_geometry || return 1
  PX=$((WX + $1 * WW / SESSION_WIDTH))
  PY=$((WY + $2 * WH / SESSION_HEIGHT))
}

session_click() {
  session_point "$1" "$2" || fail "no launcher window to click"
  xdotool mousemove "$PX" "$PY"
  sleep 0.3
  xdotool click 1
  sleep 0.3
}

# Moves the pointer onto a plain part of the window (no region, no hover look).
session_park_mouse() {
  session_point 480 470 && xdotool mousemove "$PX" "$PY"
}

# session_pixel X Y: the colour at a design-space point, as RRGGBB.
session_pixel() {
  session_point "$1" "$2" || return 1
  import -window root -crop "1x1+$PX+$PY" -depth 8 txt:- 2>/dev/null |
    grep -o '#[0-9A-Fa-f]\{6\}' | head -n 1 | tr -d '#' | tr a-f A-F
}

# session_colour_kind RRGGBB: gold, orange, green or other, by the roles colours play in the view.
session_colour_kind() {
  local c=$1
  local r=$((16#${c:0:2})) g=$((16#${c:2:2})) b=$((16#${c:4:2}))
  if [ "$r" -ge 150 ] && [ $((r - b)) -ge 60 ] && [ "$g" -ge 100 ] && [ $((r - g)) -le 70 ]; then
    echo gold
  elif [ "$r" -ge 170 ] && [ "$g" -le 130 ] && [ "$b" -le 90 ]; then
    echo orange
  elif [ "$g" -ge 150 ] && [ "$g" -gt "$r" ] && [ "$g" -gt "$b" ]; then
    echo green
  else
    echo other
  fi
}

# ready | blocked | checking | gone: the Play button (design (96, 280), gold only when Ready)
# and the status dot (design (93, 336): green, orange, or grey while checking).
session_state() {
  session_window_visible "$SESSION_WID" || {
    echo gone
    return
  }
  local button dot
  button=$(session_pixel 96 280) || {
    echo gone
    return
  }
  dot=$(session_colour_kind "$(session_pixel 93 336)")
  if [ "$(session_colour_kind "$button")" = gold ]; then
    echo ready
  elif [ "$dot" = orange ]; then
    echo blocked
  else
    echo checking
  fi
}

# Whether MorvaneLauncher.exe draws its main view: the painter of shell/ exists and the
# program hands it to the shell. Without it the window is a plain dark surface (the shell's own
# background painter) and its states can only be read from the update log.
SESSION_VIEW=${SESSION_VIEW:-}
if [ -f "$SESSION_ROOT/shell/main_view_win.cpp" ] &&
  grep -q 'MainView' "$SESSION_ROOT/startup/exe/main.cpp" 2>/dev/null; then
  SESSION_VIEW=yes
fi

# session_wait_state STATE SECONDS
session_wait_state() {
  if [ -z "$SESSION_VIEW" ]; then
    session_no_view "the window's states (MorvaneLauncher.exe does not draw the main view yet; the log is checked)"
    return 0
  fi
  local limit=$(($2 * 5)) i s=
  for ((i = 0; i < limit; i++)); do
    s=$(session_state)
    [ "$s" = "$1" ] && return 0
    sleep 0.2
  done
  note "window state: $s"
  return 1
}

# session_log_count PATTERN: lines of the update log matching a fixed text.
session_log_count() {
  [ -f "$SESSION_LOG" ] || {
    echo 0
    return
  }
  tr -d '\r' <"$SESSION_LOG" | grep -c -F -- "$1"
}

# session_wait_log PATTERN SECONDS [MIN_COUNT]
session_wait_log() {
  local limit=$(($2 * 10)) want=${3:-1} i
  for ((i = 0; i < limit; i++)); do
    [ "$(session_log_count "$1")" -ge "$want" ] && return 0
    sleep 0.1
  done
  return 1
}

# session_shot NAME: the screen, cropped to the launcher window when it is visible.
session_shot() {
  local file=$SESSION_SHOTS/$1.png
  if [ -n "$SESSION_WID" ] && session_window_visible "$SESSION_WID" && session_geometry; then
    import -window root -crop "${WW}x${WH}+${WX}+${WY}" +repage "$file" 2>/dev/null
  else
    import -window root "$file" 2>/dev/null
  fi
  [ -s "$file" ] || fail "screenshot $1 not written"
  note "screenshot $file"
}

# The command lines of this prefix's Windows processes (other runs on the machine have their own).
session_prefix_processes() {
  local pid
  for pid in $(pgrep -f -- '\.exe'); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX" || continue
    tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null
    echo
  done
}

# session_wait_exit SECONDS: waits until no process of this prefix is left.
session_wait_exit() {
  timeout "$1" wineserver -w
}

# The sample release: a small client (the fake game client as "Morvane.exe" when it has been
# built, otherwise a stand-in file), a news feed and a server-status answer.
session_fake_client() {
  find "$SESSION_WINDOWS_BUILD" -name morvane-fake-client.exe -type f 2>/dev/null | head -n 1
}

session_sample_release() {
  SESSION_WWW=$SESSION_DIR/www
  SESSION_SRC=$SESSION_DIR/client-src
  local src=$SESSION_SRC fake
  mkdir -p "$src/bin" "$src/packs" "$src/setup" "$SESSION_WWW/layout/ajax"
  head -c "${SESSION_PACK_BYTES:-6000000}" /dev/urandom >"$src/packs/world.pak"
  head -c 400000 /dev/urandom >"$src/packs/sounds.pak"
  printf 'renderer=gl\n' >"$src/bin/client.cfg"
  fake=$(session_fake_client)
  if [ -n "$fake" ]; then
    cp "$fake" "$src/Morvane.exe"
  else
    head -c 200000 /dev/urandom >"$src/Morvane.exe"
  fi
  session_publish_client "$src"
  cat >"$SESSION_WWW/update/news.json" <<'JSON'
{
  "version": "Patch 3.2",
  "items": [
    {"category": "Patch notes", "title": "Ember Wastes reopened", "body": "The eastern wastes are open again.", "url": "https://www.morvane.example/news.php?id=32"},
    {"category": "Event", "title": "Winter siege", "body": "Guilds meet at the northern gate.", "url": "https://www.morvane.example/news.php?id=31"},
    {"category": "Community", "title": "Screenshot contest", "body": "Show us Quarnholt at dusk.", "url": ""}
  ]
}
JSON
  printf '{"status":"online","players":1287}\n' >"$SESSION_WWW/layout/ajax/check_server_status.php"
}

# ---------------------------------------------------------------------------------------------
# The walk through the launcher's states, shared by the end-to-end test and the demo. Each step
# checks what it expects (update log, client folder, window) and stops the script on a fault.
# A step whose part of the launcher is not built yet calls walk_skip and returns 2.

WALK_SKIPPED=()
walk_skip() {
  printf '\033[33mnot yet: %s\033[0m\n' "$*"
  WALK_SKIPPED+=("$*")
}
# walk_skip, once per text.
session_no_view() {
  local seen
  for seen in "${WALK_SKIPPED[@]}"; do
    [ "$seen" = "$1" ] && return 0
  done
  walk_skip "$1"
}

# Set up: the sample release with launcher 2.1.2.0, served over HTTPS; the override files
# placed where the installed launcher will run.
walk_prepare() {
  say "release: a client, a news feed, a status answer and launcher 2.1.2.0"
  session_sample_release
  session_publish_launcher "$SESSION_EXE" 2.1.2.0
  session_tls
  session_trust_ca
  session_start_server "$SESSION_WWW"
  find "$SESSION_WWW" -type f | sed "s|$SESSION_WWW/|    |" | sort
  note "update server $(session_url update/)"
  # The prefix's trust in the test CA, seen through the launcher's own HTTP client (WinHTTP).
  # The first TLS handshake of a fresh prefix on a busy machine has been seen to fail once with
  # a channel error while a second one succeeds: a few tries before the verdict.
  local news try
  for try in 1 2 3 4 5; do
    news=$(wine "$SESSION_CLI" news "$(session_url update/news.json)" 2>&1 | tr -d '\r') && break
    [ "$try" = 5 ] && fail "morvane-cli.exe news over HTTPS: $news"
    note "morvane-cli.exe news over HTTPS, try $try: $news"
    sleep 2
  done
  note "morvane-cli.exe news: ${news%%$'\n'*}"
  session_overrides "$SESSION_INSTALL"
  note "override files in the install folder: update.url news.url status.url"
}

# a. The player starts the downloaded "MorvaneLauncher (1).exe": it installs itself under
# %LOCALAPPDATA%\MorvaneOnline\launcher and hands over; the installed copy's window checks,
# downloads the client and reaches Ready.
walk_install() {
  say "a. fresh install: 'MorvaneLauncher (1).exe' from the downloads folder"
  local downloads=$SESSION_DIR/Downloads f
  mkdir -p "$downloads"
  cp "$SESSION_EXE" "$downloads/MorvaneLauncher (1).exe"
  session_start_launcher --from "$downloads/MorvaneLauncher (1).exe"
  session_wait_window 60 || fail "no launcher window within 60 s"
  cmp -s "$SESSION_EXE" "$SESSION_INSTALL/MorvaneLauncher.exe" || fail "no installed copy"
  session_geometry
  note "installed copy running; window $SESSION_WID at $WX,$WY, ${WW}x$WH"
  session_park_mouse
  # A file's log lines are written once it has arrived (files arrive side by side); its
  # temporary file is there from its first bytes.
  local partial=$SESSION_CLIENT/packs/world.pak.mrvtmp i
  for i in $(seq 600); do
    [ -s "$partial" ] && break
    sleep 0.1
  done
  [ -s "$partial" ] || fail "the download of packs/world.pak did not start"
  sleep 1
  session_shot a1-downloading
  if [ -n "$SESSION_VIEW" ]; then
    local s bar
    s=$(session_state)
    [ "$s" = checking ] || fail "state during the download: $s"
    # The bar's gradient starts in dark bronze (0x80591F) at its left end; the empty track is grey.
    bar=$(session_pixel 92 323)
    [ $((16#${bar:0:2})) -ge 112 ] && [ $((16#${bar:0:2} - 16#${bar:4:2})) -ge 64 ] ||
      fail "no progress bar during the download (colour $bar)"
  fi
  session_wait_log "resultado: Ok=True" 120 || fail "the update run did not succeed"
  session_wait_state ready 60 || fail "the window did not reach Ready"
  sleep 1
  session_shot a2-ready
  for f in Morvane.exe bin/client.cfg packs/world.pak packs/sounds.pak; do
    cmp -s "$SESSION_SRC/$f" "$SESSION_CLIENT/$f" || fail "client file $f not installed"
  done
  [ -f "$SESSION_DATA/manifest.bin" ] && [ -f "$SESSION_DATA/manifest.sig" ] || fail "no manifest copies"
  note "client installed, verified manifest copies stored${SESSION_VIEW:+, window Ready}"
}

# b. Play: the game client starts with a launch token, the window goes to the tray, comes back
# when the game ends and checks again.
walk_play() {
  say "b. Play: the game starts, the launcher waits in the tray, comes back and checks again"
  if [ -z "$(session_fake_client)" ]; then
    walk_skip "b (the fake game client morvane-fake-client.exe is not built)"
    return 2
  fi
  if [ -z "$SESSION_VIEW" ]; then
    walk_skip "b (MorvaneLauncher.exe does not draw the main view, which registers the Play button, yet)"
    return 2
  fi
  local report=$SESSION_GAME_REPORT checks_before i window=$SESSION_WID
  rm -f "$report"
  checks_before=$(session_log_count "--- update desde")
  session_click 208 293 # Play
  for ((i = 0; i < 300; i++)); do
    session_window_visible "$window" || break
    sleep 0.1
  done
  session_window_visible "$window" && fail "the window did not go to the tray"
  for ((i = 0; i < 300; i++)); do
    [ -s "$report" ] && break
    sleep 0.1
  done
  session_shot b1-playing
  [ -s "$report" ] || fail "the game client wrote no report"
  local token
  token=$(tr -d '\r' <"$report" | sed -n 's/^token=//p')
  [ -n "$token" ] || fail "the game client got no launch token"
  grep -q '^token_ok=1' "$report" || fail "the launch token is not well-formed"
  grep -q '^in_job=1' "$report" || fail "the game client does not run in the launcher's job"
  note "game client started in the job with a token of ${#token} characters"
  session_wait_window 60 || fail "the window did not come back after the game"
  session_park_mouse
  session_wait_log "--- update desde" 60 $((checks_before + 1)) || fail "no new check after the game"
  session_wait_state ready 120 || fail "not Ready after the game"
  session_shot b2-back
  note "window back from the tray, checked again, Ready"
}

# Close button, then every process of the prefix ends.
walk_close() {
  if [ -z "$SESSION_VIEW" ]; then
    # No regions without the main view, so no Close button: end the prefix's processes.
    wineserver -k
    session_wait_exit 30
    return
  fi
  session_click 927 25
  session_wait_exit 30 || fail "the launcher did not end after Close"
}

# c. Launcher 2.1.3.0 is published; the next start installs it and relaunches with
# "--self-updated"; the new window comes up and reaches Ready.
walk_self_update() {
  say "c. self-update: launcher 2.1.3.0 is published, installed and relaunched"
  local newer=$SESSION_DIR/MorvaneLauncher-2.1.3.0.exe old_window i
  session_stamp_version "$SESSION_EXE" "$newer" 2.1.3.0
  walk_close
  session_publish_launcher "$newer" 2.1.3.0
  session_start_launcher
  session_wait_window 60 || fail "no launcher window"
  old_window=$SESSION_WID
  session_wait_log "launcher: actualizado a 2.1.3.0, relanzando" 120 || fail "no self-update"
  # The old process ends first (the new one waits for its single-instance lock); the new
  # window may come back under the same X window id, so the process is what tells them apart.
  local old_pid=$SESSION_LAUNCHER_PID
  for ((i = 0; i < 300; i++)); do
    kill -0 "$old_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$old_pid" 2>/dev/null && fail "the old launcher did not end"
  session_wait_window 60 || fail "the relaunched launcher shows no window"
  session_prefix_processes >"$SESSION_DIR/processes.txt"
  grep -q -- 'MorvaneLauncher\.exe --self-updated' "$SESSION_DIR/processes.txt" ||
    fail "the new launcher does not run with --self-updated: $(cat "$SESSION_DIR/processes.txt")"
  session_park_mouse
  cmp -s "$newer" "$SESSION_INSTALL/MorvaneLauncher.exe" || fail "the installed launcher is not 2.1.3.0"
  session_wait_state ready 120 || fail "the relaunched launcher did not reach Ready"
  session_shot c-self-updated
  note "old window closed; 2.1.3.0 relaunched with --self-updated, its window Ready"
}

# Whether the launcher's sources draw a panel, known by its title text.
session_has_text() {
  local src=${SESSION_SOURCES:-$SESSION_ROOT}
  grep -rqF -- "$1" "$src/view" "$src/shell" "$src/flow" "$src/launch" 2>/dev/null
}

# d. "--preview-defender-help" opens the antivirus panel at once.
walk_defender_help() {
  say "d. --preview-defender-help opens the antivirus panel"
  if ! session_has_text "Windows Defender blocked a game file"; then
    walk_skip "d (the antivirus panel is not drawn yet)"
    return 2
  fi
  local updates
  updates=$(session_log_count "launcher: actualizado a")
  walk_close
  session_start_launcher --preview-defender-help
  session_wait_window 60 || fail "no launcher window"
  session_park_mouse
  session_wait_state_behind_panel
  session_shot d-defender-help
  # The panel's card is a plain dark fill (0x0E0C0A) over the dimmed view.
  local card
  card=$(session_pixel 170 490)
  [ "$card" = 0E0C0A ] || fail "no antivirus panel (colour $card on its card)"
  note "antivirus panel open"
  xdotool key Escape
  session_wait_state ready 120 || fail "not Ready after closing the panel"
  [ "$(session_log_count "launcher: actualizado a")" = "$updates" ] ||
    fail "the launcher updated itself again: the installed one does not know it is 2.1.3.0"
}

# The main view under an open panel is frozen; give the flow time to end first.
session_wait_state_behind_panel() {
  session_wait_log "resultado: Ok=True" 120 $(($(session_log_count "resultado: Ok=True") + 1)) || true
  sleep 1
}

# e. A modified and an unlisted client file; the settings panel's Repair fixes both.
walk_repair() {
  say "e. a tampered client file is repaired"
  printf 'tampered' >>"$SESSION_CLIENT/bin/client.cfg"
  printf 'cheat' >"$SESSION_CLIENT/speedhack.dll"
  local runs_before ok_before
  runs_before=$(session_log_count "--- update desde")
  ok_before=$(session_log_count "resultado: Ok=True")
  if session_has_text "Repair files"; then
    session_click 26 522 # Settings
    sleep 1
    local card
    card=$(session_pixel 190 455)
    [ "$card" = 0E0C0A ] || fail "no settings panel (colour $card on its card)"
    session_park_mouse
    sleep 0.5
    session_shot e1-settings
    session_click 271 383 # Repair files
  else
    walk_skip "e through the settings panel (not drawn yet): repaired by a restart instead"
    walk_close
    session_start_launcher
    session_wait_window 60 || fail "no launcher window"
  fi
  session_park_mouse
  session_wait_log "--- update desde" 60 $((runs_before + 1)) || fail "no new check"
  session_wait_log "resultado: Ok=True" 120 $((ok_before + 1)) || fail "the repair run did not succeed"
  session_wait_state ready 120 || fail "not Ready after the repair"
  cmp -s "$SESSION_SRC/bin/client.cfg" "$SESSION_CLIENT/bin/client.cfg" || fail "bin/client.cfg not repaired"
  [ ! -e "$SESSION_CLIENT/speedhack.dll" ] || fail "the unlisted speedhack.dll was not removed"
  session_shot e2-repaired
  note "bin/client.cfg restored, speedhack.dll removed, Ready"
}
