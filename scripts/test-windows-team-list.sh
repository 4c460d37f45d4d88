#!/usr/bin/env bash
# The Windows program on a team list, under Wine, against a PostgreSQL server
# on this machine: it connects with TLS checked against the server's CA
# (verify-full), writes servers, and sees a change that a Linux copy makes;
# the Linux copy's --list then reads what the Windows one wrote.
#   bash scripts/test-windows-team-list.sh WINDOWS_BUILD
# Needs the Wine prefix and the deployed tests of scripts/test-windows.sh.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "$1" && pwd)"

if ! ls -d /usr/lib/postgresql/*/bin >/dev/null 2>&1; then
    echo "PostgreSQL is not installed: the Windows program's team list test is skipped."
    [ -z "${RSM_REQUIRE_POSTGRES:-}" ] || exit 1
    exit 0
fi

# The Linux copy.
linux="$here/build-test"
(cd "$here" && cmake --preset dev >/dev/null && cmake --build --preset dev --target team_list_helper remote-server-manager)

cluster=/tmp/rsm-postgres-wine
port=39433
work="$(mktemp -d)"
bash "$here/tests/support/postgres_cluster.sh" start "$cluster" "$port"
trap 'bash "$here/tests/support/postgres_cluster.sh" stop "$cluster"; rm -rf "$work"' EXIT
export PGPASSWORD=Team-Test-Pw-1 RSM_ENC_SECRET=TestSecretKey123456
address="postgresql://rsm_team@127.0.0.1:$port/rsm_team?sslmode=verify-full"

export WINEPREFIX="$build/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEQT_FORCE_STDERR_LOGGING=1
RSM_OTHER_COPY_TEAM_LIST="$address&sslrootcert=Z:$cluster/ca.crt" RSM_OTHER_COPY_READY="Z:$work/ready" \
    /usr/lib/wine/wine64 "$build/tests/test_team_list.exe" a_copy_elsewhere_sees_this_ones_changes_and_this_one_theirs \
    >"$work/wine.log" 2>&1 &
windows=$!
for _ in $(seq 1 240); do
    [ -f "$work/ready" ] || ! kill -0 "$windows" 2>/dev/null && break
    sleep 0.5
done
if [ ! -f "$work/ready" ]; then
    cat "$work/wine.log"
    echo "The Windows program did not write to the team list" >&2
    exit 1
fi
"$linux/tests/team_list_helper" "$address&sslrootcert=$cluster/ca.crt" 9 1
status=0
wait "$windows" || status=$?
cat "$work/wine.log"
grep -q "^PASS   : TestTeamList::a_copy_elsewhere" "$work/wine.log" || status=1
[ "$status" = 0 ] || { echo "The Windows program on the team list failed" >&2; exit 1; }

"$linux/src/remote-server-manager" --store "$address&sslrootcert=$cluster/ca.crt" --list >"$work/list.txt"
grep -q "^127.0.0.3	3389	u	未检测	从这里	默认分组$" "$work/list.txt" \
    || { cat "$work/list.txt"; echo "The Linux copy does not read what the Windows one wrote" >&2; exit 1; }
echo "The Windows program on a team list: connected with TLS, wrote, saw the Linux copy's change, and was read there."
