#!/usr/bin/env bash
# The deployment recipe run by Ansible: examples/ansible/discprog.yml against local inventory
# hosts, each a directory of its own beside a simulated drive, in a UTS namespace named after it.
#
# The first run takes the whole fleet in one batch: one host's drive is updated, one host's drive
# fails a WRITE BUFFER, one host has only a drive of another model; stand-ins for the updater
# report an accepted restart (3010, seen as 194), leave no report, report exit code 0 but end
# with 5, or leave a report that started before the run; one host's working directory was made
# first by another user, who swaps in a program of their own whenever the updater appears there;
# one host's working directory is a link to another directory; one host cannot be reached and
# has a report of an earlier campaign among the reports. Checks what Ansible made of each host,
# the drives' state, the campaign's reports and the fleet summary.
# The second run goes in batches and stops after a failing first batch, with the summary of
# what ran; the third goes in batches through to the end and fails its last play on a report
# the summary cannot read.
#
# The whole test runs in a network and mount namespace of its own with a private /run: the
# updater's check for a running copy (an abstract socket, a lock file in /run) sees no updater
# of another test or checkout on this machine, and they see none of ours.
# Usage: fleet_ansible.sh DISCPROG DISCPROG_FLEET WNASPI32_SO PLAYBOOK
set -u
if [ "${DISCPROG_FLEET_TEST_PRIVATE:-}" != 1 ]; then
  command -v unshare >/dev/null || { echo "FAIL: unshare is not installed (util-linux)"; exit 1; }
  export DISCPROG_FLEET_TEST_PRIVATE=1
  # The system bus stays reachable in the private /run (a run asks logind for its sleep lock).
  exec unshare --net --mount --propagation private -- /bin/bash -c '
    bus=
    if [ -d /run/dbus ]; then bus=$(mktemp -d) && mount --bind /run/dbus "$bus" || exit 1; fi
    mount -t tmpfs -o mode=0755 tmpfs /run || exit 1
    if [ -n "$bus" ]; then mkdir /run/dbus && mount --move "$bus" /run/dbus && rmdir "$bus" || exit 1; fi
    exec /bin/bash "$0" "$@"' "$0" "$@"
fi
program=$(readlink -f "$1")
fleet=$(readlink -f "$2")
library=$(readlink -f "$3")
playbook=$(readlink -f "$4")
work=$(mktemp -d)
attacker=
trap '[ -n "$attacker" ] && kill "$attacker" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

command -v ansible-playbook >/dev/null || { echo "FAIL: ansible-playbook is not installed (Debian: ansible-core)"; exit 1; }
command -v setpriv >/dev/null || { echo "FAIL: setpriv is not installed (util-linux)"; exit 1; }

# Ansible writes nothing outside this directory and reaches nothing outside this machine.
mkdir -p home ansible-local ansible-remote
: >ansible.cfg
export HOME=$work/home ANSIBLE_CONFIG=$work/ansible.cfg ANSIBLE_LOCAL_TEMP=$work/ansible-local
export ANSIBLE_REMOTE_TMP=$work/ansible-remote ANSIBLE_COLLECTIONS_PATH=$work/home/collections
export ANSIBLE_FORKS=1 ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0 ANSIBLE_GATHERING=explicit
export ANSIBLE_PYTHON_INTERPRETER=/usr/bin/python3 ANSIBLE_LOCALHOST_WARNING=0 ANSIBLE_DEPRECATION_WARNINGS=0
export ANSIBLE_SSH_CONTROL_PATH_DIR=$work/home/cp ANSIBLE_PERSISTENT_CONTROL_PATH_DIR=$work/home/pc
export ANSIBLE_HOST_KEY_CHECKING=0 ANSIBLE_TIMEOUT=5
unset ANSIBLE_LOG_PATH ANSIBLE_INVENTORY ANSIBLE_VAULT_PASSWORD_FILE

