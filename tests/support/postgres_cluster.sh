#!/usr/bin/env bash
# A private PostgreSQL server for the team list's tests: a cluster in a
# folder of its own, listening on 127.0.0.1 only, TLS with a self-signed
# certificate, connections without TLS refused.
#   postgres_cluster.sh start DIR PORT   makes and starts it; DIR/ready once up
#   postgres_cluster.sh stop DIR         stops it and removes DIR
#   postgres_cluster.sh restart DIR | down DIR | up DIR
#   postgres_cluster.sh psql DIR SQL [DB] runs SQL as the cluster's owner
#   postgres_cluster.sh dump DIR DB       the whole database, as pg_dump writes it
# Without PostgreSQL installed, "start" says so and leaves no DIR/ready (the
# tests then skip), unless RSM_REQUIRE_POSTGRES is set.
set -euo pipefail
command="$1"
dir="$2"

bin="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n1 || true)"
# initdb refuses root: the cluster belongs to the postgres user then.
as_owner() {
    if [ "$(id -u)" = 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}
pg_ctl() { as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/log" "$@"; }

case "$command" in
start)
    port="$3"
    if [ -z "$bin" ] || { [ "$(id -u)" = 0 ] && ! id postgres >/dev/null 2>&1; }; then
        echo "PostgreSQL is not installed: the team list's tests skip."
        [ -z "${RSM_REQUIRE_POSTGRES:-}" ] || exit 1
        exit 0
    fi
    [ ! -f "$dir/data/postmaster.pid" ] || pg_ctl stop -m immediate >/dev/null 2>&1 || true
    rm -rf "$dir"
    mkdir -p "$dir"
    [ "$(id -u)" != 0 ] || chown postgres: "$dir"
    as_owner "$bin/initdb" -D "$dir/data" -U rsm_admin -E UTF8 --locale=C.UTF-8 --auth-local=trust \
        --auth-host=reject >"$dir/initdb.log"
    as_owner openssl req -x509 -newkey rsa:2048 -nodes -days 3 -subj "/CN=localhost" \
        -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" \
        -keyout "$dir/data/server.key" -out "$dir/data/server.crt" 2>/dev/null
    cp "$dir/data/server.crt" "$dir/ca.crt"
    chmod 644 "$dir/ca.crt"
    cat >"$dir/data/pg_hba.conf" <<EOF
local   all all                 trust
hostssl rsm_clear_text all 127.0.0.1/32 password
hostssl all all 127.0.0.1/32    scram-sha-256
hostnossl all all 127.0.0.1/32  reject
EOF
    cat >>"$dir/data/postgresql.conf" <<EOF
listen_addresses = '127.0.0.1'
port = $port
unix_socket_directories = '$dir'
ssl = on
ssl_cert_file = 'server.crt'
ssl_key_file = 'server.key'
fsync = off
max_connections = 150
EOF
    # The benchmark counts the statements a change costs the server.
    if [ -n "${RSM_PG_STATEMENTS:-}" ]; then
        echo "shared_preload_libraries = 'pg_stat_statements'" >>"$dir/data/postgresql.conf"
    fi
    pg_ctl -w start >/dev/null
    as_owner "$bin/psql" -q -h "$dir" -p "$port" -U rsm_admin -d postgres -v ON_ERROR_STOP=1 <<'EOF'
CREATE ROLE rsm_team LOGIN PASSWORD 'Team-Test-Pw-1';
CREATE DATABASE rsm_team OWNER rsm_team;
EOF
    echo "$port" >"$dir/port"
    touch "$dir/ready"
    ;;
stop)
    [ ! -f "$dir/data/postmaster.pid" ] || pg_ctl -w stop -m fast >/dev/null || true
    rm -rf "$dir"
    ;;
down)
    pg_ctl -w stop -m fast >/dev/null
    ;;
up)
    pg_ctl -w start >/dev/null
    ;;
restart)
    pg_ctl -w restart -m fast >/dev/null
    ;;
psql)
    as_owner "$bin/psql" -q -X -A -t -h "$dir" -p "$(cat "$dir/port")" -U rsm_admin -d "${4:-rsm_team}" \
        -v ON_ERROR_STOP=1 -c "$3"
    ;;
dump)
    # Everything the database holds, as a reader of it (or of its backups) sees it.
    as_owner "$bin/pg_dump" -h "$dir" -p "$(cat "$dir/port")" -U rsm_admin "$3"
    ;;
*)
    echo "usage: postgres_cluster.sh start|stop|restart|down|up|psql|dump DIR ..." >&2
    exit 2
    ;;
esac
