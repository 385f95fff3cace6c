#!/usr/bin/env bash
# scripts/check-layers on small trees: a clean one passes; a forbidden include
# edge, an include of a folder the library does not link, a folder missing
# from the layer map, an include written with ../, a third-party header in a
# game folder and a mutable static each fail, naming the file and line.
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

dotdot=$(tree dotdot)
printf '#include "../engine/engine.h"\n' >>"$dotdot/src/car/a.cpp"
expect "an include written with ../" 1 "src/car/a.cpp:3: an include written with ../" "$dotdot"

outside=$(tree outside)
printf '#include <curl/curl.h>\n#include <vector>\n#include <sys/socket.h>\n' >>"$outside/src/online/a.cpp"
expect "a third-party header in a game folder" 1 "src/online/a.cpp:2: online/ may not include the third-party header <curl/curl.h>" \
  "$outside"
printf '#include <curl/curl.h>\n' >>"$outside/src/platform/a.cpp"
sed -i '/curl/d' "$outside/src/online/a.cpp"
expect "the same header in an adapter" 0 "every include edge allowed" "$outside"

statics=$(tree statics)
printf 'namespace car {\nint counter = 0;\nstruct A {\n  static int next;\n  static constexpr int kMax = 3;\n  static int count();\n};\nint f() {\n  static int calls;\n  return ++calls;\n}\n}  // namespace car\n' \
  >>"$statics/src/car/a.cpp"
out=$("$check" "$statics" 2>&1)
for line in 4 6 11; do
  grep -q "src/car/a.cpp:$line: a mutable static" <<<"$out" || { echo "FAIL: mutable static on line $line not found:"; echo "$out"; fails=$((fails + 1)); }
done
if grep -qE "a.cpp:(7|8): a mutable" <<<"$out"; then
  echo "FAIL: a constant or a function taken for a mutable static:"; echo "$out"; fails=$((fails + 1))
fi
sed -i 's|^int counter = 0;|// process-wide: the reason it must be one\nint counter = 0;|; s|static int next;|static int next;  // process-wide: documented|; s|static int calls;|static const int calls = 0;|; s|return ++calls;|return calls;|' \
  "$statics/src/car/a.cpp"
expect "statics that say why, and constants" 0 "no process-wide state" "$statics"

exit $((fails > 0))
