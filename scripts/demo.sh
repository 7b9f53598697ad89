#!/usr/bin/env bash
# The main job, end to end: installs what is needed, builds postrake, serves a generated
# sample mailbox from a throwaway Dovecot on 127.0.0.1, exports its inbox to an XML document
# and shows the beginning of that document. The server and its files are removed on exit;
# the document stays.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
build=${VELLUMORA_BUILD_DIR:-build/release}
echo "=== building postrake in $build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLUMORA_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target postrake >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/postrake-demo.XXXXXX")
chmod 755 "$work"  # the mail server's own users must reach the mailbox inside
server="$work/server"
mkdir "$server"
stop_server() {
  python3 scripts/sample-mailbox/private_dovecot.py stop "$server" || true
  rm -rf "$server"
}
trap stop_server EXIT

echo "=== starting a private Dovecot with a sample mailbox"
password="demo-$RANDOM$RANDOM"
port=$(python3 scripts/sample-mailbox/private_dovecot.py start "$server" "demo:$password")
python3 scripts/sample-mailbox/sample_mailbox.py demo "$server/home/demo/Maildir"
echo "Dovecot listens on 127.0.0.1:$port; user \"demo\" has 6 messages in the inbox."

document="$work/inbox-export.xml"
# The throwaway server speaks plain text on loopback, which postrake allows only when told;
# the password goes through the environment, where ps does not show it.
echo "=== POSTRAKE_TLS=plain POSTRAKE_PASSWORD=... postrake f=$document h=127.0.0.1 u=demo o=$port"
POSTRAKE_TLS=plain POSTRAKE_PASSWORD="$password" \
  "$build/exporter/postrake" "f=$document" h=127.0.0.1 u=demo "o=$port"

echo
echo "=== the export document: $document ($(wc -l <"$document") lines)"
# The sample mail is Latin-1, like the document's declaration; shown in the terminal's UTF-8.
head -n 80 "$document" | tr -d '\r' | iconv -f ISO-8859-1 -t UTF-8
echo "..."
if xmllint --noout --schema exporter/postrake-export.xsd "$document" 2>/dev/null; then
  echo "=== the document is well-formed and matches exporter/postrake-export.xsd"
else
  echo "=== the document does NOT match exporter/postrake-export.xsd" >&2
  exit 1
fi