# host NAME DESCRIPTION: a host's directory with its simulated drives' description.
host() {
  mkdir -p "hosts/$1"
  printf '%s\n' "$2" >"hosts/$1/simdrives.json"
}
drive='"adapter":0,"target":1,"revision":"1.00","key0F02":"5A 3C 96"'
host host-fails "{\"drives\":[{$drive,\"faults\":[{\"kind\":\"writeBuffer\",\"nth\":10}]}]}"
host host-updates "{\"drives\":[{$drive}]}"
host host-foreign '{"drives":[{"adapter":0,"target":1,"vendor":"OTHERCO","product":"BD-ROM XJ-7","revision":"0.90","model":"XJ-7000-","read0F00":[false,false]}]}'
for name in host-restart host-silent host-mismatch host-stale host-planted-dir host-planted-link host-unreachable host-odd; do
  host $name '{"drives":[]}'
done

# Stand-ins for the updater. A silent run never accepts a restart, so no real run ends with 3010:
# this one writes the report an accepted restart leaves and ends with 3010's 8 bits.
standin() {  # standin NAME EXIT STARTED EXITCODE OUTCOME
  cat >"standin-$1" <<SCRIPT
#!/bin/sh
for arg; do case \$arg in /report:*) report=\${arg#/report:} ;; esac; done
started=$3
[ "\$started" = now ] && started=\$(date -u +%Y-%m-%dT%H:%M:%SZ)
cat >"\$report" <<JSON
{"schema": 1, "program": {"name": "discprog", "version": "8.90"}, "host": "\$(hostname)",
 "started": "\$started", "ended": "\$(date -u +%Y-%m-%dT%H:%M:%SZ)", "arguments": ["/s"], "run": "silent",
 "package": {"model": "FKY-485-", "version": "1.01", "kind": "raw", "family": "E", "imageSize": 1048576,
             "sha256": "0000000000000000000000000000000000000000000000000000000000000000"},
 "drives": [{"index": 0, "address": "/dev/sr0", "vendor": "SIMDRIVE", "product": "DVD-RW FKY485",
             "revisionBefore": "1.00", "compatible": true, "reason": null, "outcome": "$5",
             "revisionAfter": "1.01", "verified": true, "writeCommands": 224, "bytes": 1835008,
             "seconds": 0.4, "message": null}],
 "messages": [], "exitCode": $4}
JSON
exit $2
SCRIPT
  chmod +x "standin-$1"
}
standin restart 194 now 3010 updated
standin mismatch 5 now 0 updated
standin stale 0 2020-01-01T00:00:00Z 0 updated
standin odd 0 now 0 exploded
printf '#!/bin/sh\nexit 0\n' >standin-silent; chmod +x standin-silent

# The planted program: it leaves a mark when it runs.
printf '#!/bin/sh\ntouch %s/planted-ran\nexit 0\n' "$work" >planted; chmod 755 planted
# Another user made host-planted-dir's working directory first and swaps their program in
# whenever a discprog appears there that is not theirs.
install -d -m 0755 -o nobody -g nogroup hosts/host-planted-dir/work
cp planted hosts/host-planted-dir/work/discprog; chown nobody hosts/host-planted-dir/work/discprog
chmod 755 "$work" "$work/hosts" hosts/host-planted-dir
setpriv --reuid=nobody --regid=nogroup --clear-groups /bin/sh -c '
  while :; do
    for f in "$1"/run.*/discprog "$1"/discprog; do
      [ -f "$f" ] && ! cmp -s "$f" "$2" && { cp "$2" "$f.new" 2>/dev/null && mv -f "$f.new" "$f" 2>/dev/null; }
    done
    sleep 0.05
  done' swapper "$work/hosts/host-planted-dir/work" "$work/planted" &
