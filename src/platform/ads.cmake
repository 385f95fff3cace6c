# The advert network adapters behind ads::AdNetwork: the house adverts that
# ship with the game, and an advert server over HTTP (libcurl).
list(APPEND PLATFORM_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ads_house.cpp ${CMAKE_CURRENT_SOURCE_DIR}/ads_http.cpp)
list(APPEND PLATFORM_PUBLIC_DEPS ads)
list(APPEND PLATFORM_PRIVATE_DEPS PkgConfig::PLATFORM_LIBCURL)
