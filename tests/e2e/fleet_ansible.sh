#!/usr/bin/env bash
# The deployment recipe run by Ansible: examples/ansible/discprog.yml against local inventory
# hosts, each a directory of its own beside a simulated drive: one host's drive is updated, one
# host's drive fails a WRITE BUFFER, one host has only a drive of another model, and one host's
# "updater" is a stand-in that reports an update with the restart accepted (3010, seen as 194),
# and one host's stand-in leaves no report. A truncated report of an earlier run lies among the
# reports. Checks what Ansible made of each host, the drives' state and the fleet summary; then
# that a run in which every host fails still ends with the summary.
# Usage: fleet_ansible.sh DISCPROG DISCPROG_FLEET WNASPI32_SO PLAYBOOK
set -u
program=$(readlink -f "$1")
fleet=$(readlink -f "$2")
library=$(readlink -f "$3")
playbook=$(readlink -f "$4")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

command -v ansible-playbook >/dev/null || { echo "FAIL: ansible-playbook is not installed (Debian: ansible-core)"; exit 1; }
command -v unshare >/dev/null || { echo "FAIL: unshare is not installed (util-linux)"; exit 1; }

# Ansible writes nothing outside this directory and reaches nothing outside this machine.
mkdir -p home ansible-local ansible-remote
: >ansible.cfg
export HOME=$work/home ANSIBLE_CONFIG=$work/ansible.cfg ANSIBLE_LOCAL_TEMP=$work/ansible-local
export ANSIBLE_REMOTE_TMP=$work/ansible-remote ANSIBLE_COLLECTIONS_PATH=$work/home/collections
export ANSIBLE_FORKS=1 ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0 ANSIBLE_GATHERING=explicit
export ANSIBLE_PYTHON_INTERPRETER=/usr/bin/python3 ANSIBLE_LOCALHOST_WARNING=0 ANSIBLE_DEPRECATION_WARNINGS=0
export ANSIBLE_SSH_CONTROL_PATH_DIR=$work/home/cp ANSIBLE_PERSISTENT_CONTROL_PATH_DIR=$work/home/pc
unset ANSIBLE_LOG_PATH ANSIBLE_INVENTORY ANSIBLE_VAULT_PASSWORD_FILE

# host DIR DESCRIPTION: a host's working directory with the simulated drive and its description.
host() {
  mkdir -p "hosts/$1"
  cp "$library" "hosts/$1/"; chmod go-w "hosts/$1/wnaspi32.so"
  printf '%s\n' "$2" >"hosts/$1/simdrives.json"
}
drive='"adapter":0,"target":1,"revision":"1.00","key0F02":"5A 3C 96"'
host host-updates "{\"drives\":[{$drive}]}"
host host-fails "{\"drives\":[{$drive,\"faults\":[{\"kind\":\"writeBuffer\",\"nth\":10}]}]}"
host host-foreign '{"drives":[{"adapter":0,"target":1,"vendor":"OTHERCO","product":"BD-ROM XJ-7","revision":"0.90","model":"XJ-7000-","read0F00":[false,false]}]}'
mkdir -p hosts/host-restart

