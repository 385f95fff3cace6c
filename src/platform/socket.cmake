# The socket plugin: real TCP over standalone asio (header-only, libasio-dev),
# behind the interface that net/ declares.
list(APPEND PLATFORM_SOURCES ${CMAKE_CURRENT_LIST_DIR}/socket_asio.cpp)
list(APPEND PLATFORM_PUBLIC_DEPS net)
list(APPEND PLATFORM_PRIVATE_DEPS Threads::Threads)
