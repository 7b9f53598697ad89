#!/usr/bin/env bash
# Checks the Debian packages as a user would meet them. scripts/test.sh runs it last, on the
# release build it has just built and tested:
#   1. builds the packages (scripts/package.sh --no-build) and checks their fields and files;
#   2. runs lintian on them: any error or warning fails the check, infos are shown;
#   3. installs them into a fresh Debian root made with mmdebstrap, the way a user does
#      (apt install ./postrake_*.deb): postrake first and alone, which must bring no Qt, then
#      dialkick and vellumora-sniffer;
#   4. runs every installed program once: --version, man -w, postrake against a throwaway
#      Dovecot with the demo's sample mailbox, dialkick and the sniffer pair on a private
#      session bus, the port started by the bus through the installed service file.
# With VELLUMORA_PACKAGE_ROOT=host, step 3 installs on this machine instead (for a machine
# without a Debian mirror); the packages must not be installed yet, and are purged again at
# the end. Everything the check makes, it removes again, also when it fails.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${VELLUMORA_BUILD_DIR:-build/release}
packages=${VELLUMORA_PACKAGE_DIR:-build/packages}
mode=${VELLUMORA_PACKAGE_ROOT:-fresh}
suite=bookworm
names=(postrake dialkick vellumora-sniffer)

# Installing, and making and entering the fresh root, need root's rights.
as_root=()
[[ $(id -u) -eq 0 ]] || as_root=(sudo)

fail() {
  echo "package check FAILED: $*" >&2
  exit 1
}

VELLUMORA_BUILD_DIR=$build VELLUMORA_PACKAGE_DIR=$packages bash scripts/package.sh --no-build
packages=$(cd "$packages" && pwd)

