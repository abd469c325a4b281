#!/usr/bin/env bash
# Makes the PNG fixtures of the PNG tests from the small images in
# tests/data, with netpbm's pnmtopng and ImageMagick's convert, so that the
# files come from encoders other than the program's own. Run it in this
# folder; the outputs are committed.
set -euo pipefail
data=..
icc=/usr/share/color/icc/ghostscript
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Sources with odd widths, so that packed rows end inside a byte.
pnmcut -left 60 -top 40 -width 45 -height 37 "$data/horse.pbm" > "$tmp/bw.pbm"
pnmcut -left 3 -top 2 -width 43 -height 29 "$data/chelsea48.ppm" > "$tmp/rgb.ppm"
pnmcut -left 5 -top 7 -width 51 -height 41 "$data/camera64.pgm" > "$tmp/grey.pgm"
pamdepth 3 "$tmp/grey.pgm" > "$tmp/grey2.pgm"
pamdepth 15 "$tmp/grey.pgm" > "$tmp/grey4.pgm"
pnmquant 2 "$tmp/rgb.ppm" > "$tmp/q2.ppm" 2>/dev/null
pnmquant 4 "$tmp/rgb.ppm" > "$tmp/q4.ppm" 2>/dev/null
pnmquant 16 "$tmp/rgb.ppm" > "$tmp/q16.ppm" 2>/dev/null
pnmquant 200 "$tmp/rgb.ppm" > "$tmp/q200.ppm" 2>/dev/null
# An alpha plane with every level from a ramp over the image.
pgmramp -diagonal 43 29 > "$tmp/alpha_rgb.pgm"
pgmramp -lr 51 41 > "$tmp/alpha_grey.pgm"
printf 'Title A cat\nComment made for the PNG tests\n' > "$tmp/text"

pnmtopng "$tmp/bw.pbm" > grey1.png
pnmtopng "$tmp/grey2.pgm" > grey2.png
pnmtopng "$tmp/grey4.pgm" > grey4.png
pnmtopng "$tmp/grey.pgm" > grey8.png
pnmtopng -interlace "$tmp/bw.pbm" > grey1_interlaced.png
pnmtopng -interlace "$tmp/grey2.pgm" > grey2_interlaced.png
pnmtopng -interlace "$tmp/grey4.pgm" > grey4_interlaced.png
pnmtopng -interlace "$tmp/grey.pgm" > grey8_interlaced.png
pnmtopng -palette=/dev/null "$tmp/q2.ppm" > pal1.png 2>/dev/null || pnmtopng "$tmp/q2.ppm" > pal1.png
pnmtopng "$tmp/q4.ppm" > pal2.png
pnmtopng "$tmp/q16.ppm" > pal4.png
pnmtopng "$tmp/q200.ppm" > pal8.png
pnmtopng -interlace "$tmp/q4.ppm" > pal2_interlaced.png
pnmtopng -interlace "$tmp/q16.ppm" > pal4_interlaced.png
pnmtopng -force "$tmp/rgb.ppm" > rgb8.png
pnmtopng -force -interlace "$tmp/rgb.ppm" > rgb8_interlaced.png
pnmtopng -force -alpha="$tmp/alpha_rgb.pgm" "$tmp/rgb.ppm" > rgba8.png
pnmtopng -alpha="$tmp/alpha_grey.pgm" "$tmp/grey.pgm" > grey_alpha8.png
# tRNS: one colour or grey level transparent.
pnmtopng -transparent="$(pnmcut -left 0 -top 0 -width 1 -height 1 "$tmp/q16.ppm" | ppmtoppm | tail -c 3 | od -An -tu1 | awk '{printf "rgb:%02x/%02x/%02x", $1, $2, $3}')" "$tmp/q16.ppm" > pal4_trns.png
pnmtopng -transparent="$(pnmcut -left 0 -top 0 -width 1 -height 1 "$tmp/grey4.pgm" | pamdepth 255 | pgmtopgm | tail -c 1 | od -An -tu1 | awk '{printf "rgb:%02x/%02x/%02x", $1, $1, $1}')" "$tmp/grey4.pgm" > grey4_trns.png
pnmtopng -transparent=rgb:80/80/80 "$tmp/grey.pgm" > grey8_trns.png
pnmtopng -force -transparent="$(pnmcut -left 0 -top 0 -width 1 -height 1 "$tmp/rgb.ppm" | tail -c 3 | od -An -tu1 | awk '{printf "rgb:%02x/%02x/%02x", $1, $2, $3}')" "$tmp/rgb.ppm" > rgb8_trns.png
# Metadata: text, time, gamma and resolution from pnmtopng; an ICC profile
# from ImageMagick.
pnmtopng -force -text="$tmp/text" -ztxt="$tmp/text" -modtime="2024-05-06 07:08:09" -gamma=0.45455 \
  "$tmp/rgb.ppm" > rgb8_text.png
convert "$tmp/rgb.ppm" -profile "$icc/srgb.icc" -set comment "ICC and text" -density 72 -units PixelsPerInch \
  -define png:color-type=2 rgb8_icc.png
convert "$tmp/grey.pgm" -profile "$icc/sgray.icc" -interlace PNG -define png:color-type=0 \
  grey8_icc_interlaced.png
convert "$tmp/rgb.ppm" "$tmp/alpha_rgb.pgm" -alpha off -compose CopyOpacity -composite \
  -define png:color-type=6 rgba8_im.png
convert "$tmp/q16.ppm" -interlace PNG PNG8:pal8_im_interlaced.png
# 16 bits per sample: refused.
# (+1 so that no sample is a multiple of 257, which 8 bits would hold.)
pamdepth 65535 "$tmp/grey.pgm" | pamfunc -adder=1 | pnmtopng > grey16.png
pamdepth 65535 "$tmp/rgb.ppm" | pamfunc -adder=1 | pnmtopng > rgb16.png
