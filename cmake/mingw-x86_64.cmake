# Cross build for 64-bit Windows: the program, its libraries and tests.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KESTRILL_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
