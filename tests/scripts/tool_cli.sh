#!/bin/sh
# lcbig5hk-conv from the outside: its conversions, runs, dumps and round
# trips on known text, and its errors (one line, non-zero exit).
#   tool_cli.sh BUILD_DIR SOURCE_DIR
set -u
build=$1 src=$2
conv=$build/bin/lcbig5hk-conv
sample=$src/samples/hongkong.big5hk
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
hexof() { od -An -tx1 | tr -s ' \n' '  ' | sed 's/^ //; s/ $//'; }
unhex() { for b in $1; do printf "\\$(printf '%03o' "0x$b")"; done; }

big5_designation="1b 25 2f 32 3f 3f 4b 41 56 2d 42 49 47 35 2d 31"
hkscs_designation="1b 25 2f 32 3f 3f 4b 41 56 2d 48 4b 53 43 53 2d 31"

# --- conversions: from, to, input (hex), expected output (hex) -------------
while read -r from to input expected; do
    [ -n "$from" ] || continue
    input=$(eval echo "$input" | tr '_' ' ')
    expected=$(eval echo "$expected" | tr '_' ' ')
    got=$(unhex "$input" | "$conv" --from "$from" --to "$to" | hexof)
    [ "$got" = "$expected" ] || fail "$from -> $to of [$input]: got [$got], want [$expected]"
done <<'TABLE'
mb          ct          41_a4_40_92_5d          1b_28_42_41_${big5_designation}_a4_40_${hkscs_designation}_92_5d
ct          mb          1b_28_42_41_${big5_designation}_a4_40_${hkscs_designation}_92_5d          41_a4_40_92_5d
mb          codepoints  41_a4_40_0a_41          55_2b_30_30_34_31_20_55_2b_34_45_30_30_20_55_2b_30_30_30_41_0a_55_2b_30_30_34_31_0a
codepoints  mb          55_2b_34_45_30_30_0a_20_75_2b_34_31     a4_40_41
mb          utf32       41_a4_40                41_00_00_00_00_4e_00_00
utf32       mb          00_4e_00_00_41_00_00_00 a4_40_41
utf32       ct          00_4e_00_00             ${big5_designation}_a4_40
ct          utf32       ${big5_designation}_a4_40_1b_28_42_41   00_4e_00_00_41_00_00_00
ct          mb          1b_24_28_42_39_61_39_41_1b_28_42_20_1b_25_47_e5_93_8b_1b_25_40   ad_bb_b4_e4_20_92_5d
TABLE

# --- the sample text there and back, each way -------------------------------
for kind in ct utf32 codepoints; do
    "$conv" --to $kind "$sample" >"$tmp/there" && "$conv" --from $kind --to mb "$tmp/there" >"$tmp/back" &&
        cmp -s "$sample" "$tmp/back" || fail "the sample through $kind did not come back unchanged"
done
out=$("$conv" --round-trip "$sample") || fail "--round-trip of the sample exited $?"
[ "$(echo "$out" | grep -c ': unchanged (211 bytes, ')" = 2 ] || fail "--round-trip of the sample: $out"

# --- runs: charset, length, bytes; from multibyte, wide and Compound Text ----
want=$(printf '%-20s %6d  %s\n' ISO8859-1:GL 1 41 BIG5-0:GLGR 2 'A4 40' BIG5HKSCS-0:GLGR 4 '92 5D 9D F6')
for from in mb utf32 ct; do
    unhex "41 a4 40 92 5d 9d f6" | "$conv" --to $from >"$tmp/in.$from" 2>/dev/null
    got=$("$conv" --runs --from $from "$tmp/in.$from")
    [ "$got" = "$want" ] || fail "--runs --from $from: got [$got]"
done
[ "$("$conv" --runs "$sample" | wc -l)" -gt 5 ] || fail "--runs of the sample"

# --- hex dump ---------------------------------------------------------------
got=$(unhex "41 a4 40 0a" | "$conv" --hex -)
[ "$got" = "00000000  41 a4 40 0a                                       |A.@.|" ] || fail "--hex: [$got]"
got=$(unhex "41" | "$conv" --to ct --hex | head -1)
[ "$got" = "00000000  1b 28 42 41                                       |.(BA|" ] || fail "--to ct --hex: [$got]"

# --- progress bar: forced on, otherwise never on a pipe ----------------------
"$conv" --to ct --progress "$sample" >/dev/null 2>"$tmp/err"
grep -q '100% of 211 bytes' "$tmp/err" || fail "--progress shows no bar: $(cat "$tmp/err")"
"$conv" --to ct "$sample" >/dev/null 2>"$tmp/err"
[ ! -s "$tmp/err" ] || fail "a bar without --progress on a pipe: $(cat "$tmp/err")"

