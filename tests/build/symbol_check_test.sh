#!/bin/bash
# The symbol check refuses the fixture's lower layer: each forbidden call and the reference upward are named.
# Arguments: the command that runs the check over the fixture.
output=$("$@" 2>&1)
status=$?
fail() { echo "$1"; echo "--- the check said:"; echo "$output"; exit 1; }
[ "$status" -ne 0 ] || fail "the check passed a layer that prints and reaches up"
for expected in "refers to puts" "refers to (__)?printf(_chk)?" "refers to std::cout" "refers to abort" \
                "symbols_lower refers to upperValue\(\) of symbols_upper"; do
  grep -Eq "$expected" <<<"$output" || fail "not reported: $expected"
done
grep -q "symbols_upper refers" <<<"$output" && fail "the upper layer's use of the lower one was refused"
exit 0
