#!/usr/bin/env bash
# The Windows updater under wine updates a simulated drive by hand: a stand-in user (win_clicker)
# looks at the window, presses Update and answers the questions. Checked from the window itself
# at each step: its layout against the designed control table, control texts, enabled states,
# the system menu, the progress bar and the status line. Screenshots of the ready window, of the
# window at the eject question and at the restart question are kept in the build tree
# (e2e-shots/). Exit codes and their log: 0 with the restart refused, 3010 with it accepted (in
# a wine prefix of its own, whose session the restart request ends), 5 when a WRITE BUFFER
# fails, and 0 for an unattended run with the drive updated.
# The same for the x86_64 and the i686 program: the script runs the programs of the build it is given.
# Usage: update_windows.sh WINDOWS_BUILD_DIR [DISCPROG_PACK]
#   DISCPROG_PACK: a discprog-pack to run natively; without it the build's .exe runs under wine.
set -u
here=$(dirname "$(readlink -f "$0")")
pack_native=${2:+$(readlink -f "$2")}
. "$here/../wine-gui.sh"
title=" Chipburn3M v8.90"
shots=$win/e2e-shots
rm -rf "$shots"; mkdir -p "$shots"
cp "$win/app/Discprog.exe" "$win/tests/win_clicker.exe" "$win/tools/discprog-pack.exe" "$work/"
pack() {
  if [ -n "$pack_native" ]; then (cd "$work" && "$pack_native" "$@"); else wrun "$work/discprog-pack.exe" "$@"; fi
}

# The default package with the eject question switched on: the run stops at that question while
# the update is under way.
pack extract Discprog.exe --out default >/dev/null || fail "extract of the default package"
pack build --program Discprog.exe --out DiscprogEject.exe --image default/image.bin \
  --model FKY-485- --version 1.01 --default-eject-first 1 >/dev/null || fail "build of the eject package"

# prepare DIR PROGRAM DESCRIPTION: a run directory with the updater, the simulated drive library
# and its description.
prepare() {
  rm -rf "$work/$1"; mkdir "$work/$1"
  # Each run from an empty journal of update cycles: the prefix is shared, and a failing run's
  # unfinished cycle would make the next run of the same drive resume it.
  rm -rf "$WINEPREFIX/drive_c/ProgramData/discprog"
  cp "$work/$2" "$work/$1/Discprog.exe"; cp "$win/sim/wnaspi32.dll" "$work/$1/"
  printf '%s\n' "$3" >"$work/$1/simdrives.json"
}
drive() {  # drive [FIELDS]: one drive of the default package's model at revision 1.00
  printf '{"drives":[{"adapter":0,"target":1,"revision":"1.00","idC0":"5A A5 3C C3 96 69","key0F02":"5A 3C 96"%s}]}' "${1:-}"
}
# start DIR ARGS...: the updater in DIR, in the background ($updater); its exit code goes to DIR/code.
start() {
  local dir=$work/$1; shift
  (cd "$dir" && wrun "$dir/Discprog.exe" "$@" >"$dir/run.out" 2>"$dir/run.err"; echo $? >"$dir/code") &
  updater=$!
}
# user STEPS...: the stand-in user, its output in $said; fails the test when a step failed.
user() {
  said=$(set -o pipefail; wrun "$work/win_clicker.exe" "$@" | tr -d '\r'); local code=$?
  echo "$said"
  [ $code -eq 0 ] || fail "the stand-in user: $code step(s) failed in: $*"
}
finish() { wait "$updater"; code=$(cat "$work/$1/code"); }
logbytes() { od -An -tx1 "$work/$1/outfile" 2>/dev/null | tr -d ' \n'; }
drivestate() { cat "$work/$1/simdrive-out/drive-0-1/state.json" 2>/dev/null; }
writebuffers() { grep -c '"kind":"writeBuffer"' "$work/$1/simdrive-out/trace.jsonl"; }

