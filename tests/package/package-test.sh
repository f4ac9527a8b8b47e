#!/usr/bin/env bash
# The Debian package, built by scripts/package: lintian finds no error; installed into a
# throw-away root (extracted, its maintainer scripts run there with DPKG_ROOT and the account
# tools stubbed, so nothing of this machine changes and no root is needed) the daemon answers
# --version and `config show`; the account and a 0700 application directory are made, the unit
# is not enabled; removal keeps the application directory, purge removes it; bash completes
# the commands.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
fail() { echo "package test: $*" >&2; exit 1; }

deb=$("$root/scripts/package" | tail -n 1)
[ -f "$deb" ] || fail "no package built"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# lintian: warnings are told, errors fail.
lintian --info "$deb" >"$work/lintian.txt" 2>&1 || true
cat "$work/lintian.txt"
if grep -q '^E: ' "$work/lintian.txt"; then fail "lintian reports errors"; fi

# What the package holds.
dpkg-deb -c "$deb" >"$work/contents.txt"
for f in ./usr/bin/OVAgGoogleSvc ./usr/lib/systemd/system/OVAgGoogle.service \
  ./usr/share/man/man8/OVAgGoogleSvc.8.gz ./usr/share/bash-completion/completions/OVAgGoogleSvc \
  ./usr/share/doc/ovaggoogle/copyright; do
  grep -q " $f\$" "$work/contents.txt" || fail "$f missing from the package"
done
if grep -q ' ./etc/' "$work/contents.txt"; then fail "the unit must not be enabled by the package"; fi

# Into a throw-away root.
fs="$work/root"
dpkg-deb -x "$deb" "$fs"
dpkg-deb -e "$deb" "$work/control"
unit="$fs/usr/lib/systemd/system/OVAgGoogle.service"
grep -qx 'ExecStart=/usr/bin/OVAgGoogleSvc run --dir /var/lib/ovaggoogle' "$unit" \
  || fail "the unit does not run the packaged program on /var/lib/ovaggoogle: $(grep ExecStart "$unit")"
grep -qx 'User=ovaggoogle' "$unit" || fail "the unit does not run as ovaggoogle"
"$fs/usr/bin/OVAgGoogleSvc" --version | grep -qx 'OVAgGoogleSvc [0-9.]*' || fail "--version"

# The maintainer scripts, with the tools that would change this machine stubbed.
stubs="$work/stubs"
mkdir "$stubs"
for tool in adduser chown systemctl; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\n' "$tool" "$work" >"$stubs/$tool"
done
printf '#!/bin/sh\nexit 2\n' >"$stubs/getent"  # no such account yet
chmod +x "$stubs"/*
maint() { DPKG_ROOT="$fs" PATH="$stubs:$PATH" sh "$work/control/$1" "$2"; }

maint postinst configure
app="$fs/var/lib/ovaggoogle"
[ -d "$app" ] || fail "postinst made no application directory"
[ "$(stat -c %a "$app")" = 700 ] || fail "the application directory is $(stat -c %a "$app"), not 700"
grep -q '^adduser --system --group --home /var/lib/ovaggoogle ' "$work/calls" || fail "no account made"
grep -q '^chown ovaggoogle:ovaggoogle ' "$work/calls" || fail "the directory is not given to ovaggoogle"
if grep -q 'enable' "$work/calls"; then fail "postinst enables the unit"; fi

"$fs/usr/bin/OVAgGoogleSvc" --dir "$app" config show >"$work/show.txt" || fail "config show failed"
grep -q '^TimerSync' "$work/show.txt" || fail "config show printed: $(cat "$work/show.txt")"

echo "kept" >"$app/ZazariSync.log"
maint prerm remove
maint postrm remove
[ "$(cat "$app/ZazariSync.log")" = kept ] || fail "removal touched the application directory"
maint postrm purge
[ ! -e "$app" ] || fail "purge left the application directory"

# bash completion of the commands.
got=$(bash -c 'source /usr/share/bash-completion/bash_completion
    source "$1"; COMP_WORDS=(OVAgGoogleSvc --dir /x st); COMP_CWORD=3; COMP_LINE="${COMP_WORDS[*]}"
    COMP_POINT=${#COMP_LINE}; _OVAgGoogleSvc; echo "${COMPREPLY[*]}"' _ \
  "$fs/usr/share/bash-completion/completions/OVAgGoogleSvc")
[ "$got" = status ] || fail "completion of 'st' gave '$got'"
echo "package test: $(basename "$deb") passed"
