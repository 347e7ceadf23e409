#!/usr/bin/env bash
# The Debian packages as cpack makes them (scripts/package): three packages split as Debian
# splits a library and the gateway's own, each holding its own files, with dependencies from
# dpkg-shlibdeps and between one another; and `dpkg -i` of all four into a scratch root puts
# exactly the files of `cmake --install --prefix /usr --strip` there, byte for byte.
#   deb_test.sh BUILD_DIR LIBDIR SOURCE_DIR
set -u
build=$1 libdir=$2 source=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL $*"; failed=1; }
lib=usr/$libdir

if ! cpack --config "$build/CPackConfig.cmake" -B "$work/packages" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"; echo "FAIL cpack"; exit 1
fi
version=1.1.0-1
arch=$(dpkg --print-architecture)
packages="libpelmora1 libpelmora-dev tarvik pelmora-gateway"
for p in $packages; do
    [ -f "$work/packages/${p}_${version}_$arch.deb" ] || { ls "$work/packages"; echo "FAIL no package $p"; exit 1; }
done
deb() { echo "$work/packages/${1}_${version}_$arch.deb"; }

# Files (and links) of each package, without the folders, as paths under /.
contents() { dpkg-deb --fsys-tarfile "$(deb "$1")" | tar -t | grep -v '/$' | sed 's|^\./||' | sort; }

# Each package holds its part of the install and nothing else.
expect() {  # package, pattern of the paths it holds (extended regular expression)
    contents "$1" >"$work/$1.files"
    if grep -vqE "^($2)$" "$work/$1.files"; then
        fail "$1 holds files that belong elsewhere:"; grep -vE "^($2)$" "$work/$1.files"
    fi
}
doc="usr/share/doc/PACKAGE/(copyright|changelog\.Debian\.gz)"
programs="tarvik|pelmora-poll|transducer-sim|module-sim|line-sim|tarvik-dat|tarvik-cli"
completed="pelmora-poll|transducer-sim|module-sim|line-sim|tarvik-dat|tarvik-cli"
expect libpelmora1 "$lib/libpelmora\.so\.1|$lib/libpelmora\.so\.1\.1\.0|${doc/PACKAGE/libpelmora1}"
expect libpelmora-dev "$lib/libpelmora\.so|usr/include/pelmora\.h|usr/include/pelmora/[a-z0-9]+\.h|$lib/pkgconfig/pelmora\.pc|$lib/cmake/Pelmora/Pelmora(Config|ConfigVersion|Targets|Targets-[a-z]+)\.cmake|${doc/PACKAGE/libpelmora-dev}"
expect tarvik "usr/bin/($programs)|$lib/tarvik/measurement\.so|usr/share/man/man1/($programs)\.1\.gz|usr/share/bash-completion/completions/(corvane|$completed)|usr/share/applications/tarvik\.desktop|usr/share/icons/hicolor/64x64/apps/tarvik\.png|usr/share/pelmora/transducer\.regs|usr/share/doc/tarvik/README\.md|usr/share/doc/tarvik/docs/[A-Za-z0-9._-]+\.(md|png|json)|usr/share/doc/tarvik/examples/[a-z0-9-]+\.(json|dat)|${doc/PACKAGE/tarvik}"
# The gateway's package: the program and its manual page, its unit, the sample configuration
# among its examples.
gateway_files="usr/bin/pelmora-gateway|usr/share/man/man1/pelmora-gateway\.1\.gz|usr/lib/systemd/system/pelmora-gateway\.service|usr/share/doc/pelmora-gateway/examples/gateway\.toml|${doc/PACKAGE/pelmora-gateway}"
gateway_count=6
expect pelmora-gateway "$gateway_files"
[ "$(wc -l <"$work/pelmora-gateway.files")" -eq $gateway_count ] ||
    fail "pelmora-gateway does not hold its $gateway_count files: $(cat "$work/pelmora-gateway.files")"
