#!/bin/sh
# Makes the real-text corpus of the benchmark: the Traditional Chinese manual
# pages of Debian's manpages-zh (UTF-8 roff sources) in Big5-HKSCS, through
# iconv.  A page that iconv takes whole is converted in one go; of the others
# only the lines iconv cannot convert are dropped.  The corpus is built
# beside OUTPUT_FILE and moved into place when complete, so an interrupted
# run leaves no partial corpus behind for the next one to reuse.
# Usage: bench-corpus.sh OUTPUT_FILE
set -eu
out=$1
pages=/usr/share/man/zh_TW
[ -d "$pages" ] || { echo "bench-corpus: $pages missing (install manpages-zh)" >&2; exit 1; }
tmp=$(mktemp)
trap 'rm -f "$tmp" "$tmp.page" "$tmp.line" "$out.tmp"' EXIT
: > "$out.tmp"
for page in "$pages"/*/*; do
    case "$page" in *.gz) zcat "$page" ;; *) cat "$page" ;; esac > "$tmp"
    if iconv -f UTF-8 -t BIG5-HKSCS "$tmp" > "$tmp.page" 2>/dev/null; then
        cat "$tmp.page" >> "$out.tmp"
    else
        while IFS= read -r line || [ -n "$line" ]; do
            printf '%s\n' "$line" | iconv -f UTF-8 -t BIG5-HKSCS > "$tmp.line" 2>/dev/null && cat "$tmp.line" >> "$out.tmp"
        done < "$tmp"
    fi
done
mv "$out.tmp" "$out"
echo "bench-corpus: $(wc -c < "$out") bytes of Big5-HKSCS text in $out" >&2