# The stand-in for the restart: a silent run never accepts a restart, so no real run ends with
# 3010. It writes the report an accepted restart leaves and ends with 3010's 8 bits.
cat >restart-updater <<'SCRIPT'
#!/bin/sh
for arg; do case $arg in /report:*) report=${arg#/report:} ;; esac; done
cat >"$report" <<JSON
{"schema": 1, "program": {"name": "discprog", "version": "8.90"}, "host": "host-restart",
 "started": "2026-12-13T15:30:00Z", "ended": "2026-12-13T15:30:09Z", "arguments": ["/s"], "run": "silent",
 "package": {"model": "FKY-485-", "version": "1.01", "kind": "raw", "family": "E", "imageSize": 1048576,
             "sha256": "0000000000000000000000000000000000000000000000000000000000000000"},
 "drives": [{"index": 0, "address": "/dev/sr0", "vendor": "SIMDRIVE", "product": "DVD-RW FKY485",
             "revisionBefore": "1.00", "compatible": true, "reason": null, "outcome": "updated",
             "revisionAfter": "1.01", "verified": true, "writeCommands": 224, "bytes": 1835008,
             "seconds": 0.4, "message": null}],
 "messages": [], "exitCode": 3010}
JSON
exit 194
SCRIPT
chmod +x restart-updater
printf '#!/bin/sh\nexit 0\n' >silent-updater; chmod +x silent-updater
mkdir -p hosts/host-silent reports/earlier
printf '{"schema": 1, "host": "host-old", "drives": [' >reports/earlier/cut.json

# Every host runs in a UTS namespace of its own named after it, so that the reports name four
# hosts although they all run on this machine.
cat >inventory.yml <<YAML
all:
  vars:
    discprog_program: $program
    discprog_fleet: $fleet
    discprog_reports: $work/reports
    discprog_become: false
  hosts:
YAML
for name in host-updates host-fails host-foreign host-restart host-silent; do
  cat >>inventory.yml <<YAML
    $name:
      ansible_connection: local
      discprog_workdir: $work/hosts/$name
      discprog_launcher: [unshare, --uts, --, /bin/sh, -c, 'hostname "\$0" && exec "\$@"', $name]
YAML
  case $name in
    host-restart) echo "      discprog_program: $work/restart-updater" ;;
    host-silent) echo "      discprog_program: $work/silent-updater" ;;
  esac >>inventory.yml
done

ansible-playbook -i inventory.yml "$playbook" >ansible.out 2>&1
status=$?
cat ansible.out

# A failed host makes ansible-playbook end with 2; the recap says which host.
[ $status = 2 ] || fail "ansible-playbook exit status $status, not 2 (a host failed)"
recap() { grep -E "^$1 +:" ansible.out; }
for expected in "host-updates failed=0" "host-fails failed=1" "host-foreign failed=0" "host-restart failed=0" \
                "host-silent failed=1" "localhost failed=1"; do
  set -- $expected
  [[ " $(recap "$1") " == *" $2 "* ]] || fail "$1: recap \"$(recap "$1")\" lacks $2"
done
# A host whose drive was written is "changed" when its report is read, the others are not.
task() { sed -n "/^TASK \[$1\]/,/^\(TASK\|PLAY\) /p" ansible.out; }
for expected in "changed: [host-updates]" "ok: [host-fails]" "ok: [host-foreign]" "changed: [host-restart]" \
                "ok: [host-silent]"; do
  task "Read the report" | grep -qxF "$expected" || fail "reading the reports: no \"$expected\""
done
grep -qF "The update ended with exit code 5:" ansible.out || fail "no failure message for host-fails"
grep -qF "Error 973!!!" ansible.out || fail "the failure message does not name Error 973!!!"
grep -qF "The updater left no report (exit status 0)" ansible.out || fail "host-silent: no message for the missing report"
grep -qF "The fleet summary ended with 2:" ansible.out || fail "the unreadable report did not fail the last play"
grep -qF "host-restart needs a restart to finish the firmware update" ansible.out || fail "host-restart not flagged"
for name in host-updates host-fails host-foreign; do
  grep -qF "needs a restart" <(grep -F "$name needs" ansible.out) && fail "$name flagged for a restart"
done
# The restart play ran for host-restart only, and restarted nothing (discprog_reboot is off).
grep -A3 "PLAY \[Restart the hosts that need it\]" ansible.out | grep -qF "skipping: [host-restart]" \
  || fail "the restart play did not see host-restart"

