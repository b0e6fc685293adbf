#!/usr/bin/env bash
# Authenticode signing of the Windows updaters with a throwaway certificate (made here, removed
# with the run): discprog-pack build --sign and sign, then verify against the certificate; the
# signed program is the sealed one; a byte changed after signing fails the signature and the
# seal; a program signed by another key does not verify against ours; a time-stamp server that
# cannot be reached leaves nothing behind.
# Usage: sign_windows.sh DISCPROG_PACK WINDOWS_PROGRAM...
set -u
pack=$(readlink -f "$1")
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
umask 077
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
command -v osslsigncode >/dev/null && command -v openssl >/dev/null || { echo "osslsigncode and openssl are needed"; exit 1; }

certificate() {  # certificate NAME CN: a self-signed code-signing certificate and its key
  openssl req -x509 -newkey rsa:3072 -nodes -sha256 -days 2 -subj "/CN=$2" \
    -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
    -keyout "$1.key" -out "$1.crt" 2>/dev/null || fail "openssl could not make the certificate $1"
}
certificate publisher "discprog test publisher"
certificate other "someone else"

for program in "$@"; do
  name=$(basename "$(dirname "$(dirname "$program")")")-$(basename "$program")
  cp "$program" "$name"
  "$pack" extract "$name" --out "$name.x" >/dev/null || fail "$name: extract"

  # build --sign: the package placed, sealed and signed in one step.
  out=$("$pack" build --program "$name" --out "built-$name" --image "$name.x/image.bin" --version 1.02 \
    --sign publisher.crt publisher.key 2>&1) || fail "$name: build --sign: $out"
  grep -qF "signed with publisher.crt" <<<"$out" || fail "$name: build --sign says: $out"
  out=$("$pack" verify "built-$name" --ca publisher.crt); code=$?
  [ $code -eq 0 ] || fail "$name: verify of the signed build: exit code $code: $out"
  grep -qF "seal: sealed" <<<"$out" || fail "$name: the signed build is not sealed: $out"
  grep -qF "signature: valid, signer " <<<"$out" && grep -qF "the signed file is the sealed one: pass" <<<"$out" ||
    fail "$name: signature of the build: $out"
  grep -qF "discprog test publisher" <<<"$out" || fail "$name: the signer is not named: $out"
  osslsigncode verify -in "built-$name" -CAfile publisher.crt >/dev/null 2>&1 ||
    fail "$name: osslsigncode itself does not verify the build"

  # Without our certificate as the anchor the chain ends nowhere the system trusts.
  out=$("$pack" verify "built-$name"); code=$?
  [ $code -eq 1 ] && grep -qF "signature: INVALID" <<<"$out" || fail "$name: a self-signed build verified without --ca: $out"
  out=$("$pack" verify "built-$name" --ca other.crt); code=$?
  [ $code -eq 1 ] || fail "$name: verified against another certificate: $out"

  # sign on a program whose package is in place: the unsealed program is sealed first.
  out=$("$pack" sign "$name" --cert publisher.crt --key publisher.key --out "signed-$name" 2>&1) ||
    fail "$name: sign: $out"
  grep -qF "sealed before signing" <<<"$out" || fail "$name: sign did not seal: $out"
  "$pack" verify "signed-$name" --ca publisher.crt >/dev/null || fail "$name: verify of sign's output"
  cmp -s "$name" "$program" || fail "$name: sign --out changed its input"
  # Signing again replaces the signature (the old one is taken off first).
  "$pack" sign "signed-$name" --cert other.crt --key other.key >/dev/null 2>&1 || fail "$name: signing again"
  out=$("$pack" verify "signed-$name" --ca other.crt) || fail "$name: verify after signing again: $out"
  grep -qF "someone else" <<<"$out" || fail "$name: the second signer: $out"

  # One byte of the package changed after signing: neither the signature nor the seal holds.
  store=$(( $(grep -obUa '\[\[\[-->' "built-$name" | head -1 | cut -d: -f1) + 6 ))
  cp "built-$name" "changed-$name"
  printf '\xA5' | dd of="changed-$name" bs=1 seek=$((store + 0x2345)) conv=notrunc status=none
  out=$("$pack" verify "changed-$name" --ca publisher.crt); code=$?
  [ $code -eq 1 ] || fail "$name: a changed signed program verified"
  grep -qF "signature: INVALID" <<<"$out" && grep -qF "seal: DAMAGED" <<<"$out" ||
    fail "$name: a changed signed program: $out"
  out=$("$pack" sign "changed-$name" --cert publisher.crt --key publisher.key --out "resigned-$name" 2>&1); code=$?
  [ $code -eq 1 ] && [ ! -e "resigned-$name" ] || fail "$name: a damaged package was signed: $out"

  # A time-stamp server that does not answer: sign fails and leaves no file behind.
  out=$("$pack" sign "$name" --cert publisher.crt --key publisher.key --out "stamped-$name" \
    --timestamp http://127.0.0.1:9/ 2>&1); code=$?
  [ $code -eq 1 ] || fail "$name: sign with an unreachable time-stamp server: exit code $code"
  ls "stamped-$name"* >/dev/null 2>&1 && fail "$name: files left after a failed signing: $(ls "stamped-$name"*)"
done


[ $failures -eq 0 ] && echo "all signing checks passed"
exit $((failures != 0))
