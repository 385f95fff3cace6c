# The HTTP client adapter: libcurl behind online::HttpClient.
pkg_check_modules(PLATFORM_LIBCURL REQUIRED IMPORTED_TARGET libcurl)
list(APPEND PLATFORM_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/http_curl.cpp)
list(APPEND PLATFORM_PUBLIC_DEPS online)
list(APPEND PLATFORM_PRIVATE_DEPS PkgConfig::PLATFORM_LIBCURL)