# Checks on the output of a state step.
control() { grep -E "^control $1 " <<<"$said"; }
has() {  # has ID TEXT...: control ID's line holds every TEXT
  local id=$1 line; shift
  line=$(control "$id")
  for text in "$@"; do grep -qF -- "$text" <<<"$line" || fail "$where: control $id lacks '$text': $line"; done
}
window_has() {
  local line; line=$(grep '^window ' <<<"$said")
  for text in "$@"; do grep -qF -- "$text" <<<"$line" || fail "$where: window lacks '$text': $line"; done
}
zorder_above() {  # zorder_above A B: control A lies over control B
  local a b
  a=$(grep -nE "^control $1 " <<<"$said" | cut -d: -f1); b=$(grep -nE "^control $2 " <<<"$said" | cut -d: -f1)
  [ -n "$a" ] && [ -n "$b" ] && [ "$a" -lt "$b" ] || fail "$where: control $1 does not lie over $2"
}
png_size() {  # png_size FILE: the width and height in the PNG header
  od -An -tu1 -j16 -N8 "$1" | awk '{print $1*16777216+$2*65536+$3*256+$4 "x" $5*16777216+$6*65536+$7*256+$8}'
}
keep_shot() {  # keep_shot NAME: the screenshot NAME.png of the last step, checked and kept
  local file=$work/$1.png line
  line=$(grep -E "^shot $1\.png " <<<"$said")
  if [ ! -s "$file" ] || [ -z "$line" ]; then fail "$where: no screenshot $1.png"; return; fi
  [ "$(head -c 8 "$file" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "$1.png is not a PNG"
  # The picture holds the window (and the box moved below it): as wide as the window at least,
  # as high as the window at least, and not of one colour.
  local size frame; size=$(png_size "$file"); frame=$(grep '^window ' <<<"$said" | grep -oE 'frame [0-9-]+,[0-9-]+ [0-9]+x[0-9]+' | cut -d' ' -f3)
  [ "$size" = "$(awk '{print $3}' <<<"$line")" ] || fail "$1.png: $size, the stand-in user took $line"
  [ "${size%x*}" -ge "${frame%x*}" ] && [ "${size#*x}" -ge "${frame#*x}" ] || fail "$1.png ($size) smaller than the window ($frame)"
  [ "$(awk '{print $5}' <<<"$line")" -gt 16 ] || fail "$1.png: hardly any colours: $line"
  cp "$file" "$shots/"
}

# ---- a drive the package may not update: Panel1 shows, pCtrl stays hidden ----------------------
run=incompatible where="incompatible drive"
prepare $run Discprog.exe "$(drive ',"read0F00":[false,false],"idC0":"00 00 00 00 00 00"')"
start $run /lfo
user "state:$title" "close:$title"
finish $run
has 106 'visible 1' "text \"No compatible device is detected!\""
has 107 'visible 0'
has 101 'visible 1'
grep -qF 'item 0: SIMDRIVEDVD-RW FKY485   1.00' <<<"$said" || fail "$where: drive not listed"
[ "$code" = 0 ] || fail "$where: exit code $code"
[ "$(writebuffers $run)" = 0 ] || fail "$where: the drive was written"

# ---- by hand, with the eject question; the restart refused: 0 -----------------------------------
run=refused where="ready window"
prepare $run DiscprogEject.exe "$(drive)"
start $run /lfo
user "state:$title" "shot:$title:ready.png"
keep_shot ready
# The window: client area, border, border icons, stays on top, centred on the screen.
window_has "window \"$title\"" 'client 384x157' 'sysmenu 1' 'minimize 1' 'maximize 0' 'sizing 0' 'topmost 1'
read -r fx fy fw fh sw sh < <(grep '^window ' <<<"$said" |
  sed -E 's/.* frame ([0-9-]+),([0-9-]+) ([0-9]+)x([0-9]+) screen ([0-9]+)x([0-9]+).*/\1 \2 \3 \4 \5 \6/')
[ $(( (sw - fw) / 2 - fx )) -ge -1 ] && [ $(( (sw - fw) / 2 - fx )) -le 1 ] &&
  [ $(( (sh - fh) / 2 - fy )) -ge -1 ] && [ $(( (sh - fh) / 2 - fy )) -le 1 ] ||
  fail "window not centred: frame $fx,$fy ${fw}x$fh on ${sw}x$sh"
# The control table: ID NAME, and the rectangle in its parent's client area (0: the window).
echo "control rectangles (expected / measured):"
while read -r id name expected; do
  measured=$(control "$id" | sed -E 's/^control [0-9]+ [^ ]+ (in [0-9]+ at [0-9-]+,[0-9-]+ [0-9]+x[0-9]+).*/\1/')
  echo "  $name: $expected / $measured"
  [ "$measured" = "$expected" ] || fail "$name at '$measured', not '$expected'"
done <<'TABLE'
101 cbDrv in 0 at 8,8 369x21
105 Label2 in 0 at 8,40 103x16
102 eUpdate in 0 at 120,40 257x21
106 Panel1 in 0 at 16,72 361x40
107 pCtrl in 0 at 8,64 369x49
103 bbFlash in 107 at 8,8 105x30
104 btnExit in 107 at 248,8 100x30
108 ProgressBar1 in 0 at 8,120 369x18
109 StatusBar1 in 0 at 0,142 384x15
TABLE
has 101 'ComboBox' 'visible 1' 'tabstop 1' 'itemheight 13' 'selected 0'
grep -qF 'item 0: SIMDRIVEDVD-RW FKY485   1.00' <<<"$said" || fail "$where: drive not listed"
has 105 'Static' 'text "Update F/W to "'
has 102 'Edit' 'text "1.01"' 'readonly 1' 'tabstop 0'
has 106 "text \"Can't recognize device!\""
has 107 'visible 1'
zorder_above 107 106
has 103 'Button' 'text "Update"' 'visible 1' 'enabled 1'
has 104 'Button' 'text "Exit"' 'visible 1' 'enabled 1'
has 108 'enabled 1' 'position 0 '
has 109 'simple 1'
grep -qx 'taborder 101 103 104' <<<"$said" || fail "$where: tab order $(grep '^taborder' <<<"$said")"
grep -qx 'focus 101' <<<"$said" || fail "$where: $(grep '^focus' <<<"$said"), not cbDrv"
read -r form btnface version inactive < <(grep '^colours ' <<<"$said" | awk '{print $3, $5, $7, $9}')
[ "$form" = "$btnface" ] || fail "window background $form, not the button face $btnface"
[ "$version" = "$inactive" ] || fail "eUpdate background $version, not the inactive border's $inactive"

# Update: the run stops at the eject question with the update under way.
where="eject question"
user "click:$title:Update" "await:Chipburn" "state:$title" "shot:$title:update.png" "close:$title"
keep_shot update
grep -qF "Firmware updating will start after tray eject.. Do you want to eject?" <<<"$said" ||
  fail "no eject question"
window_has 'sysmenu 0'
has 103 'enabled 0'
has 104 'enabled 0'
has 108 'enabled 1'
has 101 'selected 0'
# The window was told to close while the update runs (above): it stays, and the update goes on.
where="restart question"
user "box:Chipburn:yes" "await:Chipburn" "state:$title" "shot:$title:restart.png" "box:Chipburn:no"
keep_shot restart
grep -qF "Please re-boot your computer" <<<"$said" || fail "no restart question"
grep -qF 'item 0: SIMDRIVEDVD-RW FKY485   1.01' <<<"$said" || fail "$where: the list does not show 1.01"
window_has 'sysmenu 0'
has 103 'enabled 0'
has 104 'enabled 0'
has 109 'status "Update Successful"'
read -r position maximum < <(control 108 | sed -E 's/.* position ([0-9]+) range [0-9]+-([0-9]+).*/\1 \2/')
[ "${maximum:-0}" -gt 0 ] && [ "$position" = "$maximum" ] || fail "$where: progress $position of $maximum"
finish $run
[ "$code" = 0 ] || fail "restart refused: exit code $code"
[ "$(logbytes $run)" = 30200d0a ] || fail "restart refused: outfile $(logbytes $run)"
drivestate $run | grep -qF '"revision": "1.01"' || fail "restart refused: the drive was not updated"
drivestate $run | grep -qF '"ejects": 1' || fail "restart refused: the tray was not ejected once"

# ---- a failing WRITE BUFFER: the "Error 973" box, then 5 ----------------------------------------
run=failing where="Error 973 box"
prepare $run Discprog.exe "$(drive ',"faults":[{"kind":"writeBuffer","nth":10}]')"
start $run /lfo
user "click:$title:Update" "await:Error" "state:$title" "box:Error:ok"
grep -qF "Error 973!!!" <<<"$said" || fail "no Error 973 box"
window_has 'sysmenu 0'
has 103 'enabled 0'
has 104 'enabled 0'
finish $run
[ "$code" = 5 ] || fail "failing run: exit code $code"
[ "$(logbytes $run)" = 35200d0a ] || fail "failing run: outfile $(logbytes $run)"
[ "$(writebuffers $run)" = 10 ] || fail "failing run: $(writebuffers $run) WRITE BUFFER commands, not 10"
drivestate $run | grep -qF '"revision": "1.00"' || fail "failing run: the drive's revision changed"

# ---- the restart accepted: 3010, in a prefix of its own ------------------------------------------
# Wine's answer to the restart request ends every program of the prefix's session, so the run
# gets a prefix (and server) that nothing else uses; the build's prefix is left alone.
run=accepted where="restart accepted"
prepare $run Discprog.exe "$(drive)"
main_prefix=$WINEPREFIX
export WINEPREFIX=$win/wineprefix-restart
start $run /lfo
user "click:$title:Update" "box:Chipburn:yes"
grep -qF "Please re-boot your computer" <<<"$said" || fail "$where: no restart question"
finish $run
WINEPREFIX=$WINEPREFIX wineserver -k >/dev/null 2>&1
export WINEPREFIX=$main_prefix
# A Unix process keeps the low 8 bits of the code (3010 = 0xBC2); the log has all of it.
[ "$code" = $((3010 & 255)) ] || fail "restart accepted: exit code $code, not 3010's low 8 bits"
[ "$(logbytes $run)" = 33303130200d0a ] || fail "restart accepted: outfile $(logbytes $run)"
[ ! -e "$work/$run/wnaspi32.dll" ] || fail "restart accepted: the library was not deleted"
drivestate $run | grep -qF '"revision": "1.01"' || fail "restart accepted: the drive was not updated"

# ---- unattended, in the build's prefix again: ends by itself with 0, the eject question answered
# Yes in the report
run=silent where="silent run"
prepare $run DiscprogEject.exe "$(drive)"
start $run /s /lfo
finish $run
[ "$code" = 0 ] || fail "silent run: exit code $code: $(cat "$work/$run/run.err")"
[ "$(logbytes $run)" = 30200d0a ] || fail "silent run: outfile $(logbytes $run)"
drivestate $run | grep -qF '"revision": "1.01"' || fail "silent run: the drive was not updated"
grep -qF "Chipburn: Firmware updating will start after tray eject.. Do you want to eject? Yes" \
  "$work/$run/run.err" || fail "silent run: the eject question was not reported: $(cat "$work/$run/run.err")"

# ---- which drive is written, unattended: only the drives that identified themselves as the
# package's drive by their own answers, or report boot mode themselves; a current drive is
# skipped and the run goes on. drive-0-2 must never receive a WRITE BUFFER.
paired='{"adapter":0,"target":1,"revision":"1.00","read0F00":[false,false],"idC0":"5A A5 3C C3 96 69","key0F02":"5A 3C 96"}'
boot='{"adapter":0,"target":1,"revision":"1.00","read0F00":[false,false],"mode":"boot"}'
other='{"adapter":0,"target":2,"vendor":"OTHERCO","product":"BD-ROM XJ-7","revision":"0.90","model":"XJ-7000-","read0F00":[false,false]'
older='{"adapter":0,"target":1,"revision":"1.00","key0F02":"5A 3C 96"}'
current='{"adapter":0,"target":2,"revision":"1.01","key0F02":"5A 3C 96"}'
while IFS='|' read -r run drives first second; do
  where="$run"
  prepare $run Discprog.exe "{\"drives\":[$drives]}"
  start $run /s /lfo
  finish $run
  out=$work/$run/simdrive-out
  [ "$code" = 0 ] || fail "$where: exit code $code: $(cat "$work/$run/run.err")"
  [ "$(logbytes $run)" = 30200d0a ] || fail "$where: outfile $(logbytes $run)"
  grep -qF "\"revision\": \"$first\"" "$out/drive-0-1/state.json" || fail "$where: drive-0-1 not at $first"
  grep -qF "\"revision\": \"$second\"" "$out/drive-0-2/state.json" || fail "$where: drive-0-2 not at $second"
  [ "$(grep '"kind":"writeBuffer"' "$out/trace.jsonl" | grep -c '"drive":"drive-0-2"')" = 0 ] \
    || fail "$where: WRITE BUFFER commands reached drive-0-2"
  [ "$(grep '"kind":"writeBuffer"' "$out/trace.jsonl" | grep -c '"drive":"drive-0-1"')" = 224 ] \
    || fail "$where: drive-0-1 did not receive the family's 224 WRITE BUFFER commands"
done <<ROWS
short-answer|$paired,$other,"inquiryLength":36}|1.01|0.90
boot-mode|$boot,$other}|1.01|0.90
last-current|$older,$current|1.01|1.01
ROWS

echo "screenshots in $shots: $(cd "$shots" && ls | tr "\n" " ")"
[ $failures -eq 0 ] && echo "all Windows update checks passed"
exit $((failures != 0))
