#!/usr/bin/env bash
# The install as a user gets it: `cmake --install` into a scratch DESTDIR puts every file in
# its place, the installed programs run from there without LD_LIBRARY_PATH (pelmora-poll
# finds the installed library), and a host program (examples/read-values) builds against
# the installed tree alone, once through pkg-config and once through find_package(Pelmora),
# and reads the measured values of transducer-sim on a pseudo-terminal.
#   example_test.sh BUILD_DIR EXAMPLE_SOURCE_DIR LIBDIR CXX
set -u
build=$1 example=$2 libdir=$3 cxx=$4
work=$(mktemp -d)
simpid=
trap '[ -n "$simpid" ] && kill $simpid 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
root=$work/root
prefix=/opt/corvane
tree=$root$prefix
failed=0
fail() { echo "FAIL $*"; failed=1; }

# --- the install --------------------------------------------------------------------------
if ! DESTDIR=$root cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
    cat "$work/install.log"; echo "FAIL cmake --install"; exit 1
fi
(cd "$tree" && find . ! -type d | sort) >"$work/files"
expected=(
    bin/tarvik bin/pelmora-poll bin/transducer-sim bin/module-sim bin/line-sim bin/tarvik-dat bin/tarvik-cli
    "$libdir/libpelmora.so.1.1.0" "$libdir/libpelmora.so.1" "$libdir/libpelmora.so"
    include/pelmora.h include/pelmora/converter.h include/pelmora/dialog.h include/pelmora/export.h
    include/pelmora/iec.h include/pelmora/modbus.h include/pelmora/types.h
    "$libdir/pkgconfig/pelmora.pc"
    "$libdir/cmake/Pelmora/PelmoraConfig.cmake" "$libdir/cmake/Pelmora/PelmoraConfigVersion.cmake"
    "$libdir/cmake/Pelmora/PelmoraTargets.cmake"
    share/applications/tarvik.desktop share/icons/hicolor/64x64/apps/tarvik.png
    share/pelmora/transducer.regs share/doc/tarvik/README.md share/doc/tarvik/docs/tarvik-dat.schema.json
)
# The example configurations: each JSON with the .dat built from it.
for name in modbus-rtu-27 iec101-27 short second-line; do
    expected+=("share/doc/tarvik/examples/$name.json" "share/doc/tarvik/examples/$name.dat")
done
for f in "${expected[@]}"; do
    grep -qxF "./$f" "$work/files" || fail "install: no $prefix/$f"
done
for f in bin/tarvik bin/pelmora-poll bin/transducer-sim bin/module-sim bin/line-sim bin/tarvik-dat bin/tarvik-cli; do
    [ -x "$tree/$f" ] && [ -f "$tree/$f" ] || fail "install: $f is not an executable file"
done
[ "$(readlink "$tree/$libdir/libpelmora.so")" = libpelmora.so.1 ] || fail "install: libpelmora.so does not link to libpelmora.so.1"
[ "$(readlink "$tree/$libdir/libpelmora.so.1")" = libpelmora.so.1.1.0 ] || fail "install: libpelmora.so.1 does not link to libpelmora.so.1.1.0"
readelf -d "$tree/$libdir/libpelmora.so.1.1.0" | grep -q 'SONAME.*\[libpelmora\.so\.1\]' ||
    fail "install: the SONAME of libpelmora.so.1.1.0 is not libpelmora.so.1"
