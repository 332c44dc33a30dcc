#!/usr/bin/env bash
# The type of the console's configuration files as the desktop's MIME database compiles it:
# the package file is accepted without a complaint, and the compiled database knows the type
# by its extension, by its XML root element, and as a kind of XML.
# Usage: check_mime_type.sh PACKAGE_XML
set -euo pipefail
package=$1
type=application/x-jxcx+xml
scratch=$(mktemp -d "${TMPDIR:-/tmp}/jx740-mime.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "check_mime_type: $*" >&2
  exit 1
}

mkdir -p "$scratch/mime/packages"
cp "$package" "$scratch/mime/packages/org.jx740.Korvane.xml"
XDG_DATA_HOME=$scratch XDG_DATA_DIRS=$scratch update-mime-database "$scratch/mime" >"$scratch/said" 2>&1 || fail "update-mime-database failed: $(cat "$scratch/said")"
[ ! -s "$scratch/said" ] || fail "update-mime-database complained: $(cat "$scratch/said")"

grep -qxF "50:$type:*.jxcx" "$scratch/mime/globs2" || fail "no glob *.jxcx for $type: $(cat "$scratch/mime/globs2")"
grep -qxF " jxConfig $type" "$scratch/mime/XMLnamespaces" ||
  fail "no root element jxConfig for $type: $(cat "$scratch/mime/XMLnamespaces")"
grep -qxF "$type application/xml" "$scratch/mime/subclasses" ||
  fail "$type is no kind of application/xml: $(cat "$scratch/mime/subclasses")"
grep -qF "$type" "$scratch/mime/types" || fail "$type is not among the types"
echo "check_mime_type: $type known by *.jxcx, by <jxConfig> and as XML"
