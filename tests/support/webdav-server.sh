#!/usr/bin/env bash
# Real WebDAV servers for the tests: `rclone serve webdav` or Apache with
# mod_dav, on a loopback address only, with Basic authentication, plain or over
# TLS. Used by the native tests and the end-to-end tests alike.
#
#   WEBDAV_USER=u WEBDAV_PASSWORD=p webdav-server.sh start rclone|apache DIR \
#       [--address 127.0.0.1] [--tls CERT KEY] [--port N]
#     DIR: an empty folder of the caller's (its parents must be traversable:
#     Apache started as root serves as www-data). Prints one line
#     "port=N pid=N url=SCHEME://ADDRESS:N/dav/" once the server accepts
#     connections; the served folder is DIR/data, the logs DIR/*.log. The
#     password goes only into DIR/htpasswd (hashed), never on a command line.
#     --port reuses a port (to start a stopped server again).
#   webdav-server.sh stop DIR
#     Stops the server (SIGTERM, then SIGKILL after 10 s) and waits for it.
set -euo pipefail

die() { echo "webdav-server: $*" >&2; exit 1; }

free_port() {
  python3 -c 'import socket,sys; s=socket.socket(); s.bind((sys.argv[1],0)); print(s.getsockname()[1])' "$1"
}

accepts() { (exec 3<>"/dev/tcp/$1/$2") 2>/dev/null; }

stop_server() {
  local dir=$1 pid
  [ -f "$dir/pid" ] || return 0
  pid=$(cat "$dir/pid")
  rm -f "$dir/pid"
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 200); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.05; done
  kill -KILL "$pid" 2>/dev/null || true
}

write_apache_conf() {
  local dir=$1 address=$2 port=$3 cert=$4 key=$5 mods=/usr/lib/apache2/modules
  {
    echo "DefaultRuntimeDir $dir/run"
    echo "PidFile $dir/run/apache2.pid"
    for m in mpm_event authz_core authz_user authn_core authn_file auth_basic alias dav dav_fs; do
      echo "LoadModule ${m}_module $mods/mod_$m.so"
    done
    echo "ServerName $address"
    echo "Listen $address:$port"
    # Started as root, the server answers as www-data, which owns DIR/data.
    [ "$(id -u)" -eq 0 ] && echo "User www-data" && echo "Group www-data"
    echo "ErrorLog $dir/error.log"
    echo 'LogFormat "%m %U %>s %u" dav'
    echo "CustomLog $dir/access.log dav"
    echo "DAVLockDB $dir/lock/DAVLock"
    echo "Alias /dav $dir/data"
    echo "<Directory $dir/data>"
    echo "  Dav On"
    echo "  AuthType Basic"
    echo "  AuthName dav"
    echo "  AuthUserFile $dir/htpasswd"
    echo "  Require valid-user"
    echo "</Directory>"
    if [ -n "$cert" ]; then
      echo "LoadModule socache_shmcb_module $mods/mod_socache_shmcb.so"
      echo "LoadModule ssl_module $mods/mod_ssl.so"
      echo "SSLSessionCache shmcb:$dir/run/ssl_scache(512000)"
      echo "SSLEngine on"
      echo "SSLCertificateFile $cert"
      echo "SSLCertificateKeyFile $key"
    fi
  } >"$dir/apache2.conf"
}

start_server() {
  local kind=$1 dir=$2 address=127.0.0.1 cert="" key="" port=""
  shift 2
  while [ $# -gt 0 ]; do
    case $1 in
      --address) address=$2; shift 2 ;;
      --tls) cert=$2; key=$3; shift 3 ;;
      --port) port=$2; shift 2 ;;
      *) die "unknown option $1" ;;
    esac
  done
  case $address in 127.*) ;; *) die "only loopback addresses are served" ;; esac
  [ -n "${WEBDAV_USER:-}" ] || die "WEBDAV_USER is not set"
  mkdir -p "$dir/data" "$dir/lock" "$dir/run"
  if [ ! -f "$dir/htpasswd" ]; then
    printf '%s' "${WEBDAV_PASSWORD:-}" | htpasswd -i -m -c "$dir/htpasswd" "$WEBDAV_USER" 2>/dev/null
  fi
  chmod 0600 "$dir/htpasswd"
  if [ "$kind" = apache ] && [ "$(id -u)" -eq 0 ]; then
    chown -R www-data:www-data "$dir/data" "$dir/lock" "$dir/htpasswd"
    chmod 0711 "$dir"
  fi

  local scheme=http; [ -n "$cert" ] && scheme=https
  local attempt
  for attempt in 1 2 3 4 5; do
    local p=${port:-$(free_port "$address")}
    case $kind in
      apache)
        write_apache_conf "$dir" "$address" "$p" "$cert" "$key"
        /usr/sbin/apache2 -f "$dir/apache2.conf" -DFOREGROUND </dev/null >>"$dir/stdout.log" 2>&1 &
        ;;
      rclone)
        local tls=(); [ -n "$cert" ] && tls=(--cert "$cert" --key "$key")
        rclone serve webdav "$dir/data" --addr "$address:$p" --baseurl /dav --htpasswd "$dir/htpasswd" \
          "${tls[@]}" --config "$dir/rclone.conf" --log-file "$dir/rclone.log" -v </dev/null >>"$dir/stdout.log" 2>&1 &
        ;;
      *) die "unknown server $kind" ;;
    esac
    local pid=$!
    echo "$pid" >"$dir/pid"
    for _ in $(seq 200); do
      kill -0 "$pid" 2>/dev/null || break
      if accepts "$address" "$p"; then
        echo "port=$p pid=$pid url=$scheme://$address:$p/dav/"
        return 0
      fi
      sleep 0.05
    done
    stop_server "$dir"
    [ -n "$port" ] && break  # a fixed port that does not come up will not later
  done
  die "$kind did not start; see $dir/*.log"
}

case ${1:-} in
  start) [ $# -ge 3 ] || die "usage: start rclone|apache DIR [options]"; start_server "${@:2}" ;;
  stop) [ $# -eq 2 ] || die "usage: stop DIR"; stop_server "$2" ;;
  *) die "usage: start|stop" ;;
esac
