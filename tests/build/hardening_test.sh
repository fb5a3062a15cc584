#!/bin/bash
# The program is built hardened: position-independent, relocations read-only before main (full RELRO), the
# stack protector in use and, where the build fortifies, the checked forms of the C library's functions.
# Arguments: the program, and 1 when the build fortifies (optimised, no sanitizer), else 0.
program=$1
fortified=$2
fail() { echo "$program: $1"; exit 1; }
readelf -hW "$program" | grep -Eq 'Type:[[:space:]]+DYN' || fail "not position-independent"
readelf -lW "$program" | grep -q 'GNU_RELRO' || fail "no read-only relocations (RELRO)"
readelf -dW "$program" | grep -Eq '\(BIND_NOW\)|\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' || fail "relocations not bound at start (no BIND_NOW)"
symbols=$(readelf --dyn-syms -W "$program")
grep -q '__stack_chk_fail' <<<"$symbols" || fail "no stack protector"
if [ "$fortified" = 1 ]; then
  grep -Eq '__[a-z_]+_chk@' <<<"$symbols" || fail "no fortified C library call"
fi
exit 0
