#!/usr/bin/env bash
# A real OpenSSH server on loopback for the publishing tests, everything it uses kept in DIR.
#
#   sftp_server.sh start DIR   keys, config and a running sshd; DIR/port names its port
#   sftp_server.sh rekey DIR   a new host key, sshd restarted on the same port
#   sftp_server.sh restart DIR sshd started again on its port with its keys (after stop)
#   sftp_server.sh stop DIR    ends sshd and its connections
#
# start leaves in DIR:
#   host_ed25519[.pub]         the server's only host key
#   host_fingerprint           its "SHA256:..." fingerprint, as ssh-keygen -l -E sha256 shows it
#   host_key_type              "ssh-ed25519"
#   client_ed25519[.pub]       a client key without passphrase
#   client_pass_ed25519[.pub]  a client key with the passphrase in client_pass_phrase
#                              (FOLIO_SFTP_PASSPHRASE, or "folio-pass"; no line end)
#   authorized_keys, sshd_config, sshd.log, sshd.pid, port
# The user is root (the tests run as root; sshd takes only keys for it, and refuses it if
# root's password is locked with "!", as UsePAM is off). Paths are the server's own, so a test
# publishes to an absolute folder of its choosing, usually under DIR.
#
# Subsystem: internal-sftp, the same server code as /usr/lib/openssh/sftp-server, run inside
# sshd rather than through root's login shell, whose start-up files could print into the
# SFTP stream.
#
# Behaviour the publishing code relies on (OpenSSH 9.2): a plain SFTP rename onto an existing
# file is refused (SSH_FX_FAILURE; curl -Q "rename a b" exits 21, "rename command failed:
# Operation failed"), so the old file has to be removed first. OpenSSH's own sftp client
# replaces the file, as it uses the posix-rename@openssh.com extension.
set -euo pipefail
# shellcheck source=lib.sh source-path=SCRIPTDIR
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

write_config() {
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
}

# Runs sshd for DIR on port $2; true once it listens, false (with sshd gone) if the port was
# taken, dies on any other failure.
launch() {
  local dir=$1 port=$2 pid logged
  answers "$port" && return 1
  write_config "$dir" "$port"
  # sshd's privilege separation needs this folder; /run is emptied at boot.
  mkdir -p /run/sshd && chmod 0755 /run/sshd
  /usr/sbin/sshd -t -f "$dir/sshd_config" || die "sshd rejects $dir/sshd_config"
  logged=$(stat -c %s "$dir/sshd.log" 2>/dev/null || echo 0)
  # -D: in the foreground of the detached process, so that a failed bind is its exit.
  pid=$(detach "$dir/sshd.log" /usr/sbin/sshd -D -f "$dir/sshd_config" -E "$dir/sshd.log")
  if wait_listening "$pid" "$port"; then
    echo "$pid" >"$dir/server.pid"
    echo "$port" >"$dir/port"
    return 0
  fi
  # What this start logged: a port taken in the meantime means another try.
  grep -q "Address already in use" < <(tail -c +$((logged + 1)) "$dir/sshd.log") && return 1
  die "sshd ended at start: $(tail -n 3 "$dir/sshd.log")"
}

stop_server() {
  [ -s "$1/server.pid" ] || return 0
  end_server "$(cat "$1/server.pid")"
  rm -f "$1/server.pid" "$1/sshd.pid"
}

make_host_key() {
  local dir=$1
  rm -f "$dir/host_ed25519" "$dir/host_ed25519.pub"
  ssh-keygen -q -t ed25519 -N '' -C folio-test-host -f "$dir/host_ed25519"
  ssh-keygen -l -E sha256 -f "$dir/host_ed25519.pub" | awk '{print $2}' >"$dir/host_fingerprint"
  awk '{print $1}' "$dir/host_ed25519.pub" >"$dir/host_key_type"
}

make_client_keys() {
  local dir=$1 passphrase=${FOLIO_SFTP_PASSPHRASE:-folio-pass}
  printf '%s' "$passphrase" >"$dir/client_pass_phrase"
  rm -f "$dir"/client_ed25519* "$dir"/client_pass_ed25519*
  ssh-keygen -q -t ed25519 -N '' -C folio-test-client -f "$dir/client_ed25519"
  ssh-keygen -q -t ed25519 -N "$passphrase" -C folio-test-client-pass -f "$dir/client_pass_ed25519"
  cat "$dir/client_ed25519.pub" "$dir/client_pass_ed25519.pub" >"$dir/authorized_keys"
}

[ $# -eq 2 ] || die "usage: sftp_server.sh start|rekey|restart|stop DIR"
command=$1
[ "$command" = start ] && mkdir -p "$2"
[ -d "$2" ] || { [ "$command" = stop ] && exit 0; die "no folder $2"; }
dir=$(cd "$2" && pwd)

case $command in
  start)
    [ -x /usr/sbin/sshd ] || die "/usr/sbin/sshd is missing (package openssh-server)"
    unwatch "$dir/watcher.pid"
    stop_server "$dir"
    make_host_key "$dir"
    make_client_keys "$dir"
    for _ in $(seq 50); do
      if launch "$dir" "$(random_control_port)"; then
        watch_owner "$dir/watcher.pid" stop_server "$dir"
        exit 0
      fi
    done
    die "sshd could not start on any port tried"
    ;;
  rekey)
    [ -s "$dir/port" ] || die "$dir holds no started server"
    port=$(cat "$dir/port")
    stop_server "$dir"
    make_host_key "$dir"
    # sshd binds with SO_REUSEADDR, so the port is free again at once unless another process
    # took it in between.
    launch "$dir" "$port" || die "port $port was taken while restarting"
    ;;
  restart)
    [ -s "$dir/port" ] || die "$dir holds no server that was started"
    port=$(cat "$dir/port")
    unwatch "$dir/watcher.pid"
    stop_server "$dir"
    launch "$dir" "$port" || die "port $port was taken while restarting"
    watch_owner "$dir/watcher.pid" stop_server "$dir"
    ;;
  stop)
    unwatch "$dir/watcher.pid"
    stop_server "$dir"
    ;;
  *)
    die "unknown command $command"
    ;;
esac
