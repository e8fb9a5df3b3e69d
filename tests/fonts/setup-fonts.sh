#!/bin/sh
# Makes a font directory for the X server of the drawing tests: one font for
# each font-set charset of zh_HK.BIG5HK, all from Debian packages.
#
#   ISO8859-1    8x16 of xfonts-base (found on the system's misc directory,
#                which the tests put on the font path after this one)
#   BIG5-0       AR PL Mingti2L Big5, fonts-arphic-bsmi00lp: the font has a
#                Big5 cmap of its own, which mkfontscale offers as big5-0
#   BIG5HKSCS-0  AR PL UMing HK, face 1 of uming.ttc in fonts-arphic-uming,
#                through xfonts-encodings' big5hkscs-0 mapping to Unicode
#
# usage: setup-fonts.sh DIR     (DIR is made or refreshed; prints nothing on success)
set -eu
dir=${1:?usage: setup-fonts.sh DIR}

encodings=/usr/share/fonts/X11/encodings
ming=/usr/share/fonts/truetype/arphic-bsmi00lp/bsmi00lp.ttf
uming=/usr/share/fonts/truetype/arphic/uming.ttc
fixed=/usr/share/fonts/X11/misc/8x16.pcf.gz

missing=""
for f in "$ming" "$uming" "$fixed" "$encodings/large/big5hkscs-0.enc.gz"; do
    [ -e "$f" ] || missing="$missing $f"
done
command -v mkfontscale >/dev/null 2>&1 || missing="$missing mkfontscale"
if [ -n "$missing" ]; then
    echo "setup-fonts: missing:$missing (scripts/install-deps.sh installs scripts/packages.d/fonts.txt)" >&2
    exit 1
fi

mkdir -p "$dir"
ln -sf "$ming" "$dir/bsmi00lp.ttf"
ln -sf "$uming" "$dir/uming.ttc"

# mkfontscale lists each font under every encoding it covers well enough,
# big5-0 for the Mingti2L among them.  It reads only the first face of a
# collection, so the HK face is added by hand: ":1:" selects it.  Its glyphs
# follow Unicode and the Unicode private-use points that the big5hkscs-0
# mapping uses, which covers the HKSCS characters of the locale that have a
# mapping at all.
mkfontscale -e "$encodings" -e "$encodings/large" -o "$dir/fonts.scale.new" "$dir"
{
    sed 1d "$dir/fonts.scale.new" | grep -v '^uming\.ttc '
    echo ':1:uming.ttc -arphic-ar pl uming hk-light-r-normal--0-0-0-0-p-0-big5hkscs-0'
} >"$dir/fonts.list"
{ wc -l <"$dir/fonts.list"; cat "$dir/fonts.list"; } >"$dir/fonts.scale"
cp "$dir/fonts.scale" "$dir/fonts.dir"
rm -f "$dir/fonts.scale.new" "$dir/fonts.list"
