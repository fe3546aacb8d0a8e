#!/usr/bin/env bash
# A real OpenSSH server on loopback for the publishing tests, everything it uses kept in DIR.
#
#   sftp_server.sh start DIR   keys, config and a running sshd; DIR/port names its port
#   sftp_server.sh rekey DIR   a new host key, sshd restarted on the same port
#   sftp_server.sh stop DIR    ends sshd and its connections
#
# start leaves in DIR:
#   host_ed25519[.pub]         the server's only host key
#   host_fingerprint           its "SHA256:..." fingerprint, as ssh-keygen -l -E sha256 shows it
#   host_key_type              "ssh-ed25519"
#   client_ed25519[.pub]       a client key without passphrase
#   client_pass_ed25519[.pub]  a client key with the passphrase in client_pass_phrase
#                              (FOLIO_SFTP_PASSPHRASE, or "folio-pass")
#   authorized_keys, sshd_config, sshd.log, sshd.pid, port
# The user is root (the tests run as root; sshd takes only keys for it). Paths are the
# server's own, so a test publishes to an absolute folder of its choosing, usually under DIR.
#
# Subsystem: internal-sftp, the same server code as /usr/lib/openssh/sftp-server, but run
# inside sshd rather than through root's login shell, whose start-up files could print text
# into the SFTP stream.
#
# Behaviour the publishing code relies on (OpenSSH 9.2): a plain SFTP rename onto an existing
# file is refused (SSH_FX_FAILURE: curl exits 21, "QUOT command failed"), so the old file has
# to be removed first; only the posix-rename@openssh.com extension would replace it.
set -euo pipefail

# Control ports come from a band of their own, away from the FTP passive ports
# (ftps_server.sh) and from the kernel's ephemeral ports (32768 and up).
first_port=20000
port_count=6000

die() { echo "sftp_server.sh: $*" >&2; exit 1; }

# Runs sshd on port $2 in the foreground of a detached background process; true once it is
# listening, false (with sshd gone) if the port was taken, dies on any other failure.
launch() {
  local dir=$1 port=$2
  cat >"$dir/sshd_config" <<EOF
ListenAddress 127.0.0.1:$port
HostKey $dir/host_ed25519
AuthorizedKeysFile $dir/authorized_keys
PermitRootLogin prohibit-password
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
StrictModes no
UsePAM no
PidFile $dir/sshd.pid
Subsystem sftp internal-sftp
LogLevel VERBOSE
PrintMotd no
X11Forwarding no
AllowTcpForwarding no
AllowAgentForwarding no
EOF
  rm -f "$dir/sshd.pid"
  /usr/sbin/sshd -t -f "$dir/sshd_config" || die "sshd rejects $dir/sshd_config"
  # -D keeps sshd in the foreground so that a failed bind shows as its exit; setsid and the
  # redirections detach it from the caller, whose pipes would otherwise never close.
  setsid /usr/sbin/sshd -D -f "$dir/sshd_config" -E "$dir/sshd.log" </dev/null >/dev/null 2>&1 &
  local pid=$!
  # sshd writes its pid file once its socket listens.
  for _ in $(seq 300); do
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid" || true
      grep -q "Address already in use" "$dir/sshd.log" && return 1
      die "sshd ended at start: $(tail -n 3 "$dir/sshd.log")"
    fi
    if [ -s "$dir/sshd.pid" ] && (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port" >"$dir/port"
      return 0
    fi
    sleep 0.1
  done
  kill "$pid" 2>/dev/null || true
  die "sshd did not listen on port $port within 30 s"
}

# Ends the sshd listening for DIR and its per-connection processes, and waits for them.
stop_server() {
  local dir=$1 pid
  [ -s "$dir/sshd.pid" ] || return 0
  pid=$(cat "$dir/sshd.pid")
  local pids=("$pid")
  # Each connection's process is a child of the listener, in a session of its own.
  mapfile -t -O 1 pids < <(ps -o pid= --ppid "$pid" 2>/dev/null | tr -d ' ')
  kill "${pids[@]}" 2>/dev/null || true
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "${pids[@]}" 2>/dev/null || true
  rm -f "$dir/sshd.pid"
}

make_host_key() {
  local dir=$1
  rm -f "$dir/host_ed25519" "$dir/host_ed25519.pub"
  ssh-keygen -q -t ed25519 -N '' -C folio-test-host -f "$dir/host_ed25519"
  ssh-keygen -l -E sha256 -f "$dir/host_ed25519.pub" | awk '{print $2}' >"$dir/host_fingerprint"
  awk '{print $1}' "$dir/host_ed25519.pub" >"$dir/host_key_type"
}

[ $# -eq 2 ] || die "usage: sftp_server.sh start|rekey|stop DIR"
command=$1
mkdir -p "$2"
dir=$(cd "$2" && pwd)
[ -x /usr/sbin/sshd ] || die "/usr/sbin/sshd is missing (package openssh-server)"
# sshd's privilege separation needs this folder; /run is emptied at boot.
mkdir -p /run/sshd && chmod 0755 /run/sshd

case $command in
  start)
    stop_server "$dir"
    make_host_key "$dir"
    passphrase=${FOLIO_SFTP_PASSPHRASE:-folio-pass}
    printf '%s' "$passphrase" >"$dir/client_pass_phrase"
    rm -f "$dir"/client_ed25519* "$dir"/client_pass_ed25519*
    ssh-keygen -q -t ed25519 -N '' -C folio-test-client -f "$dir/client_ed25519"
    ssh-keygen -q -t ed25519 -N "$passphrase" -C folio-test-client-pass -f "$dir/client_pass_ed25519"
    cat "$dir/client_ed25519.pub" "$dir/client_pass_ed25519.pub" >"$dir/authorized_keys"
    : >"$dir/sshd.log"
    # A random port in the band; another taken one just means another try.
    for _ in $(seq 50); do
      launch "$dir" $((first_port + (RANDOM * 32768 + RANDOM) % port_count)) && exit 0
    done
    die "no free port found"
    ;;
  rekey)
    [ -s "$dir/port" ] || die "$dir holds no started server"
    port=$(cat "$dir/port")
    stop_server "$dir"
    make_host_key "$dir"
    # The old listener's port is free again at once (sshd binds with SO_REUSEADDR), unless
    # another process took it in between.
    launch "$dir" "$port" || die "port $port was taken while restarting"
    ;;
  stop)
    stop_server "$dir"
    ;;
  *)
    die "unknown command $command"
    ;;
esac
