#!/bin/sh
# Runs a test in a network namespace of its own with only loopback up, so that units of tests
# running in parallel (fixed multicast groups and ports) never meet.
#
# With CAP_SYS_ADMIN (root) the namespace comes from plain `unshare -n`. Without it, a user
# namespace that maps the caller to root owns the network namespace (`unshare -rn`); it comes
# with a mount namespace of its own, where a private /run/netns lets the test make and name
# further network namespaces (ip netns) as root would.
if [ -z "$LOGGER_IN_NETNS" ]; then
  if unshare -n true 2>/dev/null; then
    LOGGER_IN_NETNS=1 exec unshare -n "$0" "$@"
  fi
  if unshare -rnm true 2>/dev/null; then
    LOGGER_IN_NETNS=userns exec unshare -rnm "$0" "$@"
  fi
  echo "in_netns.sh: cannot make a network namespace: unshare -n needs CAP_SYS_ADMIN, and unshare -rn" \
    "(a user namespace of its own) is refused here too" >&2
  exit 1
fi
if [ "$LOGGER_IN_NETNS" = userns ]; then
  # The host's /run/netns is root's: names made here stay in this mount namespace. Where the
  # host has none, a /run of our own takes its place.
  if [ -d /run/netns ]; then
    mount -t tmpfs -o mode=0755 netns /run/netns 2>/dev/null
  else
    mount -t tmpfs -o mode=0755 run /run 2>/dev/null && mkdir -p /run/netns
  fi
fi
ip link set lo up || { echo "in_netns.sh: cannot bring loopback up" >&2; exit 1; }
exec "$@"
