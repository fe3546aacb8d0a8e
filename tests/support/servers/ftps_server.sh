#!/usr/bin/env bash
# A real pure-ftpd on loopback for the publishing tests, everything it uses kept in DIR.
#
#   ftps_server.sh start DIR [tls|plain]   a running server (tls unless told otherwise)
#   ftps_server.sh stop DIR                ends it and its sessions
#
# start leaves in DIR:
#   user, password     a virtual user (pure-pw, no system account) mapped to nobody's uid/gid
#   home/              that user's FTP root (chrooted), owned by nobody
#   port               the control port on 127.0.0.1; passive ports come from a small range
#   ca.pem             tls: the CA that signed the server's certificate (for 127.0.0.1 and
#                      localhost); server.pem is the key and certificate pure-ftpd serves
#   wrong_ca.pem       tls: another CA with the same name that signed nothing here
#   mode               tls or plain
# tls requires TLS for login and for every data connection (-Y 3): a client that would send
# files in the clear is turned away. plain offers no TLS at all (AUTH TLS is refused).
set -euo pipefail

# Control ports and passive ranges come from bands of their own (sftp_server.sh takes control
# ports from 20000 up), below the kernel's ephemeral ports (32768 and up).
first_port=20000
port_count=6000
first_passive=26000
passive_count=6000
passive_size=20

die() { echo "ftps_server.sh: $*" >&2; exit 1; }

random_below() { echo $(((RANDOM * 32768 + RANDOM) % $1)); }

# A CA and a server certificate for 127.0.0.1 and localhost signed by it, plus a second CA of
# the same name that signed nothing.
make_certificates() {
  local dir=$1 curve=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
  local ca_ext=(-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign)
  openssl req -x509 "${curve[@]}" -keyout "$dir/ca.key" -out "$dir/ca.pem" -days 30 \
    -subj "/CN=Folio Test CA" "${ca_ext[@]}" 2>/dev/null
  openssl req -x509 "${curve[@]}" -keyout "$dir/wrong_ca.key" -out "$dir/wrong_ca.pem" -days 30 \
    -subj "/CN=Folio Test CA" "${ca_ext[@]}" 2>/dev/null
  openssl req -new "${curve[@]}" -keyout "$dir/server.key" -out "$dir/server.csr" \
    -subj "/CN=localhost" 2>/dev/null
  printf '%s\n' "subjectAltName=IP:127.0.0.1,DNS:localhost" "basicConstraints=CA:FALSE" \
    "keyUsage=critical,digitalSignature" "extendedKeyUsage=serverAuth" >"$dir/server.ext"
  openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" \
    -set_serial "0x$(openssl rand -hex 8)" -days 30 -extfile "$dir/server.ext" \
    -out "$dir/server.crt" 2>/dev/null
  cat "$dir/server.key" "$dir/server.crt" >"$dir/server.pem"
  chmod 600 "$dir/server.pem"
}

# Starts pure-ftpd on port $2; true once it is listening, false (and gone) if it could not bind.
launch() {
  local dir=$1 port=$2 passive tls
  # A port that already answers belongs to someone else.
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then return 1; fi
  passive=$((first_passive + $(random_below $((passive_count - passive_size)))))
  tls=(-Y 0)
  [ "$(cat "$dir/mode")" = tls ] && tls=(-Y 3 -2 "$dir/server.pem")
  rm -f "$dir/pure-ftpd.pid"
  # -E no anonymous login, -A chroot everyone, -H no name look-ups, -f none: no syslog here.
  # setsid and the redirections detach it from the caller, whose pipes would otherwise never
  # close; it stays in the foreground of that process so that a failed start shows as an exit.
  setsid /usr/sbin/pure-ftpd -S "127.0.0.1,$port" -p "$passive:$((passive + passive_size - 1))" \
    -l "puredb:$dir/pureftpd.pdb" -E -A -H -f none -c 10 -C 10 -g "$dir/pure-ftpd.pid" \
    "${tls[@]}" </dev/null >>"$dir/pure-ftpd.log" 2>&1 &
  local pid=$!
  for _ in $(seq 300); do
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid" || true
      return 1
    fi
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$pid" >"$dir/server.pid"
      echo "$port" >"$dir/port"
      return 0
    fi
    sleep 0.1
  done
  kill "$pid" 2>/dev/null || true
  die "pure-ftpd did not listen on port $port within 30 s"
}

# Ends the server started for DIR and its session processes, and waits for them.
stop_server() {
  local dir=$1 pid
  [ -s "$dir/server.pid" ] || return 0
  pid=$(cat "$dir/server.pid")
  local pids=("$pid")
  # Each session is a child of the listener (with a privilege-separated child of its own,
  # which ends with it).
  mapfile -t -O 1 pids < <(ps -o pid= --ppid "$pid" 2>/dev/null | tr -d ' ')
  kill "${pids[@]}" 2>/dev/null || true
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "${pids[@]}" 2>/dev/null || true
  rm -f "$dir/server.pid"
}

[ $# -ge 2 ] || die "usage: ftps_server.sh start DIR [tls|plain] | stop DIR"
command=$1
mkdir -p "$2"
dir=$(cd "$2" && pwd)

case $command in
  start)
    mode=${3:-tls}
    [ "$mode" = tls ] || [ "$mode" = plain ] || die "mode must be tls or plain, not $mode"
    [ -x /usr/sbin/pure-ftpd ] || die "/usr/sbin/pure-ftpd is missing (package pure-ftpd)"
    command -v pure-pw >/dev/null || die "pure-pw is missing (package pure-ftpd)"
    stop_server "$dir"
    echo "$mode" >"$dir/mode"
    [ "$mode" = plain ] || make_certificates "$dir"
    # The virtual user runs as nobody: pure-ftpd serves no root account.
    uid=$(id -u nobody) gid=$(id -g nobody)
    mkdir -p "$dir/home"
    chown "$uid:$gid" "$dir/home"
    echo folio >"$dir/user"
    password=$(openssl rand -hex 12)
    printf '%s' "$password" >"$dir/password"
    # pure-pw's own hash (argon2id) costs seconds of CPU at every login; pure-ftpd checks any
    # crypt(3) hash, so the line is written with a SHA-512 one. "home/./" chroots the user.
    rm -f "$dir/pureftpd.pdb"
    echo "folio:$(openssl passwd -6 "$password"):$uid:$gid::$dir/home/./::::::::::::" \
      >"$dir/pureftpd.passwd"
    pure-pw mkdb "$dir/pureftpd.pdb" -f "$dir/pureftpd.passwd"
    # A random port in the band; another taken one just means another try.
    for _ in $(seq 50); do
      launch "$dir" $((first_port + $(random_below $port_count))) && exit 0
    done
    die "pure-ftpd could not start on any port tried"
    ;;
  stop)
    stop_server "$dir"
    ;;
  *)
    die "unknown command $command"
    ;;
esac
