#!/bin/bash
# The digits one to nine sung through `songtool speak --words` on one held note, at each note given,
# must be heard in order by an offline recogniser (pocketsphinx with a grammar of the ten
# digits) at least MIN_HEARD times of nine.
# Usage: sung_digits.sh SONGTOOL GRAMMAR MIN_HEARD NOTE...
set -euo pipefail
songtool=$1 grammar=$2 min=$3
shift 3
dict=/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
status=0
for note in "$@"; do
    "$songtool" speak -q --words "one two three four five six seven eight nine" --note "$note" --seconds 5 \
        --tail 0.3 --rate 16000 -o "$dir/sung.wav"
    # The recogniser takes one channel of 16-bit samples at 16 kHz; its level is its own. No
    # dither: its random noise changed what was heard from one run to the next.
    sox -D --norm=-3 "$dir/sung.wav" -c 1 "$dir/mono.wav" remix 1
    heard=$(pocketsphinx_continuous -infile "$dir/mono.wav" -jsgf "$grammar" -dict "$dict" -logfn /dev/null |
        tr '\n' ' ')
    # The longest run of the digits, in order, within what was heard.
    count=$(echo "$heard" | awk '{
        split("one two three four five six seven eight nine", r, " ");
        for (j = 0; j <= 9; ++j) L[0, j] = 0;
        for (i = 1; i <= NF; ++i) { L[i, 0] = 0; for (j = 1; j <= 9; ++j)
            L[i, j] = ($i == r[j]) ? L[i-1, j-1] + 1 : (L[i-1, j] > L[i, j-1] ? L[i-1, j] : L[i, j-1]); }
        print L[NF, 9] }')
    echo "note $note: $count of 9 heard in order: $heard"
    [ "$count" -ge "$min" ] || status=1
done
exit $status
