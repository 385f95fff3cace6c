# The GL renderer and UI painter that the desktop window and the browser's
# canvas share (GL 3.3 core or GLES 3.0 / WebGL 2): included by window.cmake
# and web.cmake, so a new renderer file is in both.
set(PLATFORM_GL_RENDERER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/render_gl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/render_gl_shaders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/render_lists.cpp
  ${CMAKE_CURRENT_LIST_DIR}/render_gl_ui.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window_canvas.cpp)
