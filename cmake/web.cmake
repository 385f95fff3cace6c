# The web build (emcmake, Debian's emscripten): the game's folders compile as
# they are; the libraries they look up come from WEB_DEPS, which
# scripts/setup-deps --web builds from Debian's source packages. No tests, no
# servers (they run on the desktop).
set(WEB_DEPS "${CMAKE_BINARY_DIR}/deps" CACHE PATH "Libraries built for the web (scripts/setup-deps --web)")
if(NOT EXISTS "${WEB_DEPS}/versions")
  message(FATAL_ERROR "No web libraries in ${WEB_DEPS}: run scripts/setup-deps --web ${WEB_DEPS} (make web does)")
endif()
set(VANTOREL_TESTS OFF CACHE BOOL "" FORCE)
list(APPEND CMAKE_FIND_ROOT_PATH "${WEB_DEPS}")
set(ENV{PKG_CONFIG_LIBDIR} "${WEB_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Header-only libraries found by CMake config: a config file per package
# naming the copied headers.
foreach(package glm nlohmann_json CLI11)
  set(target ${package}::${package})
  if(package STREQUAL "glm")
    set(target glm::glm)
  endif()
  file(WRITE "${CMAKE_BINARY_DIR}/web-config/${package}/${package}Config.cmake"
    "if(NOT TARGET ${target})\n"
    "  add_library(${target} INTERFACE IMPORTED)\n"
    "  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES \"${WEB_DEPS}/include\")\n"
    "endif()\n")
  set(${package}_DIR "${CMAKE_BINARY_DIR}/web-config/${package}" CACHE PATH "" FORCE)
endforeach()

# Bullet through CMake's own FindBullet.
set(BULLET_INCLUDE_DIR "${WEB_DEPS}/include/bullet" CACHE PATH "" FORCE)
foreach(part DYNAMICS:BulletDynamics COLLISION:BulletCollision MATH:LinearMath SOFTBODY:BulletSoftBody)
  string(REPLACE ":" ";" part "${part}")
  list(GET part 0 var)
  list(GET part 1 lib)
  set(BULLET_${var}_LIBRARY "${WEB_DEPS}/lib/lib${lib}.a" CACHE FILEPATH "" FORCE)
endforeach()

# Without WebAssembly threads: the few background pieces run on the browser's
# event loop (see docs/architecture.md, "The web build").
add_compile_options(-fexceptions)
# WebAssembly's 128-bit vectors for the game's own code (the vector maths,
# the renderer's gathering and sorting): a fifth less work on the page's
# thread per frame. Every browser since 2023 has them (Safari from 16.4); an
# older one cannot load the program and the page says so.
add_compile_options(-msimd128)
add_link_options(-fexceptions)
# Coroutines hand over with tail calls (every current browser has them);
# EM_ASM's $0 names are emscripten's.

list(APPEND VANTOREL_WARNINGS -Wno-dollar-in-identifier-extension)

# What the standard library of Debian's emscripten lacks (<coroutine>,
# std::bit_cast, floating-point <charconv>), searched before its own headers.
include_directories(BEFORE SYSTEM "${PROJECT_SOURCE_DIR}/cmake/web-compat")
