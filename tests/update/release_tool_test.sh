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
# Like refuses, with the message that must appear in what the tool says.
refuses_saying() {
  local message=$1
  shift
  if bash "$tool" "$@" >/dev/null 2>said; then fail "accepted: $*"; fi
  grep -qF -- "$message" said || fail "refused $* without \"$message\": $(cat said)"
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

# Hall folders the launcher could not use, each refused with what is wrong and with no
# trace in the site.
mkdir empty with-hidden named-manifest
cp hall/VHM.COM with-hidden/ && echo x >with-hidden/.VHM.COM
cp hall/VHM.COM named-manifest/manifest.txt
refuses_saying "empty holds no files" hall key.pem empty 1.6.0 site5
refuses_saying "not a usable file name: .VHM.COM" hall key.pem with-hidden 1.6.0 site5
refuses_saying "cannot be named manifest.txt" hall key.pem named-manifest 1.6.0 site5
[ ! -e site5/release ] || fail "a refused release left site5/release"
[ -z "$(ls -A site5 2>/dev/null)" ] || fail "a refused release left files in site5: $(ls -A site5)"

# The launcher reads at most 16,384 bytes of manifest. 100 files of 84-character names make
# pairs of 161 bytes; the header "VHMUPD 1", "VERSION <v>" is 18 bytes and the version, so
# a version of 266 characters makes exactly the limit.
mkdir many-names
for i in $(seq 1 100); do echo x >"many-names/$(printf 'F%083d' "$i")"; done
tag=$(printf 'a%.0s' $(seq 1 260))
bash "$tool" hall key.pem many-names "1.6.0-$tag" site6
[ "$(stat -c %s site6/release/manifest.txt)" -eq 16384 ] || fail "the manifest is not 16,384 bytes"
refuses_saying "would be 16385 bytes" hall key.pem many-names "1.6.0-${tag}a" site7
[ ! -e site7/release ] || fail "an oversized release left site7/release"

echo x >other
tar -czf no-launcher.tar.gz other
refuses launcher key.pem no-launcher.tar.gz 0.3.0 site4
printf '#!/bin/sh\n' >exe
bash "$tool" pack exe good.tar.gz
[ "$(tar -tzf good.tar.gz)" = VHMRelumen ] || fail "pack made another layout"
refuses launcher key.pem good.tar.gz "0.3 .0" site4
bash "$tool" launcher key.pem good.tar.gz 0.3.0 site4
for file in good.tar.gz launcher.txt launcher.sig; do [ -f "site4/$file" ] || fail "launcher site incomplete: no $file"; done

# The launcher unpacks VHMRelumen as a file from the top level of an archive of any size.
mkdir large
cp exe large/VHMRelumen
mkdir large/other
(cd large/other && seq 1 20000 | xargs touch)
tar -czf large.tar.gz -C large VHMRelumen other
bash "$tool" launcher key.pem large.tar.gz 0.3.0 site8 || fail "refused an archive of 20,001 members"
mkdir -p as-folder/VHMRelumen as-link dotted
cp exe as-folder/VHMRelumen/VHMRelumen
ln -s /bin/sh as-link/VHMRelumen
cp exe dotted/VHMRelumen
tar -czf as-folder.tar.gz -C as-folder VHMRelumen
tar -czf as-link.tar.gz -C as-link VHMRelumen
tar -czf dotted.tar.gz -C dotted ./VHMRelumen
for archive in as-folder.tar.gz as-link.tar.gz dotted.tar.gz; do
  refuses_saying "$archive has no file VHMRelumen at its top level" launcher key.pem "$archive" 0.3.0 site9
done
[ ! -e site9 ] || fail "a refused launcher left site9"
echo "release tool: ok"
