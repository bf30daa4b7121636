#!/usr/bin/env bash
# Every module library of the module root exports its entry and nothing else.
set -u
root=$1
status=0
while IFS= read -r library; do
  name=$(basename "$library" .so)
  exported=$(nm -D --defined-only "$library" | awk 'NF == 3 {print $3}' | sort | tr '\n' ' ')
  if [ "$exported" != "$name " ]; then
    echo "$library exports: $exported (expected only $name)"
    status=1
  fi
done < <(find "$root/PGMS" -name '*.so')
[ $status -eq 0 ] && echo "every module exports only its entry"
exit $status
