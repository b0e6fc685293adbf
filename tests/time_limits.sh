#!/usr/bin/env bash
# Every test of the build tree has a time limit of its own: a test without one would hold the
# whole run when it hangs. Lists the tests that have none and fails when there is any.
# Usage: time_limits.sh CTEST BUILD_DIR
set -u
ctest=$1
cd "$2" || exit 1
listing=$(mktemp); trap 'rm -f "$listing" "$listing.err"' EXIT
"$ctest" --show-only=json-v1 >"$listing" 2>"$listing.err" || { cat "$listing.err"; exit 1; }
python3 - "$listing" <<'PY'
import json, sys
tests = json.load(open(sys.argv[1]))["tests"]
missing = []
for test in tests:
    # A program not built yet stands for its tests with one that fails by itself.
    if test["name"].endswith("_NOT_BUILT"):
        continue
    limits = [p["value"] for p in test.get("properties", []) if p["name"] == "TIMEOUT"]
    if not limits or float(limits[0]) <= 0:
        missing.append(test["name"])
print(f"{len(tests)} tests, {len(tests) - len(missing)} with a time limit")
for name in missing:
    print(f"no time limit: {name}")
sys.exit(1 if missing or not tests else 0)
PY
