#!/usr/bin/env bash
# Runs a command in a private network namespace of its own, for programs that load the
# vendor's NDI runtime (it announces sources by multicast and opens ports; none of that may
# leave the namespace):
#
#   bash scripts/private-netns.sh -- COMMAND...
#
# The namespace (unshare -n as root, unshare -rn otherwise) has loopback and one link made
# inside it that reaches nothing: a dummy link where the kernel has them, otherwise an ifb
# link (it drops what is sent through it; the runtime's multicast still reaches the
# namespace's own sockets, which the kernel loops it back to before the link, and traffic to
# 192.0.2.1 goes over lo). The link gets the address 192.0.2.1/24 (a documentation
# range, routed nowhere) and the multicast route: the vendor's runtime passes over loopback
# adapters, and needs an adapter of some other kind to announce and find anything. Before the
# command runs, every link of the namespace is checked: anything but loopback and that link
# (a veth, a bridge, a physical link) stops it. The command sees KORVEL_PRIVATE_NETNS (the
# link's kind); its exit status is this script's.
set -uo pipefail

[ "${1:-}" = "--" ] && shift
[ $# -gt 0 ] || { sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }

if [ -z "${KORVEL_NETNS_CHILD:-}" ]; then
  command -v unshare >/dev/null && command -v ip >/dev/null ||
    { echo "private-netns: unshare and ip are needed (util-linux, iproute2)" >&2; exit 1; }
  if [ "$(id -u)" -eq 0 ]; then
    exec env KORVEL_NETNS_CHILD=1 unshare --net -- bash "$0" -- "$@"
  else
    exec env KORVEL_NETNS_CHILD=1 unshare --net --map-root-user -- bash "$0" -- "$@"
  fi
fi
unset KORVEL_NETNS_CHILD

LINK=korvel0
ip link set lo up || exit 1
ip link set lo multicast on
kind=""
for candidate in dummy ifb; do
  if ip link add "$LINK" type "$candidate" 2>/dev/null; then
    kind=$candidate
    break
  fi
done
[ -n "$kind" ] || { echo "private-netns: the kernel makes neither dummy nor ifb links" >&2; exit 1; }
ip link set "$LINK" multicast on &&
  ip addr add 192.0.2.1/24 dev "$LINK" &&
  ip link set "$LINK" up &&
  ip route add 224.0.0.0/4 dev "$LINK" || { echo "private-netns: cannot set up $LINK" >&2; exit 1; }

# Only loopback and our own link, of the kind we made.
links=$(ip -o -d link show) || exit 1
while IFS= read -r line; do
  name=$(awk -F': ' '{print $2}' <<<"$line" | cut -d@ -f1)
  case "$name" in
    lo) grep -q 'link/loopback' <<<"$line" || { echo "private-netns: lo is not a loopback link" >&2; exit 1; } ;;
    "$LINK") grep -Eq "(^| )$kind( |$)" <<<"$line" ||
      { echo "private-netns: $LINK is not a $kind link: $line" >&2; exit 1; } ;;
    *) echo "private-netns: the namespace has a link that may reach the machine's network: $line" >&2
       exit 1 ;;
  esac
done <<<"$links"
echo "private-netns: links lo and $LINK ($kind, 192.0.2.1/24) only" >&2

export KORVEL_PRIVATE_NETNS=$kind
"$@" &
CHILD=$!
trap 'kill -TERM "$CHILD" 2>/dev/null' INT TERM
wait "$CHILD"
