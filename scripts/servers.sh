# Throw-away database servers for the test suite. Sourced by scripts/test.
#   start_mariadb DIR   — a MariaDB server on 127.0.0.1 with its data under DIR
#   start_firebird DIR  — a Firebird server on 127.0.0.1 (SYSDBA / dbkeyword); DIR holds
#                         databases the server process may open
#   stop_servers        — stops what was started here
# Each exports the OVAG_TEST_* variables the tests read.

_ovag_started_mariadb=""
_ovag_started_firebird=""

_free_port() {
  local p
  for p in $(seq "$1" $(($1 + 200))); do
    if ! ss -ltnH "sport = :$p" | grep -q .; then echo "$p"; return 0; fi
  done
  return 1
}

# A certificate authority of its own and a server certificate it signed, naming 127.0.0.1 and
# localhost: the server speaks TLS as a cloud server does, and tests check its certificate.
_mariadb_tls_files() {
  local tls=$1
  mkdir -p "$tls"
  openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=OVAgGoogle test CA" \
    -keyout "$tls/ca.key" -out "$tls/ca.pem" 2>"$tls/openssl.log" &&
  openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" \
    -keyout "$tls/server.key" -out "$tls/server.csr" 2>>"$tls/openssl.log" &&
  printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\n' >"$tls/san.ext" &&
  openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" \
    -CAcreateserial -days 30 -extfile "$tls/san.ext" -out "$tls/server.pem" \
    2>>"$tls/openssl.log" || { cat "$tls/openssl.log"; return 1; }
}

start_mariadb() {
  local dir=$1
  rm -rf "$dir"; mkdir -p "$dir"
  mariadb-install-db --user=root --datadir="$dir/data" --auth-root-authentication-method=normal \
    >"$dir/install.log" 2>&1 || { cat "$dir/install.log"; return 1; }
  local port; port=$(_free_port 33306)
  _mariadb_tls_files "$dir/tls" || return 1
  mariadbd --no-defaults --user=root --datadir="$dir/data" --socket="$dir/sock" --port="$port" \
    --bind-address=127.0.0.1 --pid-file="$dir/mariadb.pid" --log-error="$dir/error.log" \
    --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
    --ssl-ca="$dir/tls/ca.pem" --ssl-cert="$dir/tls/server.pem" --ssl-key="$dir/tls/server.key" &
  _ovag_started_mariadb=$!
  local i
  for i in $(seq 1 60); do
    mariadb-admin --no-defaults --socket="$dir/sock" -uroot ping >/dev/null 2>&1 && break
    sleep 0.5
  done
  mariadb --no-defaults --socket="$dir/sock" -uroot -e \
    "DROP USER IF EXISTS ''@'localhost', ''@'$(hostname)';
     CREATE USER IF NOT EXISTS 'ovag'@'%' IDENTIFIED BY 'ovagtest';
     GRANT ALL PRIVILEGES ON *.* TO 'ovag'@'%' WITH GRANT OPTION;" \
    || { cat "$dir/error.log"; return 1; }
  export OVAG_TEST_MYSQL_HOST=127.0.0.1 OVAG_TEST_MYSQL_PORT=$port
  export OVAG_TEST_MYSQL_USER=ovag OVAG_TEST_MYSQL_PASSWORD=ovagtest
  export OVAG_TEST_MYSQL_CA="$dir/tls/ca.pem"
  echo "servers: MariaDB on 127.0.0.1:$port"
}

_fb_login_ok() {
  fbsvcmgr localhost:service_mgr -user SYSDBA -password dbkeyword -info_server_version \
    >/dev/null 2>&1
}

start_firebird() {
  local dir=$1
  mkdir -p "$dir"; chmod 1777 "$dir"
  if ss -ltnH "sport = :3050" | grep -q . && ! _fb_login_ok && [ "$(id -u)" -eq 0 ]; then
    # A server the package started with a password of its own (a machine running systemd):
    # stop it and start ours.
    echo "servers: stopping the Firebird server on port 3050 (it refuses SYSDBA/dbkeyword)"
    systemctl stop firebird3.0 2>/dev/null || true
    pkill -x fbguard 2>/dev/null || true
    pkill -x firebird 2>/dev/null || true
    local j
    for j in $(seq 1 50); do ss -ltnH "sport = :3050" | grep -q . || break; sleep 0.2; done
  fi
  if ss -ltnH "sport = :3050" | grep -q .; then
    # A server is already running: use it if it knows our password.
    _fb_login_ok || { echo "servers: a Firebird server on port 3050 refuses SYSDBA/dbkeyword" >&2; return 1; }
  else
    [ "$(id -u)" -eq 0 ] || { echo "servers: starting Firebird needs root" >&2; return 1; }
    # The package's debconf password is not applied; set ours through the embedded engine.
    echo "create or alter user SYSDBA password 'dbkeyword' using plugin Srp; commit;" \
      | isql-fb -q -user SYSDBA /var/lib/firebird/3.0/system/security3.fdb
    mkdir -p /run/firebird3.0 && chown firebird:firebird /run/firebird3.0
    /usr/sbin/fbguard -daemon -forever -pidfile "$dir/fbguard.pid"
    _ovag_started_firebird=1
    local i
    for i in $(seq 1 60); do _fb_login_ok && break; sleep 0.5; done
    _fb_login_ok || { echo "servers: Firebird did not come up" >&2; return 1; }
  fi
  export OVAG_TEST_FBSERVER_HOST=localhost OVAG_TEST_FBSERVER_DIR=$dir
  echo "servers: Firebird on localhost:3050, databases in $dir"
}

stop_servers() {
  if [ -n "$_ovag_started_mariadb" ]; then
    kill "$_ovag_started_mariadb" 2>/dev/null && wait "$_ovag_started_mariadb" 2>/dev/null
    _ovag_started_mariadb=""
  fi
  if [ -n "$_ovag_started_firebird" ]; then
    # The guard's pid file names the server it watches. The guard goes first, so that it does
    # not start the server again; a server whose shutdown hangs (an attachment a test left
    # behind) is killed after ten seconds rather than left holding port 3050 for the next run.
    local pidfile=${OVAG_TEST_FBSERVER_DIR:-}/fbguard.pid i
    pkill -f -- "-pidfile $pidfile" 2>/dev/null || true
    [ -f "$pidfile" ] && kill "$(cat "$pidfile")" 2>/dev/null
    for i in $(seq 1 50); do pgrep -x firebird >/dev/null || break; sleep 0.2; done
    pkill -9 -f -- "-pidfile $pidfile" 2>/dev/null || true
    pkill -9 -x firebird 2>/dev/null || true
    _ovag_started_firebird=""
  fi
  return 0
}
