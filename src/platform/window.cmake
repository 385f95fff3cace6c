# The window front end: SDL2 window and events, the OpenGL 3.3 / GLES 3
# renderer (epoxy loads GL under GLX and EGL alike), Dear ImGui for the UI,
# EGL surfaceless for headless screenshots, PNG through libstb.
foreach(pkg sdl2 imgui epoxy egl stb)
  string(TOUPPER ${pkg} upper)
  if(NOT TARGET PkgConfig::PLATFORM_${upper})
    pkg_check_modules(PLATFORM_${upper} REQUIRED IMPORTED_TARGET ${pkg})
  endif()
endforeach()
include(${CMAKE_CURRENT_LIST_DIR}/gl_renderer.cmake)
list(APPEND PLATFORM_SOURCES ${PLATFORM_GL_RENDERER_SOURCES}
  ${CMAKE_CURRENT_LIST_DIR}/render_gl_egl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window_sdl.cpp)
list(APPEND PLATFORM_PRIVATE_DEPS
  PkgConfig::PLATFORM_SDL2 PkgConfig::PLATFORM_IMGUI PkgConfig::PLATFORM_EPOXY
  PkgConfig::PLATFORM_EGL PkgConfig::PLATFORM_STB)
