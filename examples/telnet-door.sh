#!/bin/sh
# The pager as a telnet service of its own: the connection is this script's standard
# input and output. Each call gets a host directory of its own (a caller on COM1, not at
# the local console), made with pcehost and removed when the call ends.
#
# Started by systemd (keopager-telnet.socket), inetd (inetd.conf) or socat:
#   socat TCP-LISTEN:2323,reuseaddr,fork EXEC:/usr/local/libexec/vantor/telnet-door.sh
#
# KEOPAGER and PCEHOST name the programs when they are not on PATH; CALLER_NAME is the
# name the door greets. VANTOR_COM1 defaults to the connection, speaking telnet.
set -eu
KEOPAGER=${KEOPAGER:-keopager}
PCEHOST=${PCEHOST:-pcehost}
export VANTOR_COM1="${VANTOR_COM1:-stdio,telnet}"

dir=$(mktemp -d "${TMPDIR:-/tmp}/keopager.XXXXXX")
trap 'rm -rf "$dir"' EXIT
"$PCEHOST" init "$dir" --node 1 >/dev/null
"$PCEHOST" set "$dir/PCEDOOR.DA1" LocalLogin=0 "UserName=${CALLER_NAME:-Telnet Caller}" >/dev/null

# The pager finds its DEMO screen in the current directory.
cd "$dir"
rc=0
PCEXPRESS="$dir/" "$KEOPAGER" -N1 || rc=$?
exit "$rc"