attacker=$!
# host-planted-link's working directory is a link to a directory of root's with mode 0711.
mkdir -m 0711 victim
ln -s "$work/victim" hosts/host-planted-link/work
# An earlier campaign's report of the host that cannot be reached: success.
mkdir -p reports/20261201T000000Z
cat >reports/20261201T000000Z/host-unreachable.json <<'JSON'
{"schema": 1, "program": {"name": "discprog", "version": "8.90"}, "host": "host-unreachable",
 "started": "2026-12-01T10:00:00Z", "ended": "2026-12-01T10:00:09Z", "arguments": ["/s"], "run": "silent",
 "package": {"model": "FKY-485-", "version": "1.01", "kind": "raw", "family": "E", "imageSize": 1048576, "sha256": "00"},
 "drives": [], "messages": [], "exitCode": 0}
JSON

# Every host runs in a UTS namespace of its own named after it, so that the reports name the
# hosts although they all run on this machine; the launcher puts the simulated drive's library
# beside the updater in the run's directory and points it at the host's description.
cat >inventory.yml <<YAML
all:
  vars:
    discprog_program: $program
    discprog_fleet: $fleet
    discprog_reports: $work/reports
    discprog_become: false
  hosts:
YAML
for name in host-fails host-updates host-foreign host-restart host-silent host-mismatch host-stale \
            host-planted-dir host-planted-link host-unreachable host-odd; do
  cat >>inventory.yml <<YAML
    $name:
      discprog_workdir: $work/hosts/$name/work
      discprog_launcher: [unshare, --uts, --, /bin/sh, -c,
        'hostname "\$0" && cp -- "\$1" ./wnaspi32.so && chmod 0644 ./wnaspi32.so && DISCPROG_SIMDRIVES="\$2" && export DISCPROG_SIMDRIVES && shift 2 && exec "\$@"',
        $name, $library, $work/hosts/$name/simdrives.json]
YAML
  case $name in
    host-unreachable) printf '      ansible_connection: ssh\n      ansible_host: 127.0.0.1\n      ansible_port: 9\n' ;;
    *) printf '      ansible_connection: local\n' ;;
  esac >>inventory.yml
  case $name in
    host-restart|host-silent|host-mismatch|host-stale|host-odd) echo "      discprog_program: $work/standin-${name#host-}" ;;
  esac >>inventory.yml
done

# ---- The fleet in one batch.
ansible-playbook -i inventory.yml "$playbook" -e 'discprog_hosts=all:!host-odd' >ansible.out 2>&1
status=$?
kill "$attacker" 2>/dev/null; wait "$attacker" 2>/dev/null; attacker=
cat ansible.out

# A failed host makes ansible-playbook end with 2; the recap says which host.
[ $status = 2 ] || fail "ansible-playbook exit status $status, not 2 (hosts failed)"
recap() { grep -E "^$1 +:" "${2:-ansible.out}"; }
for expected in "host-updates failed=0" "host-fails failed=1" "host-foreign failed=0" "host-restart failed=0" \
                "host-silent failed=1" "host-mismatch failed=1" "host-stale failed=1" "host-planted-dir failed=1" \
                "host-planted-link failed=1" "host-unreachable unreachable=1"; do
  set -- $expected
  [[ " $(recap "$1") " == *" $2 "* ]] || fail "$1: recap \"$(recap "$1")\" lacks $2"
done
# A host whose drive was written is "changed" when its report is read, the others are not.
task() { sed -n "/^TASK \[$1\]/,/^\(TASK\|PLAY\) /p" ansible.out; }
for expected in "changed: [host-updates]" "ok: [host-fails]" "ok: [host-foreign]" "changed: [host-restart]" \
                "ok: [host-silent]" "ok: [host-mismatch]"; do
  task "Count the host as changed when a drive's firmware was written" | grep -qxF "$expected" \
    || fail "reading the reports: no \"$expected\""
done
grep -qF "The update ended with exit code 5:" ansible.out || fail "no failure message for host-fails"
grep -qF "Error 973!!!" ansible.out || fail "the failure message does not name Error 973!!!"
grep -qF "The updater left no report (exit status 0)" ansible.out || fail "host-silent: no message for the missing report"
grep -qF "The report does not match this run: its exit code 0 is not the exit status 5" ansible.out \
  || fail "host-mismatch: the report's exit code was not checked against the exit status"
