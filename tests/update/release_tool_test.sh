#!/usr/bin/env bash
# The release tool refuses what would publish something the launcher cannot use, and
# never overwrites a private key.
set -euo pipefail
tool="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
refuses() {
  if bash "$tool" "$@" >/dev/null 2>&1; then fail "accepted: $*"; fi
}

bash "$tool" keygen key.pem key.txt
[ "$(stat -c %a key.pem)" = 600 ] || fail "private key is readable by others"
[ "$(wc -l <key.txt)" -eq 3 ] || fail "public key text is not three lines"
grep -Eq '^n=[0-9a-f]{512}$' key.txt || fail "no 512-digit modulus line"
[ "$(sed -n 3p key.txt)" = "e=3" ] || fail "no e=3 line"
cp key.pem key.before
refuses keygen key.pem other.txt
cmp -s key.pem key.before || fail "keygen overwrote a private key"

mkdir hall bad-hall
echo hall >hall/VHM.COM
echo x >"bad-hall/A B"
refuses hall key.pem hall beta site1
refuses hall key.pem hall "" site1
refuses hall key.pem bad-hall 1.6.0 site2
bash "$tool" hall key.pem hall 1.6.0-abc site3
refuses hall key.pem hall 1.6.1 site3
[ "$(stat -c %s site3/release/manifest.sig)" -eq 256 ] || fail "signature is not 256 bytes"
openssl dgst -sha256 -verify <(openssl pkey -in key.pem -pubout) -signature site3/release/manifest.sig \
  site3/release/manifest.txt >/dev/null || fail "manifest signature does not verify"

echo x >other
tar -czf no-launcher.tar.gz other
refuses launcher key.pem no-launcher.tar.gz 0.3.0 site4
printf '#!/bin/sh\n' >exe
bash "$tool" pack exe good.tar.gz
[ "$(tar -tzf good.tar.gz)" = VHMRelumen ] || fail "pack made another layout"
refuses launcher key.pem good.tar.gz "0.3 .0" site4
bash "$tool" launcher key.pem good.tar.gz 0.3.0 site4
[ -f site4/good.tar.gz ] && [ -f site4/launcher.txt ] && [ -f site4/launcher.sig ] || fail "launcher site incomplete"
echo "release tool: ok"
