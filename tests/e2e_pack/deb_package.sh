#!/usr/bin/env bash
# The Debian packages: dpkg-buildpackage -b -us -uc on a copy of the source tree (the files that
# git tracks, and new ones it does not ignore, as they are in the tree), then lintian (no error, no
# warning), hardening-check on every ELF program, the packages installed into a fresh dpkg root,
# each program's --help and every man page through man -l, and the packages removed again.
# Exits 77 (skipped) where the packaging tools are not installed.
# Usage: deb_package.sh SOURCE_DIR
set -u
src=$(readlink -f "$1")
for tool in dpkg-buildpackage dh lintian hardening-check man; do
  command -v "$tool" >/dev/null || { echo "skip: $tool is not installed (scripts/install-deps.sh test)"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

mkdir "$work/src"
(cd "$src" && git ls-files -z --cached --others --exclude-standard |
  tar --null --files-from=- --ignore-failed-read -cf -) | tar -xf - -C "$work/src" || { echo "cannot copy the source"; exit 1; }
cd "$work/src"
jobs=$(nproc)
if ! DEB_BUILD_OPTIONS="parallel=$jobs" dpkg-buildpackage -b -us -uc >"$work/build.log" 2>&1; then
  tail -n 40 "$work/build.log"
  echo "FAIL: dpkg-buildpackage"
  exit 1
fi
cd "$work"
debs=(discprog_*.deb discprog-tools_*.deb)
windows=0
if compgen -G "discprog-windows_*.deb" >/dev/null; then debs+=(discprog-windows_*.deb); windows=1; fi
echo "built: ${debs[*]}"
if [ "${CI:-}" = true ] && [ $windows = 0 ]; then fail "no package of the Windows programs"; fi

# lintian: no error and no warning (information and pedantic notes are shown, not counted).
lintian --info discprog_*.changes >lintian.out 2>&1
grep -E '^[EW]: ' lintian.out && fail "lintian reports errors or warnings"

# Every ELF program with Debian's hardening. Control-flow protection is compiled in
# (-fcf-protection, and the package block's assembly file says it is compatible), but Debian 12's
# own start files (Scrt1.o, crti.o, crtn.o of libc6-dev) carry no such mark, so the linker marks
# no program of Debian 12 (/usr/bin/ls neither): hardening-check is told not to ask for it.
# The Windows programs are PE files.
for deb in "${debs[@]}"; do dpkg-deb -x "$deb" extracted; done
while IFS= read -r -d '' file; do
  if [ "$(head -c 4 "$file" | od -An -tx1 | tr -d ' ')" = 7f454c46 ]; then
    hardening-check --nocfprotection "$file" >hardening.out 2>&1 || { cat hardening.out; fail "hardening-check ${file#extracted}"; }
  fi
done < <(find extracted -type f -print0)
for arch in x86_64 i686; do
  [ $windows = 0 ] || [ "$(head -c 2 "extracted/usr/share/discprog/windows/$arch/Discprog.exe")" = MZ ] ||
    fail "the $arch Windows program is missing"
done

# Installed into a fresh dpkg root (not this machine's), used and removed.
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
dpkg=(dpkg --root="$root" --force-not-root --force-depends --force-script-chrootless --log=/dev/null)
"${dpkg[@]}" -i "${debs[@]}" >install.out 2>&1 || { cat install.out; fail "dpkg -i into $root"; }
for program in usr/bin/discprog-pack usr/bin/discprog-fleet usr/sbin/discprog; do
  out=$("$root/$program" --help </dev/null 2>&1); code=$?
  [ $code -eq 0 ] && grep -qi "usage" <<<"$out" || fail "$program --help: exit code $code: $out"
done
pages=0
while IFS= read -r -d '' page; do
  pages=$((pages + 1))
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man -l $page: $warnings"
  MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q "NAME" || fail "man -l $page shows no page"
done < <(find "$root/usr/share/man" -type f -name '*.gz' -print0)
[ $pages -eq $((3 + windows)) ] || fail "$pages man pages installed"
[ -f "$root/usr/share/doc/discprog-tools/deployment.md.gz" ] || [ -f "$root/usr/share/doc/discprog-tools/deployment.md" ] ||
  fail "the deployment guide is not installed"
[ -f "$root/usr/share/doc/discprog-tools/examples/ansible/discprog.yml" ] || fail "the Ansible example is not installed"
packages=(discprog discprog-tools)
[ $windows = 0 ] || packages+=(discprog-windows)
"${dpkg[@]}" --purge "${packages[@]}" >remove.out 2>&1 || { cat remove.out; fail "dpkg --purge"; }
left=$(find "$root" -type f ! -path "$root/var/lib/dpkg/*")
[ -z "$left" ] || fail "files left after removal: $left"

[ $failures -eq 0 ] && echo "all Debian package checks passed"
exit $((failures != 0))
