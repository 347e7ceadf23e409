# The gateway: its configuration check in-process and as the program, its lines polling
# module-sim at work (in-process, through the Gateway), a reload, a port pulled out and put
# back through line-sim, and the program's notifications to a socket of the test's own.
if(TARGET module-sim AND TARGET line-sim AND TARGET pelmora-gateway)
  add_executable(gateway_tests gateway_config_test.cpp gateway_lines_test.cpp gateway_program_test.cpp GatewayFixture.cpp GatewayFixture.h)
  target_include_directories(gateway_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/host)
  target_link_libraries(gateway_tests PRIVATE corvane_gateway tarvik_files test_support GTest::gtest_main)
  target_compile_definitions(gateway_tests PRIVATE
    MODULE_SIM_PATH="$<TARGET_FILE:module-sim>"
    LINE_SIM_PATH="$<TARGET_FILE:line-sim>"
    GATEWAY_PATH="$<TARGET_FILE:pelmora-gateway>"
    PELMORA_LIBRARY_PATH="$<TARGET_FILE:pelmora>")
  add_dependencies(gateway_tests module-sim line-sim pelmora-gateway pelmora)
  gtest_discover_tests(gateway_tests TEST_PREFIX "gateway." PROPERTIES TIMEOUT 90)
endif()
