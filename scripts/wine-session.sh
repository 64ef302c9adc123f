# Sourced by the scripts that run Windows programs under wine: a private X server and a fresh
# wine prefix, both inside a work folder of the caller.
#
#   . scripts/wine-session.sh
#   wine_session_start "$work"     # exports DISPLAY, WINEPREFIX, WINEDEBUG, WINEDLLOVERRIDES
#   ...                            # wine ...
#   wine_session_stop              # ends the wine server and the X server (call it from a trap)
# or, in one call, with a fresh work folder that goes with the session when the script exits:
#   wine_session_open              # sets wine_session_work

wine_session_xvfb_pid=""

wine_session_start() {
    local work="$1"
    # The X server picks a free display number and writes it to descriptor 3.
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
    wine_session_xvfb_pid=$!
    for _ in $(seq 100); do
        if [ -s "$work/display" ]; then break; fi
        sleep 0.1
    done
    export DISPLAY=":$(head -n 1 "$work/display")"
    export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

    echo "wine prefix on $DISPLAY"
    mkdir -p "$WINEPREFIX"
    wineserver -p  # one server for every step, ended by wine_session_stop
    wineboot --init >/dev/null 2>&1
}

wine_session_stop() {
    if [ -n "${WINEPREFIX:-}" ]; then wineserver -k >/dev/null 2>&1 || true; fi
    if [ -n "$wine_session_xvfb_pid" ]; then kill "$wine_session_xvfb_pid" 2>/dev/null || true; fi
    wine_session_xvfb_pid=""
}

wine_session_open() {
    wine_session_work="$(mktemp -d)"
    trap 'wine_session_stop; rm -rf "$wine_session_work"' EXIT
    wine_session_start "$wine_session_work"
}
