#!/bin/sh
# Runs a test in a network namespace of its own with only loopback up, so that units of tests
# running in parallel (fixed multicast groups and ports) never meet.
if [ -z "$LOGGER_IN_NETNS" ]; then
  LOGGER_IN_NETNS=1 exec unshare -n "$0" "$@" ||
    { echo "in_netns.sh: cannot make a network namespace (unshare -n needs CAP_SYS_ADMIN)" >&2; exit 1; }
fi
ip link set lo up || { echo "in_netns.sh: cannot bring loopback up" >&2; exit 1; }
exec "$@"
