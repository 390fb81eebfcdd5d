#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# step.sh SDK-PREFIX WORK-DIR
# Checks the demo application's settings catalogue with the SDK's markprobe: it must be
# well-formed and valid against its RelaxNG schema, a broken copy must be refused with the
# validation status, and the stripped form the resource compiler embeds must come out.
set -eu
sdk=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)
markprobe="$sdk/bin/markprobe"
mkdir -p "$work"

"$markprobe" --nonet --noout --relaxng "$here/settings-catalog.rng" "$here/settings-catalog.xml"

# A setting with an unknown type must fail validation (status 3).
sed 's/type="integer"/type="colour"/' "$here/settings-catalog.xml" > "$work/broken.xml"
status=0
"$markprobe" --nonet --noout --quiet --relaxng "$here/settings-catalog.rng" "$work/broken.xml" \
  2>"$work/broken.log" || status=$?
if [ "$status" -ne 3 ]; then
  echo "markprobe accepted a broken catalogue (status $status)" >&2
  exit 1
fi
echo "broken copy refused with status 3"

# What the resource compiler asks of markprobe for xml-stripblanks.
"$markprobe" --nonet --noblanks --output "$work/stripped.xml" "$here/settings-catalog.xml"
count=$("$markprobe" --xpath 'count(//setting)' "$work/stripped.xml")
[ "$count" = 3 ] || { echo "stripped catalogue lost settings ($count)" >&2; exit 1; }
echo "stripped catalogue: $(wc -c < "$work/stripped.xml") bytes, $count settings"
