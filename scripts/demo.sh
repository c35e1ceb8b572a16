#!/usr/bin/env bash
# The command line on real data from Debian packages: the word list
# (wamerican), country names in ten languages (iso-codes) and the fortune
# cookies (fortunes). Shows match, dedupe, search and join; installs the
# data packages it lacks.
#
#   scripts/demo.sh [DIR]     keeps the generated inputs and results in DIR
set -euo pipefail

python=${PYTHON:-python3}
missing=()
for package in wamerican iso-codes fortunes; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing the demo's data (Debian packages: ${missing[*]})"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  log=$(mktemp)
  if ! { $sudo apt-get update -qq && $sudo env DEBIAN_FRONTEND=noninteractive \
         apt-get install -y -qq --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
    cat "$log" >&2
    exit 1
  fi
  rm -f "$log"
fi
if [ $# -gt 0 ]; then
  work=$1
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
vantomir() { "$python" -m vantomir "$@"; }
# Echo a command as it could be typed, then run it.
run() {
  local shown="" arg
  for arg in "$@"; do
    case "$arg" in
      *[[:space:]\"\{\}\$]*) shown+=" '$arg'" ;;
      *) shown+=" $arg" ;;
    esac
  done
  echo
  echo "\$ vantomir$shown"
  vantomir "$@"
}
start=$(date +%s%N)

# Inputs: countries.jsonl (name, lang, alpha_2), official.csv and short.csv
# (the official and the short English names, with their ISO codes) and
# fortunes.jsonl (one record per fortune: text, file, lines).
"$python" - "$work" <<'PY'
import csv, gettext, json, os, sys

work = sys.argv[1]
countries = json.load(open("/usr/share/iso-codes/json/iso_3166-1.json", encoding="utf-8"))["3166-1"]
with open(os.path.join(work, "countries.jsonl"), "w", encoding="utf-8") as out:
    for lang in ("en", "de", "fr", "es", "it", "pt", "nl", "sv", "pl", "ru"):
        tr = gettext.NullTranslations() if lang == "en" else gettext.translation(
            "iso_3166-1", "/usr/share/locale", [lang], fallback=True)
        for c in countries:
            out.write(json.dumps({"name": tr.gettext(c["name"]), "lang": lang, "alpha_2": c["alpha_2"]},
                                 ensure_ascii=False) + "\n")
for name, key, rows in (("official.csv", "official_name", [c for c in countries if "official_name" in c]),
                        ("short.csv", "name", countries)):
    with open(os.path.join(work, name), "w", encoding="utf-8", newline="") as out:
        writer = csv.writer(out)
        writer.writerow(["alpha_2", key])
        writer.writerows([c["alpha_2"], c[key]] for c in rows)

folder = "/usr/share/games/fortunes"
with open(os.path.join(work, "fortunes.jsonl"), "w", encoding="utf-8") as out:
    for file in sorted(os.listdir(folder)):
        path = os.path.join(folder, file)
        if not os.path.exists(path + ".dat") or not os.path.isfile(path):
            continue
        text = open(path, encoding="utf-8", errors="replace").read()
        for fortune in text.split("\n%\n"):
            fortune = fortune.strip("%\n")
            if fortune.strip():
                out.write(json.dumps({"text": fortune, "file": file, "lines": fortune.count("\n") + 1},
                                     ensure_ascii=False) + "\n")
PY
cd "$work"
echo "inputs in $work: $(wc -l < countries.jsonl) country names in ten languages," \
     "$(wc -l < /usr/share/dict/words) words, $(wc -l < fortunes.jsonl) fortunes"

run match countries.jsonl --field name -q Germny -q Östereich -q "Untied Kingdom" -q Rusia -n 2 --cutoff 80

run dedupe /usr/share/dict/words --threshold 1 -o kept.csv
echo "the first words kept:"
head -6 kept.csv

run dedupe countries.jsonl --field name --scorer ratio --cutoff 90 --clusters --fields name,lang,alpha_2 -o clusters.csv
"$python" - <<'PY'
import csv
rows = list(csv.DictReader(open("clusters.csv", encoding="utf-8")))
line_of = {r["line"]: r for r in rows}
groups = {}
for r in rows:
    if r["duplicate_of"]:
        groups.setdefault(r["duplicate_of"], []).append(r)
right = sum(r["alpha_2"] == line_of[r["duplicate_of"]]["alpha_2"] for r in rows if r["duplicate_of"])
print(f"{sum(map(len, groups.values()))} names duplicate another language's name, {right} of them the same country; "
      "some clusters:")
for line, members in list(groups.items())[:: max(len(groups) // 5, 1)][:5]:
    kept = line_of[line]
    names = ", ".join(f"{m['name']} ({m['lang']})" for m in members)
    print(f"  {kept['name']} ({kept['lang']}, {kept['alpha_2']}): {names}")
PY

run search fortunes.jsonl -q "debugging programs" -n 3 --format jsonl

filter='{"type": "and", "left": {"type": "comparison", "attribute": "file", "op": "=", "value": "computers"}, "right": {"type": "range", "attribute": "lines", "low": 1, "high": 2}}'
run search fortunes.jsonl -q "unix" --mode hybrid --algorithm bm25+ --filter "$filter" --sort lines -n 3

run join official.csv short.csv --on official_name --on name --source official -o joined.csv
"$python" - <<'PY'
import csv
rows = list(csv.DictReader(open("joined.csv", encoding="utf-8")))
right = sum(r["src.alpha_2"] == r["tgt.alpha_2"] for r in rows)
print(f"{right} of {len(rows)} official names joined to the short name with the same ISO code "
      f"({100 * right / len(rows):.0f}% right); some links:")
for r in rows[:: max(len(rows) // 5, 1)][:5]:
    mark = "right" if r["src.alpha_2"] == r["tgt.alpha_2"] else "wrong"
    print(f"  {r['src_text']!r} -> {r['tgt_text']!r} (score {float(r['score']):.4f}, {mark})")
PY

echo
tenths=$(( ($(date +%s%N) - start) / 100000000 ))
echo "demo finished in $((tenths / 10)).$((tenths % 10)) s"
