#!/usr/bin/env bash
# The command line on real data from Debian packages: the word list
# (wamerican), country names in ten languages (iso-codes) and the fortune
# cookies (fortunes-min / fortunes). Shows match, dedupe, search and join.
#
#   scripts/demo.sh [DIR]     keeps the generated inputs and results in DIR
set -euo pipefail

python=${PYTHON:-python3}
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

run match countries.jsonl --field name -q Germny -q Östereich -q "Untied Kingdom" -q Rusia -n 2

run dedupe /usr/share/dict/words --threshold 1 -o kept.csv
echo "$(wc -l < /usr/share/dict/words) words, $(($(wc -l < kept.csv) - 1)) kept; the first ones:"
head -6 kept.csv

run search fortunes.jsonl -q "debugging programs" -n 3 --format jsonl

filter='{"type": "and", "left": {"type": "comparison", "attribute": "file", "op": "=", "value": "computers"}, "right": {"type": "range", "attribute": "lines", "low": 1, "high": 2}}'
run search fortunes.jsonl -q "unix" --mode hybrid --algorithm bm25+ --filter "$filter" --sort lines -n 3

run join official.csv short.csv --on official_name --on name --source official -o joined.csv
"$python" - <<'PY'
import csv
rows = list(csv.DictReader(open("joined.csv", encoding="utf-8")))
right = sum(r["src.alpha_2"] == r["tgt.alpha_2"] for r in rows)
print(f"{len(rows)} official names joined to their short names, {right} to the one with the same ISO code:")
for r in rows[:: max(len(rows) // 5, 1)][:5]:
    print(f"  {r['src_text']!r} -> {r['tgt_text'] or None!r} (score {float(r['score'] or 0):.1f} of 100)")
PY

echo
tenths=$(( ($(date +%s%N) - start) / 100000000 ))
echo "demo finished in $((tenths / 10)).$((tenths % 10)) s"
