# Right-to-left text (Persian, Arabic) shaped for a left-to-right renderer with FriBidi.
if(NOT TARGET PkgConfig::PLATFORM_FRIBIDI)
  pkg_check_modules(PLATFORM_FRIBIDI REQUIRED IMPORTED_TARGET fribidi)
endif()
list(APPEND PLATFORM_SOURCES ${CMAKE_CURRENT_LIST_DIR}/text_fribidi.cpp)
list(APPEND PLATFORM_PRIVATE_DEPS PkgConfig::PLATFORM_FRIBIDI)
