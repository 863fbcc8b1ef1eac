#!/bin/sh
# The door command for a BBS host that keeps the caller's connection open for the door
# and names its descriptor in DOOR32.SYS (comm type 2, telnet; 1, serial) in the node's
# directory; the door takes that descriptor as COM1. No VANTOR_COM1 here: when it is set,
# it wins over the drop file.
#   door32-door.sh NODE_DIR [NODE]
# KEOPAGER names the pager when it is not on PATH.
set -eu
dir=$(cd "${1:?usage: door32-door.sh NODE_DIR [NODE]}" && pwd)
node=${2:-1}
cd "$dir"
unset VANTOR_COM1
PCEXPRESS="$dir/" exec "${KEOPAGER:-keopager}" -N"$node"
