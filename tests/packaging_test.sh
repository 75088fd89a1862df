#!/usr/bin/env bash
# packaging_test.sh BUILD_FOLDER: installs the build under a temporary prefix and makes the Debian
# package, then checks what each holds: the two programs, a man page for each, the dependencies
# the programs need at run time.
set -euo pipefail
build="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/prefix" > /dev/null
installed="$(cd "$work/prefix" && find . -type f | sort | tr '\n' ' ')"
expected="./bin/orvanto-publish ./lib/orvanto/Orvanto ./share/man/man1/Orvanto.1 ./share/man/man1/orvanto-publish.1 "
[ "$installed" = "$expected" ] || fail "install tree: $installed"
version="$("$work/prefix/lib/orvanto/Orvanto" --version)"
grep -q "^\.TH ORVANTO 1 .*\"Orvanto $version\"" "$work/prefix/share/man/man1/Orvanto.1" ||
  fail "the man page names another version than $version"
"$work/prefix/bin/orvanto-publish" --help | grep -q "Codici di uscita" || fail "orvanto-publish --help"

(cd "$build" && cpack -G DEB -B "$work/package" > /dev/null)
package="$(ls "$work/package"/*.deb)"
listed="$(dpkg-deb -c "$package" | awk '$1 !~ /^d/ {print $6}' | sort | tr '\n' ' ')"
expected="./usr/bin/orvanto-publish ./usr/lib/orvanto/Orvanto ./usr/share/man/man1/Orvanto.1 ./usr/share/man/man1/orvanto-publish.1 "
[ "$listed" = "$expected" ] || fail "package files: $listed"
depends="$(dpkg-deb -f "$package" Depends)"
for needed in p7zip-full minisign zstd firebird3.0-utils qt6-translations-l10n libqt6widgets6 \
  libcurl4 libfbclient2 libzstd1; do
  [[ ", $depends," == *", $needed"[\ ,]* ]] || fail "Depends lacks $needed: $depends"
done
echo "install tree and package: ok ($(basename "$package"))"
