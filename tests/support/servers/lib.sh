# shellcheck shell=bash
# Shared by the test servers' scripts (sourced): picking ports, and starting and ending a
# server process detached from the script that started it.
#
# Ports: control ports come from 20000-25999 and FTP passive ranges from 26000-31999, below the
# kernel's ephemeral ports (32768 and up) and apart from each other. A port found taken just
# means another try with another one.

die() { echo "$(basename "$0"): $*" >&2; exit 1; }

# A random number from 0 to $1 - 1.
random_below() { echo $(((RANDOM * 32768 + RANDOM) % $1)); }

random_control_port() { echo $((20000 + $(random_below 6000))); }

# True when something answers on 127.0.0.1:$1.
answers() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# True while process $1 runs (a zombie has ended; the machine's init may reap it late).
alive() {
  local state
  state=$(awk '/^State:/ {print $2}' "/proc/$1/status" 2>/dev/null) && [ -n "$state" ] &&
    [ "$state" != Z ]
}

# Runs the command in a new session, with no tie to the caller's terminal or pipes (a caller
# reading our output would otherwise wait for the server to end), and prints its pid.
# The server must stay in the foreground of that process, so that a failed start is its exit.
detach() {
  local log=$1
  shift
  setsid "$@" </dev/null >>"$log" 2>&1 &
  echo $!
}

# Waits until process $1 listens on port $2: status 0 once it does, 1 if it ended first.
# Dies if it neither listens nor ends within 30 s.
wait_listening() {
  local pid=$1 port=$2
  for _ in $(seq 300); do
    alive "$pid" || return 1
    answers "$port" && return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  die "the server (pid $pid) did not listen on port $port within 30 s"
}

# True once process $1 has ended, false if it still runs after $2 tenths of a second.
ended_within() {
  for _ in $(seq "$2"); do
    alive "$1" || return 0
    sleep 0.1
  done
  ! alive "$1"
}

# Ends server process $1 and its direct children (a connection each, for both servers) and
# waits for the server to be gone: asked first, killed after 10 s.
end_server() {
  local pid=$1
  local pids=("$pid")
  mapfile -t -O 1 pids < <(ps -o pid= --ppid "$pid" 2>/dev/null | tr -d ' ')
  kill "${pids[@]}" 2>/dev/null || true
  ended_within "$pid" 100 && return 0
  kill -KILL "${pids[@]}" 2>/dev/null || true
  ended_within "$pid" 50 || die "the server (pid $pid) did not end"
}

# When FOLIO_SERVER_OWNER names a process (the test that started the server), runs the rest of
# the arguments once that process has ended, so that a test that crashes leaves no server or
# mount behind; the watcher's pid goes to file $1. It ignores the terminal's interrupt that
# may have ended its owner.
watch_owner() {
  local pid_file=$1
  shift
  [ -n "${FOLIO_SERVER_OWNER:-}" ] || return 0
  (
    trap '' INT HUP
    while alive "$FOLIO_SERVER_OWNER"; do sleep 1; done
    "$@"
    rm -f "$pid_file"
  ) </dev/null >/dev/null 2>&1 &
  echo $! >"$pid_file"
}

# Ends the watcher whose pid is in file $1, if any.
unwatch() {
  [ -s "$1" ] || return 0
  kill "$(cat "$1")" 2>/dev/null || true
  rm -f "$1"
}