# The drives' state.
state() { cat "hosts/$1/simdrive-out/drive-0-1/state.json" 2>/dev/null; }
writes() { grep -c '"kind":"writeBuffer"' "hosts/$1/simdrive-out/trace.jsonl" 2>/dev/null; }
state host-updates | grep -qF '"revision": "1.01"' || fail "host-updates: the drive is not at 1.01"
[ "$(writes host-updates)" = 224 ] || fail "host-updates: $(writes host-updates) WRITE BUFFER commands, not 224"
state host-fails | grep -qF '"revision": "1.00"' || fail "host-fails: the drive is not at 1.00"
[ "$(writes host-fails)" = 10 ] || fail "host-fails: $(writes host-fails) WRITE BUFFER commands, not 10"
state host-foreign | grep -qF '"revision": "0.90"' || fail "host-foreign: the drive is not at 0.90"
[ "$(writes host-foreign)" = 0 ] || fail "host-foreign: WRITE BUFFER commands reached the drive"

# The reports fetched, one per inventory host, and the summary over them.
for name in host-updates host-fails host-foreign host-restart; do
  [ -s "reports/$name.json" ] || fail "no report fetched from $name"
done
python3 - "$work/reports.summary.json" <<'PY' || fail "the summary's JSON is not what the fleet did"
import json, sys
s = json.load(open(sys.argv[1]))
problems = []
def expect(what, got, want):
    if got != want: problems.append(f"{what}: {got!r}, not {want!r}")
expect("hosts", [h["host"] for h in s["hosts"]], ["host-fails", "host-foreign", "host-restart", "host-updates"])
expect("exit codes", [h["exitCode"] for h in s["hosts"]], [5, 0, 3010, 0])
expect("restart", [h["restartNeeded"] for h in s["hosts"]], [False, False, True, False])
expect("outcomes", {k: v for k, v in s["outcomes"].items() if v}, {"updated": 2, "failed": 1, "incompatible": 1})
expect("below", [(d["host"], d["revision"], d["packageVersion"]) for d in s["below"]], [("host-fails", "1.00", "1.01")])
expect("failures", [(f["host"], f["index"]) for f in s["failures"]], [("host-fails", 0)])
if s["failures"] and "Error 973!!!" not in (s["failures"][0]["message"] or ""):
    problems.append(f"failure message {s['failures'][0]['message']!r}")
expect("unreadable", [(u["file"].split("/")[-2:], u["kind"]) for u in s["unreadable"]], [(["earlier", "cut.json"], "malformed")])
expect("summary exit code", s["exitCode"], 2)
for p in problems: print("summary:", p)
sys.exit(1 if problems else 0)
PY
grep -qE "^ +host-restart +silent +3010 .*restart needed" reports.txt || fail "text summary: no restart line for host-restart"
grep -qE "^ +host-fails +silent +0 +aspi 0:1:0 +Error 973!!!" reports.txt || fail "text summary: no failure line for host-fails"
# The same summary from the command line.
"$fleet" "$work/reports" >again.txt 2>/dev/null; [ $? = 2 ] || fail "discprog-fleet over the reports did not end with 2"
cmp -s again.txt reports.txt || fail "the kept summary differs from a new one"
"$fleet" --json "$work/reports" >again.json
# (Ansible reads a JSON text as data and writes it out again: compared as data.)
python3 -c 'import json, sys; sys.exit(json.load(open(sys.argv[1])) != json.load(open(sys.argv[2])))' \
  again.json reports.summary.json || fail "the kept JSON summary differs from a new one"

# Every host of a run fails: the summary still comes, and then the hosts are marked failed.
ansible-playbook -i inventory.yml "$playbook" -e discprog_hosts=host-fails -e discprog_reports="$work/only" \
  >ansible-only.out 2>&1
status=$?
cat ansible-only.out
[ $status = 2 ] || fail "run of host-fails alone: exit status $status, not 2"
grep -qE "^host-fails +:.* failed=1 " ansible-only.out || fail "run of host-fails alone: the host is not failed"
grep -qE "^ +host-fails +silent +0 +aspi 0:1:0 +Error 973!!!" only.txt 2>/dev/null \
  || fail "run of host-fails alone: no summary with its failure"

[ $failures -eq 0 ] && echo "all fleet checks passed"
exit $((failures != 0))
