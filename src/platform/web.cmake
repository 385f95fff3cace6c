# The browser front end (the web build only): WebGL 2 on the page's canvas
# through emscripten's html5 API, the shared GL renderer and UI painter, the
# page's input and Web Audio, fetch for HTTP, IndexedDB for the profile, and
# house adverts. Dear ImGui, FriBidi and stb are built for the web by
# scripts/setup-deps --web.
foreach(pkg imgui stb)
  string(TOUPPER ${pkg} upper)
  if(NOT TARGET PkgConfig::PLATFORM_${upper})
    pkg_check_modules(PLATFORM_${upper} REQUIRED IMPORTED_TARGET ${pkg})
  endif()
endforeach()
include(${CMAKE_CURRENT_LIST_DIR}/gl_renderer.cmake)
list(APPEND PLATFORM_SOURCES ${PLATFORM_GL_RENDERER_SOURCES}
  ${CMAKE_CURRENT_LIST_DIR}/window_web.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audio_mixer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audio_synth.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audio_scene.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audio_web.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_fetch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/storage_web.cpp
  ${CMAKE_CURRENT_LIST_DIR}/socket_web.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ads_house.cpp)
list(APPEND PLATFORM_PUBLIC_DEPS net online ads)
list(APPEND PLATFORM_PRIVATE_DEPS PkgConfig::PLATFORM_IMGUI PkgConfig::PLATFORM_STB)
