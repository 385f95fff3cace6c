#!/usr/bin/env bash
# scripts/check-layers on small trees: a clean one passes; a forbidden include
# edge, an include of a folder the library does not link, and a folder missing
# from the layer map each fail, naming the file and line.
set -uo pipefail
check=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fails=0

tree() {  # tree NAME: a tiny src/ with base, engine, car, online and platform
  local t=$tmp/$1
  mkdir -p "$t"/src/{base,engine,car,online,platform}
  echo 'vantorel_library(base SOURCES a.cpp)' >"$t/src/base/CMakeLists.txt"
  echo 'vantorel_library(engine SOURCES a.cpp PUBLIC_DEPS base)' >"$t/src/engine/CMakeLists.txt"
  echo 'vantorel_library(car SOURCES a.cpp PUBLIC_DEPS engine)' >"$t/src/car/CMakeLists.txt"
  echo 'vantorel_library(online SOURCES a.cpp PUBLIC_DEPS car engine)' >"$t/src/online/CMakeLists.txt"
  printf 'set(PLATFORM_PUBLIC_DEPS engine)\nvantorel_library(platform SOURCES a.cpp PUBLIC_DEPS ${PLATFORM_PUBLIC_DEPS})\n' \
    >"$t/src/platform/CMakeLists.txt"
  printf '#include "base/parse.h"\n' >"$t/src/engine/a.cpp"
  printf '#include "engine/engine.h"\n#include "base/bytes.h"\n' >"$t/src/car/a.cpp"
  printf '#include "car/car_code.h"\n' >"$t/src/online/a.cpp"
  printf '#include "engine/engine.h"\n' >"$t/src/platform/a.cpp"
  echo "$t"
}

expect() {  # expect WHAT STATUS PATTERN TREE
  local out status
  out=$("$check" "$4" 2>&1)
  status=$?
  if [[ $status -ne $2 ]] || ! grep -q -- "$3" <<<"$out"; then
    echo "FAIL: $1 (status $status, wanted $2 and \"$3\"):"
    echo "$out"
    fails=$((fails + 1))
  fi
}

clean=$(tree clean)
expect "a clean tree" 0 "every include edge allowed and linked" "$clean"

up=$(tree up)
printf '#include "car/car_code.h"\n' >>"$up/src/engine/a.cpp"
expect "engine including the game" 1 "src/engine/a.cpp:2: engine/ may not include car/" "$up"

unlinked=$(tree unlinked)
printf '#include "online/http_client.h"\n' >>"$unlinked/src/platform/a.cpp"
expect "an include without the link" 1 "src/platform/a.cpp:2: platform/ includes online/ but its library does not link online" \
  "$unlinked"
echo 'list(APPEND PLATFORM_PUBLIC_DEPS online)' >"$unlinked/src/platform/http.cmake"
expect "the link added in an adapter fragment" 0 "every include edge allowed and linked" "$unlinked"

unknown=$(tree unknown)
mkdir -p "$unknown/src/gargae"
echo 'vantorel_library(gargae SOURCES a.cpp PUBLIC_DEPS engine)' >"$unknown/src/gargae/CMakeLists.txt"
expect "a folder the map does not list" 1 "src/gargae/: a folder the layer map" "$unknown"

exit $((fails > 0))
