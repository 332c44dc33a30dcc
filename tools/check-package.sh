#!/usr/bin/env bash
# Builds the Debian package from a finished build and checks it as an operator's machine would
# get it: the package unpacked into a scratch root (never installed into this system), its
# files held to tests/packaging/installed-files.txt.in, its desktop entries and metadata
# validated, its dependencies found, its hardening and lintian's verdict checked, and the
# programs in it started without LD_LIBRARY_PATH.
# Usage: tools/check-package.sh [BUILD_DIR]   (build/ by default)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
name=check-package
started=$SECONDS

fail() {
  echo "$name: $*" >&2
  exit 1
}

[ -f "$build/CPackConfig.cmake" ] || fail "$build is no configured build folder"
[ -f "$build/installed-files.txt" ] || fail "$build/installed-files.txt is missing"

output=$build/package
rm -rf "$output"
cpack --config "$build/CPackConfig.cmake" -B "$output" >"$build/cpack.log" 2>&1 ||
  { cat "$build/cpack.log" >&2; fail "cpack could not build the package"; }
packages=("$output"/*.deb)
[ "${#packages[@]}" -eq 1 ] && [ -f "${packages[0]}" ] || fail "cpack made no single .deb in $output"
deb=${packages[0]}
echo "$name: built $(basename "$deb")"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/jx740-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
unpacked=$scratch/root
dpkg-deb -x "$deb" "$unpacked"

# The files, against the list kept in the repository (relative to the /usr prefix).
sed 's|^|usr/|' "$build/installed-files.txt" | LC_ALL=C sort >"$scratch/expected"
(cd "$unpacked" && find . \( -type f -o -type l \) -printf '%P\n') | LC_ALL=C sort >"$scratch/packaged"
if ! diff -u "$scratch/expected" "$scratch/packaged" >"$scratch/difference"; then
  cat "$scratch/difference" >&2
  fail "the package's files differ from tests/packaging/installed-files.txt.in (- missing, + extra)"
fi
# Everything belongs to root, whoever built the package.
owners=$(dpkg-deb -c "$deb" | awk '$2 != "root/root"')
[ -z "$owners" ] || fail "entries not owned by root:"$'\n'"$owners"

# The dependencies dpkg-shlibdeps found for the programs, and the window system's plugins.
depends=$(dpkg-deb -f "$deb" Depends)
for wanted in libqt6widgets6 libqt6multimedia6 qt6-qpa-plugins libc6 libusb-1.0-0 libudev1; do
  [[ $depends == *"$wanted"* ]] || fail "Depends lacks $wanted: $depends"
done

# The changelog shipped speaks of the version packaged.
zcat "$unpacked/usr/share/doc/jx740-tools/changelog.gz" >"$scratch/changelog"
logged=$(dpkg-parsechangelog -l "$scratch/changelog" -S Version)
version=$(dpkg-deb -f "$deb" Version)
[ "$logged" = "$version" ] ||
  fail "the changelog's latest entry is $logged, the package is $version (resources/package/changelog)"

# The distribution's hardening, in every program and library: full RELRO and immediate binding
# (the linker's), the stack protector and fortified functions (the compiler's, seen in the
# checking functions each one calls).
while IFS= read -r -d '' elf; do
  file -b "$elf" | grep -q '^ELF' || continue
  short=${elf#"$unpacked"/}
  readelf -lW "$elf" | grep -q GNU_RELRO || fail "$short has no RELRO segment"
  readelf -dW "$elf" | grep -Eq 'BIND_NOW|FLAGS_1.*NOW' || fail "$short is not bound at start (BIND_NOW)"
  symbols=$(readelf --dyn-syms -W "$elf")
  grep -q '__stack_chk_fail' <<<"$symbols" || fail "$short is built without the stack protector"
  grep -Eq '__[a-z_]+_chk(@|$| )' <<<"$symbols" || fail "$short uses no fortified function"
done < <(find "$unpacked/usr/bin" "$unpacked/usr/lib" -type f -print0)

# The distribution's own checks: no error and no warning, with no tag overridden.
lintian --fail-on error,warning "$deb" >"$scratch/lintian" 2>&1 ||
  { cat "$scratch/lintian" >&2; fail "lintian finds fault with the package"; }

# What the desktop reads: menu entries and software-centre metadata, as shipped.
desktop-file-validate "$unpacked"/usr/share/applications/*.desktop ||
  fail "a desktop entry does not validate"
appstreamcli validate --no-net "$unpacked"/usr/share/metainfo/*.metainfo.xml >"$scratch/appstream" 2>&1 ||
  { cat "$scratch/appstream" >&2; fail "the metainfo does not validate"; }

# The programs start from where the package put them, finding their library by themselves.
for program in Korvane JX740_Updater jx740-update jx740-ctl jx740d; do
  said=$(env -u LD_LIBRARY_PATH QT_QPA_PLATFORM=offscreen "$unpacked/usr/bin/$program" --version \
    2>"$scratch/errors") || fail "the packaged $program does not start: $(cat "$scratch/errors")"
  [[ $said == "$program "* ]] || fail "the packaged $program --version said: $said"
done

echo "$name: $(basename "$deb") holds $(wc -l <"$scratch/packaged") files as listed; Depends: $depends"
echo "$name: done in $((SECONDS - started)) s"