# --- text dense with the four composed pairs and U+00CA/U+00EA alone ---------
# Each pair is two wide characters; the wide characters and the round trips
# are what glibc's iconv makes of the same bytes.
if command -v iconv >/dev/null; then
    pairs=$(unhex "78 88 62 79 88 64 88 a3 88 a5 88 66 41 88 a7 88 62 88 62 0a 88 a5 88 66")
    want=$(printf '%s' "$pairs" | iconv -f BIG5-HKSCS -t UTF-32BE | od -An -tx4 --endian=big |
           tr -s ' \n' '  ' | sed 's/^ //; s/ $//' | awk '{for (i = 1; i <= NF; i++) printf "%sU+%s", (i > 1 ? " " : ""), toupper(substr($i, 5))}')
    got=$(printf '%s' "$pairs" | "$conv" --to codepoints | tr -s ' \n' '  ' | sed 's/^ //; s/ $//')
    [ "$got" = "$want" ] || fail "--to codepoints of the composed pairs: got [$got], iconv [$want]"
    back=$(printf '%s' "$pairs" | "$conv" --to codepoints | "$conv" --from codepoints --to mb | hexof)
    [ "$back" = "$(printf '%s' "$pairs" | hexof)" ] || fail "codepoints back to mb: got [$back]"
    printf '%s' "$pairs" >"$tmp/pairs"
    "$conv" --round-trip "$tmp/pairs" >/dev/null || fail "--round-trip of the composed pairs changed the text"
fi

# --- errors: one line from the tool, non-zero exit ---------------------------
mkdir -p "$tmp/empty" "$tmp/nomodule"
cp -r "$build/X11/locale/." "$tmp/nomodule/" && rm -rf "$tmp/nomodule/common"
unhex "41 00 00 00 42" >"$tmp/odd.utf32"
expect_error() {  # status, message, command...; the command's input is $tmp/input
    status=$1 message=$2
    shift 2
    "$@" <"$tmp/input" >/dev/null 2>"$tmp/err"
    rc=$?
    [ $rc = "$status" ] || fail "$*: exit $rc, want $status"
    grep -q -- "$message" "$tmp/err" || fail "$*: no '$message' in: $(cat "$tmp/err")"
    [ "$(grep -c '^lcbig5hk-conv: ' "$tmp/err")" = 1 ] || fail "$*: not one error line: $(cat "$tmp/err")"
}
with_input() { unhex "$1" >"$tmp/input"; }
with_input "41 42 ff a4 40"
expect_error 1 "cannot convert the multibyte text at byte offset 2" "$conv" --to ct
expect_error 1 "cannot convert the multibyte text at byte offset 2" "$conv" --runs
expect_error 1 "cannot convert the multibyte text at byte offset 2" "$conv" --to utf32
with_input "41 42 a4"   # a lead byte at the end of the text
expect_error 1 "cannot convert the multibyte text at byte offset 2" "$conv" --to ct
with_input "41 42 01 43"
expect_error 1 "cannot convert the Compound Text at byte offset 2" "$conv" --from ct --to mb
with_input "41 42 $big5_designation a4 40 a4"   # a lone byte after the last pair
expect_error 1 "cannot convert the Compound Text at byte offset 20" "$conv" --from ct --to codepoints
with_input "41 1b 24 29 43 b0 a1 b0 a2"   # Korean, which the locale lacks
expect_error 1 "cannot convert the Compound Text at byte offset 1" "$conv" --from ct --to mb
printf 'U+0041 U+10FFFF' >"$tmp/input"
expect_error 1 "cannot convert the wide character at byte offset 7" "$conv" --from codepoints --to ct
expect_error 1 "cannot convert the wide character at byte offset 7" "$conv" --from codepoints --to mb
printf 'U+0041 xyz' >"$tmp/input"
expect_error 1 "'xyz' at byte offset 7 is not a code point" "$conv" --from codepoints --to mb
expect_error 1 "is not a whole number of characters" "$conv" --from utf32 --to mb "$tmp/odd.utf32"
expect_error 1 "cannot read $tmp/missing" "$conv" "$tmp/missing"
expect_error 1 "no locale zh_HK.BIG5-HKSCS" env LOCPATH="$tmp/empty" "$conv" "$sample"
expect_error 1 "without the lcbig5hk module" env XLOCALEDIR="$tmp/empty" "$conv" "$sample"
expect_error 1 "without the lcbig5hk module" env XLOCALEDIR="$tmp/nomodule:/usr/share/X11/locale" "$conv" "$sample"
expect_error 2 "unknown option --bogus" "$conv" --bogus
expect_error 2 "unknown kind 'latin1'" "$conv" --to latin1
"$conv" --help | grep -q '^usage: lcbig5hk-conv' || fail "--help"

[ $failures = 0 ] || { echo "$failures failures"; exit 1; }
echo "tool_cli: all passed"
