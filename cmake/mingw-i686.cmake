# Cross build for 32-bit Windows: the broker helper and its fake automation server.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(KESTRILL_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