echo "=== the packages' fields and files"
version=$(sed -n "s/^CMAKE_PROJECT_VERSION:STATIC=//p" "$build/CMakeCache.txt")
[[ -n $version ]] || fail "no project version in $build/CMakeCache.txt"
debs=()
for name in "${names[@]}"; do
  deb=$(ls "$packages/${name}_${version}_"*.deb 2>/dev/null) || fail "no package $name $version"
  debs+=("$deb")
  [[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "$name: wrong version"
  files=$(dpkg-deb -c "$deb" | awk '{print $6}')
  for file in "./usr/share/doc/$name/copyright" "./usr/share/doc/$name/changelog.gz"; do
    grep -qx "$file" <<<"$files" || fail "$name lacks $file"
  done
  printf '%s: %s\n  Depends: %s\n' "$name" "$(dpkg-deb -f "$deb" Section Description | head -2 |
    tr '\n' ' ')" "$(dpkg-deb -f "$deb" Depends)"
done
if dpkg-deb -f "${debs[0]}" Depends | grep -qi qt; then
  fail "postrake depends on Qt"
fi
[[ $(dpkg-deb -c "${debs[0]}" | awk '{print $6}' | grep -c '^./usr/share/postrake/postrake-export.xsd$') == 1 ]] ||
  fail "postrake lacks its schema"
[[ $(dpkg-deb -c "${debs[0]}" | awk '{print $6}' |
  grep -c '^./usr/share/doc/postrake/examples/postrake-export\.\(service\|timer\)$') == 2 ]] ||
  fail "postrake lacks its systemd examples"

echo "=== lintian"
status=0
report=$(lintian --fail-on error,warning --display-info "${debs[@]}" 2>&1) || status=$?
# Root is warned about; the checks themselves are the same.
grep -v '^running with root privileges is not recommended!$' <<<"$report" || true
((status == 0)) || fail "lintian found errors or warnings"

# --- the programs, installed -------------------------------------------------------------
work=$(mktemp -d "${TMPDIR:-/tmp}/vellumora-package-test.XXXXXX")
chmod 755 "$work" # the mail server's own users must reach the mailbox inside
root="$work/root"
server="$work/server"
# The temporary folder of the installed programs, as they see it: the root's own, or one of
# this check's on this machine.
if [[ $mode == host ]]; then tmp_inside=$work/tmp; else tmp_inside=/tmp; fi
installed_on_host=()
cleanup() {
  set +e
  python3 scripts/sample-mailbox/private_dovecot.py stop "$server" 2>/dev/null
  if ((${#installed_on_host[@]})); then
    echo "=== removing ${installed_on_host[*]} from this machine"
    "${as_root[@]}" dpkg --purge "${installed_on_host[@]}" >/dev/null
  fi
  # Nothing is mounted inside the root (see in_root), so it goes like any folder.
  "${as_root[@]}" rm -rf --one-file-system "$work"
}
trap cleanup EXIT

# in_root COMMAND...: runs a command on the installed system with a clean environment.
in_root() {
  local environment=(env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8
    "TMPDIR=$tmp_inside")
  if [[ $mode == host ]]; then
    "${environment[@]}" "$@"
  else
    # A process namespace of its own with its own /proc, both gone when the command ends.
    "${as_root[@]}" unshare --mount --pid --fork --mount-proc="$root/proc" \
      chroot "$root" "${environment[@]}" "$@"
  fi
}
# apt_in_root PACKAGE...: apt install in the fresh root, quietly unless it fails.
apt_in_root() {
  in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$@" \
    >"$work/apt.log" 2>&1 || {
    tail -n 30 "$work/apt.log" >&2
    fail "apt could not install $*"
  }
  sed -n '/^The following NEW packages/,/newly installed/p' "$work/apt.log"
}
# The path on this machine of a path on the installed system.
outside() {
  if [[ $mode == host ]]; then echo "$1"; else echo "$root$1"; fi
}
# read_installed PATH: a file the installed programs wrote (postrake's document is private to
# its owner).
read_installed() {
  "${as_root[@]}" cat "$(outside "$1")"
}

if [[ $mode == host ]]; then
  for name in "${names[@]}"; do
    if dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'install ok installed'; then
      fail "$name is installed on this machine already; it is not touched"
    fi
  done
  echo "=== apt-get install ${debs[*]} (on this machine)"
  installed_on_host=("${names[@]}")
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
    --no-install-recommends "${debs[@]}" >/dev/null
  mkdir -p "$work/tmp"
else
  echo "=== a fresh Debian root ($suite): mmdebstrap"
  started=$SECONDS
  # The package lists stay, and the root gets this machine's resolver, so that apt inside can
  # install the packages as a user would.
  "${as_root[@]}" mmdebstrap --mode=root --variant=apt --skip=cleanup/apt/lists --include=man-db \
    "$suite" "$root" >"$work/mmdebstrap.log" 2>&1 || {
    tail -n 30 "$work/mmdebstrap.log" >&2
    fail "mmdebstrap could not make a fresh root (no Debian mirror? try VELLUMORA_PACKAGE_ROOT=host)"
  }
  "${as_root[@]}" cp /etc/resolv.conf "$root/etc/resolv.conf"
  "${as_root[@]}" cp "${debs[@]}" "$root/tmp/"
  echo "root ready in $((SECONDS - started)) s"

  echo "=== apt install ./${debs[0]##*/} in the root, alone"
  apt_in_root "/tmp/${debs[0]##*/}"
  # shellcheck disable=SC2016 # a dpkg-query format, not a shell expression
  if in_root dpkg-query -W -f='${Package}\n' | grep -i qt; then
    fail "installing postrake brought Qt along"
  fi
fi

# check_installed PROGRAM: its --version names the packages' version, and man finds its page.
check_installed() {
  local line page
  line=$(in_root "$1" --version) || fail "$1 --version ended with exit code $?"
  [[ $line == "$1 (Vellumora tools) $version" ]] || fail "$1 --version said: $line"
  page=$(in_root man -w "$1") || fail "man -w $1 ended with exit code $?"
  [[ $page == "/usr/share/man/man1/$1.1.gz" ]] || fail "man -w $1 said: $page"
  echo "$line; $page"
}

echo "=== postrake --version and man -w postrake"
check_installed postrake

echo "=== postrake against a throwaway Dovecot with the demo's sample mailbox"
password="pkg-$RANDOM$RANDOM"
mkdir "$server"
port=$(python3 scripts/sample-mailbox/private_dovecot.py start "$server" "demo:$password")
python3 scripts/sample-mailbox/sample_mailbox.py demo "$server/home/demo/Maildir"
document=$tmp_inside/inbox-export.xml
# That Dovecot speaks plain text on loopback; the password comes from the environment.
in_root env POSTRAKE_TLS=plain "POSTRAKE_PASSWORD=$password" \
  timeout 120 postrake "f=$document" h=127.0.0.1 u=demo "o=$port" ||
  fail "postrake ended with exit code $?"
schema=$(outside /usr/share/postrake/postrake-export.xsd)
read_installed "$document" | xmllint --noout --schema "$schema" - 2>/dev/null ||
  fail "the export document does not match the installed schema"
messages=$(read_installed "$document" | grep -c '<postrake_Message>')
[[ $messages == 6 ]] || fail "the export document holds $messages messages, not 6"
echo "the document holds the $messages messages and matches $schema"

if [[ $mode != host ]]; then
  echo "=== apt install ./${debs[1]##*/} ./${debs[2]##*/} dbus in the root"
  apt_in_root "/tmp/${debs[1]##*/}" "/tmp/${debs[2]##*/}" dbus
fi

echo "=== --version and man -w of the Qt programs"
for program in dialkick VellumoraSniffer vellumora-port; do
  check_installed "$program"
done

echo "=== dialkick on a private session bus without a telephony service"
report=$(in_root timeout 60 dbus-run-session -- dialkick n=0123456 2>&1 >/dev/null) ||
  fail "dialkick ended with exit code $?"
grep -x 'dialkick: the dial request could not be delivered: .*' <<<"$report" ||
  fail "dialkick said: $report"

echo "=== VellumoraSniffer job42 on a private session bus; the bus starts vellumora-port"
# The session bus finds the installed service file and starts the port with its default
# folders; the probe logs the first document and quits.
# shellcheck disable=SC2016 # expanded by the shell on the installed system
in_root env QT_QPA_PLATFORM=offscreen timeout 120 dbus-run-session -- sh -ec '
  VellumoraSniffer job42 &
  sniffer=$!
  spool=$TMPDIR/vellumora-port/spool
  tries=0
  until [ -d "$spool" ]; do
    tries=$((tries + 1))
    [ $tries -le 200 ] || { echo "the port did not start" >&2; kill $sniffer; exit 1; }
    sleep 0.1
  done
  echo "%!PS" >"$spool/.letter.ps"
  mv "$spool/.letter.ps" "$spool/letter.ps"
  wait $sniffer' || fail "the sniffer pair failed"
log=$(read_installed "$tmp_inside/VellumoraSniffer.log" | tr -d '\r')
echo "$log"
grep -qx "date;time;message;printer;document;path;result;" <<<"$log" || fail "no log header"
grep -Eqx "[^;]*;[^;]*;stop;Vellumora;letter.ps;$tmp_inside/vellumora-port/output/letter.ps;job42;" \
  <<<"$log" || fail "no stop line for letter.ps"

echo "=== the packages build, pass lintian, install and run"