# Nothing installed may point back into the build tree.
for f in "$tree"/bin/* "$tree/$libdir/libpelmora.so.1.1.0"; do
    if readelf -d "$f" | grep -E 'RPATH|RUNPATH' >"$work/rpath"; then
        fail "install: $(basename "$f") carries a run path: $(cat "$work/rpath")"
    fi
done
if grep -rlF "$build" "$tree/$libdir/cmake" "$tree/$libdir/pkgconfig" >"$work/mentions"; then
    fail "install: these files name the build tree: $(cat "$work/mentions")"
fi
grep -qxF "prefix=$prefix" "$tree/$libdir/pkgconfig/pelmora.pc" || fail "pelmora.pc: prefix is not $prefix"
# Tarvik's menu entry: valid, starts the installed program (which takes no file arguments)
# and names the installed icon.
entry=$tree/share/applications/tarvik.desktop
desktop-file-validate "$entry" >"$work/validate" 2>&1 || { fail "tarvik.desktop:"; cat "$work/validate"; }
grep -qxF "Exec=tarvik" "$entry" && grep -qxF "Icon=tarvik" "$entry" || fail "tarvik.desktop: Exec or Icon"
# Every installed program starts from the install alone.
for p in tarvik pelmora-poll transducer-sim module-sim line-sim tarvik-dat tarvik-cli; do
    env -u LD_LIBRARY_PATH -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 20 "$tree/bin/$p" --help \
        >/dev/null 2>"$work/help.err" </dev/null || { fail "installed $p --help:"; cat "$work/help.err"; }
done
# The installed examples are the files their JSON describes: built again by the installed
# tarvik-dat, byte for byte.
for name in modbus-rtu-27 iec101-27 short second-line; do
    env -u LD_LIBRARY_PATH "$tree/bin/tarvik-dat" build "$tree/share/doc/tarvik/examples/$name.json" --out "$work/$name.dat" &&
        cmp "$work/$name.dat" "$tree/share/doc/tarvik/examples/$name.dat" || fail "install: examples/$name.dat is not what its JSON builds"
done
echo "ok   install: ${#expected[@]} files in place, SONAME libpelmora.so.1, no run path, programs start"

# --- the installed simulator on a pseudo-terminal ------------------------------------------
env -u LD_LIBRARY_PATH "$tree/bin/transducer-sim" --address 5 >"$work/sim.out" 2>"$work/sim.err" &
simpid=$!
for _ in $(seq 300); do [ -n "$(sed -n 1p "$work/sim.out")" ] && break; kill -0 $simpid 2>/dev/null || break; sleep 0.1; done
port=$(head -1 "$work/sim.out")
case $port in
    /dev/pts/*) ;;
    *) echo "FAIL transducer-sim printed no pseudo-terminal: $port"; cat "$work/sim.err"; exit 1 ;;
esac

# The installed pelmora-poll loads the installed library, also when only the run-time files
# are there (no libpelmora.so link: the packages libpelmora1 and tarvik without the -dev one).
poll() {
    env -u LD_LIBRARY_PATH -u PELMORA_LIBRARY "$tree/bin/pelmora-poll" --port "$port" --address 5 \
        --registers "$tree/share/pelmora/transducer.regs" >"$work/poll.out" 2>&1
}
if poll && grep -qE '^  Ua +2[23][0-9]\.[0-9]{3} +V ' "$work/poll.out"; then
    echo "ok   installed pelmora-poll reads converted values"
else
    fail "installed pelmora-poll:"; cat "$work/poll.out"
fi
mv "$tree/$libdir/libpelmora.so" "$work/libpelmora.so.link"
if poll && grep -qE '^  Ua +2[23][0-9]\.[0-9]{3} +V ' "$work/poll.out"; then
    echo "ok   installed pelmora-poll finds libpelmora.so.1 without the libpelmora.so link"
else
    fail "installed pelmora-poll without libpelmora.so:"; cat "$work/poll.out"
fi
mv "$work/libpelmora.so.link" "$tree/$libdir/libpelmora.so"

# --- the host program, built against the installed tree ------------------------------------
# pkg-config: the file names the prefix; the sysroot puts the scratch root in front of it.
export PKG_CONFIG_SYSROOT_DIR=$root PKG_CONFIG_LIBDIR=$tree/$libdir/pkgconfig PKG_CONFIG_PATH=
flags=$(pkg-config --cflags --libs pelmora) || fail "pkg-config does not know pelmora"
[ "$(pkg-config --modversion pelmora)" = 1.1.0 ] || fail "pkg-config: pelmora is not version 1.1.0"
# Every public header compiles on its own from the installed tree.
for h in pelmora.h pelmora/converter.h pelmora/dialog.h pelmora/export.h pelmora/iec.h pelmora/modbus.h \
         pelmora/types.h; do
    # shellcheck disable=SC2086
    echo "#include <$h>" | "$cxx" -std=c++17 -Wall -Wextra -Werror -fsyntax-only -x c++ - $(pkg-config --cflags pelmora) \
        2>"$work/header.err" || { fail "header $h alone:"; cat "$work/header.err"; }
done
# shellcheck disable=SC2086
"$cxx" -std=c++20 -Wall -Wextra -Werror "$example/main.cpp" $flags -Wl,-rpath,"$tree/$libdir" \
    -o "$work/read-values-pkgconfig" 2>"$work/build-pc.err" || { fail "pkg-config build:"; cat "$work/build-pc.err"; }

cmake -S "$example" -B "$work/cmake-build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$tree" \
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >"$work/build-cmake.log" 2>&1 &&
    cmake --build "$work/cmake-build" >>"$work/build-cmake.log" 2>&1 ||
    { fail "find_package build:"; cat "$work/build-cmake.log"; }
grep -qxF "Pelmora_DIR:PATH=$tree/$libdir/cmake/Pelmora" "$work/cmake-build/CMakeCache.txt" 2>/dev/null ||
    fail "find_package found Pelmora elsewhere: $(grep Pelmora_DIR "$work/cmake-build/CMakeCache.txt" 2>/dev/null)"

# Each reads the live values: names and units in the map's order, each value in the range of
# the simulated 230 V / 5 A / 50 Hz network, totals the sums of their phases.
check_values() {  # name, output file
    awk -v name="$1" '
        function bad(why) { print "FAIL " name ": " why; failed = 1 }
        function within(q, lo, hi) { if (!(q in v) || v[q] < lo || v[q] > hi) bad(q " = " v[q] " not in " lo ".." hi) }
        { order = order $1 " " $3 ","; v[$1] = $2; if ($2 !~ /^-?[0-9]+\.[0-9][0-9][0-9]$/) bad("value " $0) }
        END {
            want = "Ua V,Ub V,Uc V,Uab V,Ubc V,Uca V,Ia A,Ib A,Ic A,Pa W,Pb W,Pc W,P W,Qa var,Qb var,Qc var,Q var,Sa VA,Sb VA,Sc VA,S VA,f Hz,"
            if (order != want) bad("names and units: " order)
            within("Ua", 225, 235); within("Ub", 225, 235); within("Uc", 225, 235)
            within("Uab", 390, 407); within("Ubc", 390, 407); within("Uca", 390, 407)
            within("Ia", 4.5, 5.5); within("Ib", 4.5, 5.5); within("Ic", 4.5, 5.5)
            within("Pa", 900, 1300); within("Qa", 250, 480); within("Sa", 950, 1350)
            within("f", 49.97, 50.03)
            if (v["P"] - v["Pa"] - v["Pb"] - v["Pc"] > 0.5 || v["Pa"] + v["Pb"] + v["Pc"] - v["P"] > 0.5) bad("P is not Pa + Pb + Pc")
            if (v["S"] - v["Sa"] - v["Sb"] - v["Sc"] > 0.5 || v["Sa"] + v["Sb"] + v["Sc"] - v["S"] > 0.5) bad("S is not Sa + Sb + Sc")
            exit failed
        }' "$2"
}
for variant in "pkg-config:$work/read-values-pkgconfig" "find_package:$work/cmake-build/read-values"; do
    name="read-values (${variant%%:*})" program=${variant#*:}
    [ -x "$program" ] || { fail "$name was not built"; continue; }
    ldd "$program" | grep -q "libpelmora.so.1 => $tree/$libdir/libpelmora.so.1 " ||
        fail "$name does not load the installed library: $(ldd "$program" | grep pelmora)"
    if env -u LD_LIBRARY_PATH "$program" --port "$port" --address 5 >"$work/values" 2>"$work/values.err"; then
        if check_values "$name" "$work/values"; then
            echo "ok   $name reads the simulator's values"; sed 's/^/       /' "$work/values"
        else
            failed=1; cat "$work/values"
        fi
    else
        fail "$name exit code $?"; cat "$work/values" "$work/values.err"
    fi
    "$program" --help >"$work/out" 2>"$work/err"
    [ $? -eq 0 ] && grep -q '^Usage: read-values' "$work/out" && [ ! -s "$work/err" ] || fail "$name --help"
    "$program" --no-such-option >"$work/out" 2>"$work/err"
    [ $? -eq 2 ] && grep -q '^Usage: read-values' "$work/err" && [ ! -s "$work/out" ] || fail "$name --no-such-option"
done
exit $failed
