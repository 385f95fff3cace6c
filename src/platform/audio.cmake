# Sound: a software mixer (distance, pan, pitch, Doppler) fed by SDL2 audio,
# clips synthesised at load or read from WAV files under assets/sounds.
if(NOT TARGET PkgConfig::PLATFORM_SDL2)
  pkg_check_modules(PLATFORM_SDL2 REQUIRED IMPORTED_TARGET sdl2)
endif()
list(APPEND PLATFORM_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/audio_mixer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audio_synth.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audio_scene.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audio_sdl.cpp)
list(APPEND PLATFORM_PRIVATE_DEPS PkgConfig::PLATFORM_SDL2 Threads::Threads)
