# Included from tests/CMakeLists.txt in the 64-bit Windows build: the end-to-end test of the
# broker helper (BrokerEndToEndTest.cpp), run by scripts/test-broker32.sh with the 32-bit helper
# and fake server of the windows32 build beside it.
#
# Also builds the helper and the fake server for 64-bit (in broker64/): the same sources, for a
# machine that cannot run 32-bit Windows programs (the script's --same-bitness), where everything
# but the bitness itself is still checked.
set(KESTRILL_BROKER32_TESTS ${PROJECT_SOURCE_DIR}/tests/broker32)

add_executable(kestrill_broker_e2e_tests ${KESTRILL_BROKER32_TESTS}/BrokerEndToEndTest.cpp)
set_target_properties(kestrill_broker_e2e_tests PROPERTIES OUTPUT_NAME BrokerEndToEndTest)
target_link_libraries(kestrill_broker_e2e_tests PRIVATE kestrill_tools)

add_executable(kestrill_broker64_helper
  ${PROJECT_SOURCE_DIR}/src/broker32/main.cpp
  ${PROJECT_SOURCE_DIR}/src/tools/BrokerProtocol.cpp
  ${PROJECT_SOURCE_DIR}/src/tools/ComDispatch.cpp
  ${PROJECT_SOURCE_DIR}/src/core/win_text_win.cpp
)
set_target_properties(kestrill_broker64_helper PROPERTIES OUTPUT_NAME kestrill-broker32
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/broker64)
target_include_directories(kestrill_broker64_helper PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(kestrill_broker64_helper PRIVATE nlohmann_json::nlohmann_json ole32 oleaut32 uuid)
target_link_options(kestrill_broker64_helper PRIVATE -static)

add_library(kestrill_fake_cybos64 MODULE ${KESTRILL_BROKER32_TESTS}/FakeCybos.cpp)
set_target_properties(kestrill_fake_cybos64 PROPERTIES PREFIX "" OUTPUT_NAME FakeCybos
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/broker64)
target_link_libraries(kestrill_fake_cybos64 PRIVATE ole32 oleaut32 uuid)
target_link_options(kestrill_fake_cybos64 PRIVATE -static)