packaged() {  # package, path, the source file it must be
    cmp -s <(dpkg-deb --fsys-tarfile "$(deb "$1")" | tar -xO "./$2") "$3" || fail "$1: /$2 is not $3"
}
packaged pelmora-gateway usr/lib/systemd/system/pelmora-gateway.service "$source/gateway/pelmora-gateway.service"
packaged pelmora-gateway usr/share/doc/pelmora-gateway/examples/gateway.toml "$source/gateway/gateway.toml.sample"
[ "$(wc -l <"$work/libpelmora1.files")" -eq 4 ] || fail "libpelmora1 does not hold the library, its SONAME link, copyright and changelog"
# 7 programs and their manual pages, the window's measurement module, the completion and
# its 6 links, desktop entry, icon, register file, README and the docs pages it links (with
# their pictures and the JSON schema), copyright, changelog,
pages=$(find "$source/docs" -maxdepth 1 \( -name '*.md' -o -name '*.png' -o -name '*.json' \) | wc -l)
# and the example configurations, each as JSON and as the .dat built from it.
pages=$((pages + 2 * $(find "$source/examples/configurations" -maxdepth 1 -name '*.json' | wc -l)))
[ "$(wc -l <"$work/tarvik.files")" -eq $((28 + pages)) ] ||
    fail "tarvik does not hold its $((28 + pages)) files: $(cat "$work/tarvik.files")"

# Each package's copyright is the one machine-readable file of the source, and its
# changelog's newest entry is this very version.
for p in $packages; do
    copyright=$(dpkg-deb --fsys-tarfile "$(deb "$p")" | tar -xO "./usr/share/doc/$p/copyright" 2>/dev/null)
    [ "$copyright" = "$(cat "$source/cmake/debian/copyright")" ] || fail "$p: usr/share/doc/$p/copyright is not cmake/debian/copyright"
    grep -q "^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$" <<<"$copyright" ||
        fail "$p: the copyright file is not in the machine-readable format"
    newest=$(dpkg-deb --fsys-tarfile "$(deb "$p")" | tar -xO "./usr/share/doc/$p/changelog.Debian.gz" 2>/dev/null |
             gzip -dc | head -1)
    [[ "$newest" == "corvane ($version) "* ]] || fail "$p: the changelog's newest entry is not $version: $newest"
