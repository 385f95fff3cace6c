# The page the web build makes, in ${CMAKE_BINARY_DIR}/site: index.html,
# vantorel.js, vantorel.wasm and vantorel.data (the asset folder packed).
# Any static web server can serve the folder; `make play-web` does on localhost.
set(VANTOREL_SITE "${CMAKE_BINARY_DIR}/site")
add_executable(vantorel ${PROJECT_SOURCE_DIR}/src/app/main_web.cpp)
target_compile_options(vantorel PRIVATE ${VANTOREL_WARNINGS})
target_link_libraries(vantorel PRIVATE app_core CLI11::CLI11)
set(shell "${PROJECT_SOURCE_DIR}/src/platform/web_shell.js")
set(asyncify "${PROJECT_SOURCE_DIR}/cmake/web-asyncify.txt")
set(library "${PROJECT_SOURCE_DIR}/src/platform/web_library.js")
target_link_options(vantorel PRIVATE
  -sMIN_WEBGL_VERSION=2 -sMAX_WEBGL_VERSION=2
  -sFETCH=1 -lidbfs.js -sFORCE_FILESYSTEM=1
  -sALLOW_MEMORY_GROWTH=1 -sINITIAL_MEMORY=67108864
  # Scripts run their frames inside one call; each frame drawn hands the
  # event loop a turn (emscripten_sleep), which Asyncify makes possible. Only
  # the functions that can be on the stack then are made able to pause
  # (cmake/web-asyncify.txt: the script runner, the engine's frame, the
  # canvas's draw and the calls between them): made for every function, it
  # took 2.4 MB more of the program and a tenth of each frame's work.
  -sASYNCIFY=1 -sASYNCIFY_STACK_SIZE=131072 "-sASYNCIFY_ONLY=@${asyncify}"
  -sENVIRONMENT=web -sEXIT_RUNTIME=0
  "SHELL:--pre-js ${shell}" "SHELL:--js-library ${library}"
  "SHELL:--preload-file ${PROJECT_SOURCE_DIR}/assets@/assets")
set_target_properties(vantorel PROPERTIES SUFFIX ".js" RUNTIME_OUTPUT_DIRECTORY "${VANTOREL_SITE}"
  LINK_DEPENDS "${shell};${asyncify};${library};${PROJECT_SOURCE_DIR}/src/platform/web_index.html")
# The page itself, beside the program.
add_custom_command(TARGET vantorel POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different "${PROJECT_SOURCE_DIR}/src/platform/web_index.html"
          "${VANTOREL_SITE}/index.html")
