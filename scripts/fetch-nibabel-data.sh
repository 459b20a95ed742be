#!/usr/bin/env bash
# Unpacks the enhanced MR philips_mprage.dcm (176 frames, one vendor's
# per-frame functional groups as its scanner wrote them) from the test data
# of Debian's python3-nibabel package into DEST/nibabel. Only data is taken:
# the package is unpacked with dpkg -x, none of its scripts runs. The header
# read benchmark repeats its per-frame items; it skips when the file is absent.
set -euo pipefail
dest="${1:?usage: fetch-nibabel-data.sh DEST}"
target="$dest/nibabel"
file="$target/philips_mprage.dcm"

if [[ -s "$file" ]]; then
    exit 0
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# apt checks the package against the signed archive index.
if ! (cd "$work" && apt-get download -q python3-nibabel >/dev/null 2>&1); then
    sudo=""
    if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
    $sudo apt-get update -qq
    (cd "$work" && apt-get download -q python3-nibabel >/dev/null)
fi
dpkg -x "$work"/python3-nibabel_*.deb "$work/package"
packed="$(find "$work/package" -name philips_mprage.dcm.gz -print -quit)"
[[ -n "$packed" ]] || { echo "philips_mprage.dcm.gz missing from python3-nibabel" >&2; exit 1; }

mkdir -p "$target"
gunzip -c "$packed" >"$file.part"
mv "$file.part" "$file"