done
# The completion is linked under each program's name.
for p in ${completed//|/ }; do
    dpkg-deb -c "$(deb tarvik)" | grep -qE "^l.* \./usr/share/bash-completion/completions/$p -> corvane$" ||
        fail "tarvik: no completion link $p -> corvane"
done

# Control fields: dependencies computed by dpkg-shlibdeps (the C++ run-time, Qt) and on one
# another at this very version; the library tells dpkg-shlibdeps of other packages its name.
field() { dpkg-deb --field "$(deb "$1")" "$2"; }
depends_on() {  # package, what its Depends must name (extended regular expression)
    field "$1" Depends | tr ',' '\n' | sed 's/^ *//' | grep -qE "^($2)$" ||
        fail "$1 does not depend on ${2//\\/}: $(field "$1" Depends)"
}
depends_on libpelmora1 "libstdc\+\+6 \(>= [^)]+\)"
depends_on libpelmora1 "libqt6widgets6 \(>= [^)]+\)"
depends_on libpelmora-dev "libpelmora1 \(= $version\)"
depends_on tarvik "libpelmora1 \(= $version\)"
# Qt Charts is the measurement module's alone; the package still brings it.
depends_on tarvik "libqt6charts6 \(>= [^)]+\)"
depends_on tarvik "fonts-dejavu-core"
depends_on tarvik "libqt6widgets6 \(>= [^)]+\)"
depends_on pelmora-gateway "libpelmora1 \(= $version\)"
depends_on pelmora-gateway "libsystemd0( \(>= [^)]+\))?"
[ "$(field pelmora-gateway Section)" = net ] || fail "pelmora-gateway: section $(field pelmora-gateway Section), not net"
[ "$(field libpelmora-dev Architecture)" = "$arch" ] || fail "libpelmora-dev: architecture"
[ -n "$(field tarvik Maintainer)" ] && [ -n "$(field tarvik Description)" ] || fail "tarvik: no maintainer or description"
dpkg-deb --ctrl-tarfile "$(deb libpelmora1)" | tar -xO ./shlibs 2>/dev/null | grep -qxF "libpelmora 1 libpelmora1 (>= $version)" ||
    fail "libpelmora1 has no shlibs entry for libpelmora.so.1"
dpkg-deb --ctrl-tarfile "$(deb libpelmora1)" | tar -xO ./triggers 2>/dev/null | grep -qxF "activate-noawait ldconfig" ||
    fail "libpelmora1 does not activate the ldconfig trigger"

# lintian finds nothing but what the placeholder maintainer address brings (the owner sets
# CORVANE_PACKAGE_MAINTAINER) and that this first packaged version closes no Debian bug.
lintian --tag-display-limit 0 "$(deb libpelmora1)" "$(deb libpelmora-dev)" "$(deb tarvik)" "$(deb pelmora-gateway)" 2>/dev/null |
    grep -E '^[EWI]: ' | grep -vE ': (bogus-mail-host|bogus-mail-host-in-debian-changelog|initial-upload-closes-no-bugs) ' \
    >"$work/lintian"
if [ -s "$work/lintian" ]; then
    fail "lintian:"; sed 's/^/  /' "$work/lintian"
fi
dpkg-deb --ctrl-tarfile "$(deb libpelmora1)" | tar -t | grep -qE '^\./(postinst|postrm)$' &&
    fail "libpelmora1 carries maintainer scripts (dpkg's ldconfig trigger does their work)"

# dpkg -i into a scratch root with a database of its own; the packages' dependencies outside
# our four (libc, Qt) are not in that database, so they are waived there.
scratch=$work/scratch admin=$work/scratch/var/lib/dpkg
mkdir -p "$admin/info" "$admin/updates" "$admin/triggers"
touch "$admin/status" "$admin/available"
if ! dpkg --root="$scratch" --force-depends --force-not-root --force-script-chrootless \
        --log=/dev/null -i "$(deb libpelmora1)" "$(deb libpelmora-dev)" "$(deb tarvik)" "$(deb pelmora-gateway)" \
        >"$work/dpkg.log" 2>&1; then
    cat "$work/dpkg.log"; echo "FAIL dpkg -i into the scratch root"; exit 1
fi
status=$(dpkg --root="$scratch" --admindir="$admin" -l $packages 2>/dev/null | grep -c '^ii ')
[ "$status" -eq 4 ] || fail "dpkg does not list the four packages as installed"

# The install rule's own result for the same prefix (the packages hold stripped programs).
DESTDIR=$work/reference cmake --install "$build" --prefix /usr --strip >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; echo "FAIL cmake --install"; exit 1; }
(cd "$work/reference" && find . ! -type d | sed 's|^\./||' | sort) >"$work/reference.files"
(cd "$scratch" && find usr ! -type d | sort) >"$work/scratch.files"
if ! diff "$work/reference.files" "$work/scratch.files" >"$work/diff"; then
    fail "dpkg -i and cmake --install put different files (< install, > dpkg):"; cat "$work/diff"
fi
while read -r f; do
    if [ -L "$work/reference/$f" ]; then
        [ "$(readlink "$work/reference/$f")" = "$(readlink "$scratch/$f")" ] || fail "$f links elsewhere"
    elif ! cmp -s "$work/reference/$f" "$scratch/$f"; then
        fail "$f differs from the installed one"
    fi
    [ -x "$work/reference/$f" ] && { [ -x "$scratch/$f" ] || fail "$f is not executable"; }
done <"$work/reference.files"
[ $failed -eq 0 ] && echo "ok   $(wc -l <"$work/reference.files") files in four packages, in place after dpkg -i"
exit $failed