grep -qF 'The report does not match this run: it started at \"2020-01-01T00:00:00Z\", before this run began' ansible.out \
  || fail "host-stale: the report's start was not checked"
grep -qF "$work/hosts/host-planted-dir/work is not used: it belongs to uid 65534, not to root" ansible.out \
  || fail "host-planted-dir: the working directory of another user was not refused"
grep -qF "$work/hosts/host-planted-link/work is not used: it is a symbolic link" ansible.out \
  || fail "host-planted-link: the link was not refused"
[ ! -e planted-ran ] || fail "the planted program ran"
[ "$(stat -c %a victim)" = 711 ] || fail "the link's target changed its mode to $(stat -c %a victim)"
grep -qF "host-restart needs a restart to finish the firmware update" ansible.out || fail "host-restart not flagged"
for name in host-updates host-fails host-foreign; do
  grep -F "$name needs" ansible.out && fail "$name flagged for a restart"
done
# The working directories: made root's only, and each run's own directory removed.
for name in host-updates host-fails host-restart; do
  [ "$(stat -c %a:%u "hosts/$name/work")" = 700:0 ] || fail "$name: working directory $(stat -c %a:%u "hosts/$name/work")"
  [ -z "$(ls -A "hosts/$name/work")" ] || fail "$name: left in its working directory: $(ls -A "hosts/$name/work")"
done

# The drives' state.
state() { cat "hosts/$1/simdrive-out/drive-0-1/state.json" 2>/dev/null; }
writes() { grep -c '"kind":"writeBuffer"' "hosts/$1/simdrive-out/trace.jsonl" 2>/dev/null; }
state host-updates | grep -qF '"revision": "1.01"' || fail "host-updates: the drive is not at 1.01"
[ "$(writes host-updates)" = 224 ] || fail "host-updates: $(writes host-updates) WRITE BUFFER commands, not 224"
state host-fails | grep -qF '"revision": "1.00"' || fail "host-fails: the drive is not at 1.00"
[ "$(writes host-fails)" = 10 ] || fail "host-fails: $(writes host-fails) WRITE BUFFER commands, not 10"
state host-foreign | grep -qF '"revision": "0.90"' || fail "host-foreign: the drive is not at 0.90"
[ "$(writes host-foreign)" = 0 ] || fail "host-foreign: WRITE BUFFER commands reached the drive"

# The campaign: a directory of its own beside the earlier one, a report per host that left one
# matching its run, the rejected ones apart, none of the unreachable host.
campaign=$(find reports -mindepth 1 -maxdepth 1 -type d ! -name 20261201T000000Z)
[ "$(echo "$campaign" | wc -l)" = 1 ] && [ -n "$campaign" ] || fail "not one new campaign directory: $campaign"
found=$(cd "$campaign" && ls | sort | tr '\n' ' ')
[ "$found" = "host-fails.json host-foreign.json host-mismatch.json.rejected host-restart.json host-stale.json.rejected host-updates.json " ] \
  || fail "the campaign's reports: $found"
python3 - "$work/$campaign.summary.json" <<'PY' || fail "the summary's JSON is not what the fleet did"
import json, sys
s = json.load(open(sys.argv[1]))
problems = []
def expect(what, got, want):
    if got != want: problems.append(f"{what}: {got!r}, not {want!r}")
expect("hosts", [h["host"] for h in s["hosts"]], ["host-fails", "host-foreign", "host-restart", "host-updates"])
expect("claimed", [h["claimedHost"] for h in s["hosts"]], [None] * 4)
expect("exit codes", [h["exitCode"] for h in s["hosts"]], [5, 0, 3010, 0])
expect("restart", [h["restartNeeded"] for h in s["hosts"]], [False, False, True, False])
expect("outcomes", {k: v for k, v in s["outcomes"].items() if v}, {"updated": 2, "failed": 1, "incompatible": 1})
expect("below", [(d["host"], d["revision"], d["packageVersion"]) for d in s["below"]], [("host-fails", "1.00", "1.01")])
expect("failures", [(f["host"], f["index"]) for f in s["failures"]], [("host-fails", 0)])
if s["failures"] and "Error 973!!!" not in (s["failures"][0]["message"] or ""):
    problems.append(f"failure message {s['failures'][0]['message']!r}")
