#!/usr/bin/env bash
# tarvik-dat build as a program: every .dat fixture and every built example goes through
#   tarvik-dat show --json F.dat | tarvik-dat build - --out G.dat && cmp F.dat G.dat
# what show prints and the example JSON keep to docs/tarvik-dat.schema.json, and a refused
# input or a wrong command line writes nothing and ends with 1 or 2.
#   dat_roundtrip_test.sh TARVIK_DAT SOURCE_DIR BUILD_DIR
set -u
dat=$1 source_dir=$2 build=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL $*"; failed=1; }

files=("$source_dir"/fuzz/corpus/dat_file/*.dat "$build"/examples/*.dat)
for f in "${files[@]}"; do
    [ -f "$f" ] || { fail "no such fixture: $f"; continue; }
    name=${f#"$source_dir"/}; name=${name#"$build"/}
    if "$dat" show --json "$f" 2>/dev/null | "$dat" build - --out "$work/g.dat" && cmp "$f" "$work/g.dat"; then
        echo "ok   $name: show --json | build - | cmp: the same bytes"
    else
        fail "$name: the round trip does not give the same bytes"
    fi
    "$dat" show --json "$f" >"$work/$(basename "$f").json" 2>/dev/null
done

# The schema against what the program prints and what ships: a checker of the parts of
# JSON Schema the file uses (type, const, enum, range, pattern, items, required, no other keys).
/usr/bin/python3 - "$source_dir/docs/tarvik-dat.schema.json" "$work"/*.json "$source_dir"/examples/configurations/*.json <<'EOF' || failed=1
import json, re, sys
schema = json.load(open(sys.argv[1]))
types = {"integer": lambda v: isinstance(v, int) and not isinstance(v, bool), "number": lambda v: isinstance(v, (int, float)) and not isinstance(v, bool),
         "string": lambda v: isinstance(v, str), "boolean": lambda v: isinstance(v, bool), "null": lambda v: v is None,
         "array": lambda v: isinstance(v, list), "object": lambda v: isinstance(v, dict)}
def check(s, v, path, errors):
    t = s.get("type")
    if t and not any(types[x](v) for x in ([t] if isinstance(t, str) else t)):
        errors.append(f"{path}: {v!r} is not {t}"); return
    if "const" in s and v != s["const"]: errors.append(f"{path}: {v!r} is not {s['const']!r}")
    if "enum" in s and v not in s["enum"]: errors.append(f"{path}: {v!r} not in {s['enum']}")
    if isinstance(v, (int, float)) and not isinstance(v, bool):
        if "minimum" in s and v < s["minimum"] or "maximum" in s and v > s["maximum"]: errors.append(f"{path}: {v} out of range")
    if isinstance(v, str) and "pattern" in s and not re.search(s["pattern"], v): errors.append(f"{path}: {v!r} does not match")
    if isinstance(v, list):
        if len(v) < s.get("minItems", 0) or len(v) > s.get("maxItems", 1 << 30): errors.append(f"{path}: {len(v)} items")
        for i, x in enumerate(v):
            if "items" in s: check(s["items"], x, f"{path}[{i}]", errors)
    if isinstance(v, dict):
        props = s.get("properties", {})
        for k in s.get("required", []):
            if k not in v: errors.append(f"{path}.{k}: required")
        for k, x in v.items():
            if k in props: check(props[k], x, f"{path}.{k}", errors)
            elif s.get("additionalProperties") is False: errors.append(f"{path}.{k}: not in the schema")
            elif isinstance(s.get("additionalProperties"), dict): check(s["additionalProperties"], x, f"{path}.{k}", errors)
bad = 0
for name in sys.argv[2:]:
    errors = []
    check(schema, json.load(open(name)), "$", errors)
    for e in errors: print(f"FAIL {name.split('/')[-1]}: {e}")
    bad |= bool(errors)
if not bad: print(f"ok   {len(sys.argv) - 2} documents keep to the schema")
sys.exit(bad)
EOF

# Refusals and usage: the status, one line naming the key, nothing written over an old file.
echo old >"$work/out.dat"
while IFS='|' read -r want input message; do
    printf '%s' "$input" | "$dat" build - --out "$work/out.dat" 2>"$work/err"
    status=$?
    [ "$status" = "$want" ] || fail "build of $input: status $status, not $want"
    grep -qF -- "$message" "$work/err" || fail "build of $input: no '$message' in: $(cat "$work/err")"
    [ "$(wc -l <"$work/err")" -eq 1 ] || fail "build of $input: more than one line: $(cat "$work/err")"
    [ "$(cat "$work/out.dat")" = old ] || fail "build of $input: the old output was replaced"
done <<'EOF'
1|{"deviceId": 1, "registers": [{"name": "Ua", "address": "0x0000"}]}|registers[0].size: missing; it is required
1|{"deviceId": 1, "registers": [], "iec": {"asduType": 256}}|iec.asduType: 256 is out of range; it takes an integer 0..255
1|{"deviceId": 1, "registers": [], "line": {"mode": 199, "rtu": false}}|line.rtu: false contradicts line.mode
1|{"deviceId": 1, "registers": [], "extra": 0}|extra: unknown key
1|{"deviceId": 1,|not JSON
EOF
for args in "build" "build -" "build - --out" "build a.json b.json --out x.dat" "build - --bogus --out x.dat"; do
    # shellcheck disable=SC2086
    "$dat" $args </dev/null >/dev/null 2>"$work/err"
    status=$?
    [ $status -eq 2 ] || fail "tarvik-dat $args: status $status, not 2"
done
"$dat" build "$work/none.json" --out "$work/x.dat" 2>"$work/err"
[ $? -eq 1 ] && grep -qF "none.json" "$work/err" && [ ! -e "$work/x.dat" ] ||
    fail "a missing JSON file: $(cat "$work/err")"
[ $failed -eq 0 ] && echo "ok   refusals and usage errors"
exit $failed
