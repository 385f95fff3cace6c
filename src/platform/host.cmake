# Host facts and the local network: host name and IPv4 addresses
# (gethostname, getifaddrs) and UDP broadcast datagrams for LAN discovery.
list(APPEND PLATFORM_SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_net.cpp)
