#!/bin/sh
# The door command for a BBS host that gives a door its caller on standard input and
# output (the host speaks telnet to the caller itself) and writes the drop file
# (PCEDOOR.DA<n>, DOOR32.SYS or DOOR.SYS) in the node's directory:
#   stdio-door.sh NODE_DIR [NODE]
# KEOPAGER names the pager when it is not on PATH. The line is code page 437 as it comes;
# for a host that passes its callers' own terminals through (xterm and the like, UTF-8),
# set VANTOR_COM1=stdio,auto to have the terminal asked, or stdio,utf8,vt.
set -eu
dir=$(cd "${1:?usage: stdio-door.sh NODE_DIR [NODE]}" && pwd)
node=${2:-1}
# The pager finds its DEMO screen in the current directory.
cd "$dir"
VANTOR_COM1="${VANTOR_COM1:-stdio}" PCEXPRESS="$dir/" exec "${KEOPAGER:-keopager}" -N"$node"