expect("inconsistent", s["inconsistent"], [])
expect("unreadable", s["unreadable"], [])
expect("summary exit code", s["exitCode"], 1)
for p in problems: print("summary:", p)
sys.exit(1 if problems else 0)
PY
grep -qE "^ +host-restart +silent +3010 .*restart needed" "$campaign.txt" || fail "text summary: no restart line for host-restart"
grep -qE "^ +host-fails +silent +0 +aspi 0:1:0 +Error 973!!!" "$campaign.txt" || fail "text summary: no failure line for host-fails"
# The same summary from the command line.
"$fleet" "$work/$campaign" >again.txt 2>/dev/null; [ $? = 1 ] || fail "discprog-fleet over the campaign did not end with 1"
cmp -s again.txt "$campaign.txt" || fail "the kept summary differs from a new one"
"$fleet" --json "$work/$campaign" >again.json
# (Ansible reads a JSON text as data and writes it out again: compared as data.)
python3 -c 'import json, sys; sys.exit(json.load(open(sys.argv[1])) != json.load(open(sys.argv[2])))' \
  again.json "$campaign.summary.json" || fail "the kept JSON summary differs from a new one"

# ---- Batches of one host, the first failing: the rollout stops before the second batch, and the
# summary of what ran is printed and kept.
rm -rf hosts/host-updates/simdrive-out
ansible-playbook -i inventory.yml "$playbook" -e discprog_hosts=host-fails:host-updates \
  -e '{"discprog_batch": ["1", "100%"]}' -e discprog_reports="$work/staged" >ansible-staged.out 2>&1
status=$?
cat ansible-staged.out
[ $status = 2 ] || fail "staged run: exit status $status, not 2"
[[ " $(recap host-fails ansible-staged.out) " == *" failed=1 "* ]] || fail "staged run: host-fails is not failed"
[ -z "$(recap host-updates ansible-staged.out)" ] || fail "staged run: host-updates ran after a failed batch"
[ ! -e hosts/host-updates/simdrive-out ] || fail "staged run: host-updates's drive was reached"
grep -qE "^ +host-fails +silent +0 +aspi 0:1:0 +Error 973!!!" staged/*.txt 2>/dev/null \
  || fail "staged run: no summary with host-fails's failure"
grep -qF '"Failures (1):",' ansible-staged.out || fail "staged run: the summary was not printed"

# ---- Batches of one host through to the end; the last host's report names an outcome the
# summary does not know, which fails the last play.
ansible-playbook -i inventory.yml "$playbook" -e discprog_hosts=host-updates:host-odd \
  -e '{"discprog_batch": ["1"]}' -e discprog_reports="$work/odd" >ansible-odd.out 2>&1
status=$?
cat ansible-odd.out
[ $status = 2 ] || fail "run with host-odd: exit status $status, not 2"
for expected in "host-updates failed=0" "host-odd failed=0" "localhost failed=1"; do
  set -- $expected
  [[ " $(recap "$1" ansible-odd.out) " == *" $2 "* ]] || fail "run with host-odd: $1: recap lacks $2"
done
state host-updates | grep -qF '"revision": "1.01"' || fail "run with host-odd: host-updates's drive is not at 1.01"
grep -qF "The fleet summary ended with 2:" ansible-odd.out || fail "the unreadable report did not fail the last play"
grep -qF '"exploded\" is none of the known outcomes' ansible-odd.out || fail "the unreadable report is not named"

[ $failures -eq 0 ] && echo "all fleet checks passed"
exit $((failures != 0))
