#!/bin/sh
# Compiler launcher for sources compiled for their warnings alone
# (-fsyntax-only among the options): runs the compile command, then leaves
# an empty file under the object's name, which the compiler did not write,
# so that the build counts the step as done.
set -e
"$@"
out=
prev=
for arg in "$@"; do
  [ "$prev" = "-o" ] && out=$arg
  prev=$arg
done
if [ -n "$out" ]; then
  : > "$out"
fi
