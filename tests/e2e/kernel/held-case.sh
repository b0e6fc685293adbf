#!/bin/sh
# In the guest: the updater (CASE_DIR/discprog) runs while another program holds /dev/sr0 with
# O_EXCL (CASE_DIR/hold-exclusive); ends with the updater's exit code.
exec "$CASE_DIR/hold-exclusive" /dev/sr0 "$CASE_DIR/discprog" "$@"
