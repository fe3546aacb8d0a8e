#!/usr/bin/env bash
# A real pure-ftpd on loopback for the publishing tests, everything it uses kept in DIR.
#
#   ftps_server.sh start DIR [tls|plain]   a running server (tls unless told otherwise)
#   ftps_server.sh stop DIR                ends it and its sessions
#
# start leaves in DIR:
#   user, password   a virtual user (no system account; no line end in password) that runs as
#                    nobody, chrooted to home/
#   home/            that user's FTP root, owned by nobody
#   port             the control port on 127.0.0.1; passive ports come from a small range
#   ca.pem           tls: the CA that signed the server's certificate (for IP 127.0.0.1 and
#                    DNS localhost); server.pem is the key and certificate pure-ftpd serves
#   wrong_ca.pem     tls: another CA of the same name, which signed nothing here
# tls requires TLS for login and for every data connection (-Y 3): a client that would send
# files in the clear is turned away. plain offers no TLS at all (AUTH TLS is refused).
# pure-ftpd logs only to syslog, which test machines lack: -f none.
set -euo pipefail
# shellcheck source=lib.sh source-path=SCRIPTDIR
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

passive_size=20

# A CA and a server certificate for 127.0.0.1 and localhost signed by it, plus a second CA of
# the same name that signed nothing.
make_certificates() {
  local dir=$1 key=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
  local ca=(-days 30 -subj "/CN=Folio Test CA"
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign")
  openssl req -x509 "${key[@]}" -keyout "$dir/ca.key" -out "$dir/ca.pem" "${ca[@]}" 2>/dev/null
  openssl req -x509 "${key[@]}" -keyout "$dir/wrong_ca.key" -out "$dir/wrong_ca.pem" \
    "${ca[@]}" 2>/dev/null
  openssl req -new "${key[@]}" -keyout "$dir/server.key" -out "$dir/server.csr" \
    -subj "/CN=localhost" 2>/dev/null
  printf '%s\n' "subjectAltName=IP:127.0.0.1,DNS:localhost" "basicConstraints=CA:FALSE" \
    "keyUsage=critical,digitalSignature" "extendedKeyUsage=serverAuth" >"$dir/server.ext"
  openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" \
    -set_serial "0x$(openssl rand -hex 8)" -days 30 -extfile "$dir/server.ext" \
    -out "$dir/server.crt" 2>/dev/null
  (umask 077 && cat "$dir/server.key" "$dir/server.crt" >"$dir/server.pem")
}

# The virtual user "folio". pure-pw's own hash (argon2id) costs seconds of CPU at every login;
# pure-ftpd takes any crypt(3) hash, so the line is written with a SHA-512 one. "home/./"
# chroots the user there.
make_user() {
  local dir=$1 password uid gid
  uid=$(id -u nobody) gid=$(id -g nobody)
  mkdir -p "$dir/home"
  chown "$uid:$gid" "$dir/home"
  password=$(openssl rand -hex 12)
  printf '%s' "$password" >"$dir/password"
  echo folio >"$dir/user"
  echo "folio:$(openssl passwd -6 "$password"):$uid:$gid::$dir/home/./::::::::::::" \
    >"$dir/pureftpd.passwd"
  rm -f "$dir/pureftpd.pdb"
  pure-pw mkdb "$dir/pureftpd.pdb" -f "$dir/pureftpd.passwd"
}

# Runs pure-ftpd for DIR on port $2; true once it listens, false (and gone) if it could not.
launch() {
  local dir=$1 port=$2 passive pid tls=(-Y 0)
  answers "$port" && return 1
  passive=$((26000 + $(random_below $((6000 - passive_size)))))
  [ "$(cat "$dir/mode")" = tls ] && tls=(-Y 3 -2 "$dir/server.pem")
  # -E no anonymous login, -A chroot everyone, -H no name look-ups. -c/-C: 10 sessions, half
  # the passive range, all of which may come from 127.0.0.1. In the foreground of the
  # detached process, so that a failed bind is its exit.
  pid=$(detach "$dir/pure-ftpd.log" /usr/sbin/pure-ftpd -S "127.0.0.1,$port" \
    -p "$passive:$((passive + passive_size - 1))" -l "puredb:$dir/pureftpd.pdb" \
    -E -A -H -f none -c 10 -C 10 "${tls[@]}")
  wait_listening "$pid" "$port" || return 1
  echo "$pid" >"$dir/server.pid"
  echo "$port" >"$dir/port"
}

stop_server() {
  [ -s "$1/server.pid" ] || return 0
  end_server "$(cat "$1/server.pid")"
  rm -f "$1/server.pid"
}

[ $# -ge 2 ] || die "usage: ftps_server.sh start DIR [tls|plain] | stop DIR"
command=$1
[ "$command" = start ] && mkdir -p "$2"
[ -d "$2" ] || { [ "$command" = stop ] && exit 0; die "no folder $2"; }
dir=$(cd "$2" && pwd)

case $command in
  start)
    mode=${3:-tls}
    [ "$mode" = tls ] || [ "$mode" = plain ] || die "mode must be tls or plain, not $mode"
    [ -x /usr/sbin/pure-ftpd ] || die "/usr/sbin/pure-ftpd is missing (package pure-ftpd)"
    unwatch "$dir/watcher.pid"
    stop_server "$dir"
    echo "$mode" >"$dir/mode"
    [ "$mode" = plain ] || make_certificates "$dir"
    make_user "$dir"
    for _ in $(seq 50); do
      if launch "$dir" "$(random_control_port)"; then
        watch_owner "$dir/watcher.pid" stop_server "$dir"
        exit 0
      fi
    done
    die "pure-ftpd could not start on any port tried (it logs nothing here; try it by hand)"
    ;;
  stop)
    unwatch "$dir/watcher.pid"
    stop_server "$dir"
    ;;
  *)
    die "unknown command $command"
    ;;
esac
