# The libraries of the Windows cross build, from Debian as they are: header-only ones through a
# folder that holds only them (the rest of /usr/include belongs to the Linux C library), and
# GoogleTest compiled from its source package. What has no Windows build here (libcurl, iconv,
# poppler, Qt) is replaced by the system's own API or left out.
set(KESTRILL_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${KESTRILL_HOST_HEADERS})
if(NOT EXISTS ${KESTRILL_HOST_HEADERS}/nlohmann)
  file(CREATE_LINK /usr/include/nlohmann ${KESTRILL_HOST_HEADERS}/nlohmann SYMBOLIC)
endif()
add_library(nlohmann_json INTERFACE)
target_include_directories(nlohmann_json SYSTEM INTERFACE ${KESTRILL_HOST_HEADERS})
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)

# Windows 10 APIs (the oldest Windows the program is meant for).
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX)
