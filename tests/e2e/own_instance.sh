#!/usr/bin/env bash
# own_instance.sh COMMAND...: runs COMMAND, a test that starts the real Linux updater, where no
# copy of the updater that another test or another checkout on this machine starts can meet its
# copies (a copy that finds another one running ends at once). The updater finds a running copy
# by an abstract socket, and those names belong to a network namespace: where a namespace can be
# made (root, as in CI), COMMAND runs in a network namespace of its own; elsewhere it waits for a
# lock that every such test of this user takes, whatever checkout it comes from.
set -u
if unshare --net true 2>/dev/null; then
  exec unshare --net -- "$@"
fi
exec flock "/tmp/discprog-updater-instance-$(id -u).lock" "$@"
