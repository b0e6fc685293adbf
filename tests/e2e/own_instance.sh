#!/usr/bin/env bash
# own_instance.sh COMMAND...: runs COMMAND, a test that starts the real Linux updater, where no
# copy of the updater that another test or another checkout on this machine starts can meet its
# copies (a copy that finds another one running ends at once). The updater finds a running copy
# by an abstract socket, whose names belong to a network namespace, and, as root, by a lock file
# in /run: where namespaces can be made (root, as in CI), COMMAND runs in a network and mount
# namespace of its own with a private /run; elsewhere it waits for a lock that every such test of
# this user takes, whatever checkout it comes from.
set -u
# The system bus stays reachable in the private /run: a run asks logind for its sleep lock.
if unshare --net --mount true 2>/dev/null; then
  exec unshare --net --mount --propagation private -- /bin/bash -c '
    bus=
    if [ -d /run/dbus ]; then bus=$(mktemp -d) && mount --bind /run/dbus "$bus" || exit 1; fi
    mount -t tmpfs -o mode=0755 tmpfs /run || exit 1
    # The journal of update cycles: one of this test alone, empty at its start.
    mkdir -p /var/lib/discprog && mount -t tmpfs -o mode=0700 tmpfs /var/lib/discprog || exit 1
    if [ -n "$bus" ]; then mkdir /run/dbus && mount --move "$bus" /run/dbus && rmdir "$bus" || exit 1; fi
    exec "$@"' own_instance "$@"
fi
exec flock "/tmp/discprog-updater-instance-$(id -u).lock" "$@"
