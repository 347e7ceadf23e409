# The gateway's publisher against a real mosquitto broker (started by the tests on a free
# port, with persistence in a folder of their own) and its on-disk queue.
find_package(Qt6 REQUIRED COMPONENTS Core)
pkg_check_modules(TEST_MOSQUITTO REQUIRED IMPORTED_TARGET libmosquitto)
pkg_check_modules(TEST_SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)

# A publisher in a process of its own, for the test that kills it.
add_executable(gateway_publisher_child ${CMAKE_CURRENT_LIST_DIR}/publisher_child.cpp)
target_link_libraries(gateway_publisher_child PRIVATE corvane_gateway)

add_executable(gateway_publisher_tests ${CMAKE_CURRENT_LIST_DIR}/publisher_test.cpp)
target_link_libraries(gateway_publisher_tests PRIVATE corvane_gateway PkgConfig::TEST_MOSQUITTO PkgConfig::TEST_SQLITE3
  Qt6::Core GTest::gtest_main)
target_compile_definitions(gateway_publisher_tests PRIVATE
  MOSQUITTO_PATH="/usr/sbin/mosquitto"
  MOSQUITTO_PASSWD_PATH="/usr/bin/mosquitto_passwd"
  PUBLISHER_CHILD_PATH="$<TARGET_FILE:gateway_publisher_child>")
add_dependencies(gateway_publisher_tests gateway_publisher_child)
gtest_discover_tests(gateway_publisher_tests TEST_PREFIX "gateway." PROPERTIES TIMEOUT 120)
