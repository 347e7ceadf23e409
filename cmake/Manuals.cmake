# Manual pages and bash completion of the installed programs.
#
# Each manual page is made at build time by help2man from the program's own --help and
# --version, with docs/man/<program>.h2m added (examples, files, environment, where --help
# says little): a changed option reaches the page with the next build. Pages are gzipped (-9n: the same
# bytes on every build) and installed in share/man/man1 with the program.
#
# The completion (docs/completion/corvane) is one script for all the command-line programs;
# bash-completion's loader looks a program's completion up by its name, so each program
# gets a link of its own name to it. The script reads the options from the program's
# --help when it completes, so it needs no change when an option is added.

# Program, then its one-line description (the NAME line of its page).
set(corvane_manual_programs
  "tarvik|configurator of the RS-485 interface module of measuring transducers"
  "tarvik-cli|read, write and check interface modules from the command line"
  "tarvik-dat|print a configuration file of the interface module, or build one from JSON"
  "pelmora-poll|poll a measuring transducer through the Pelmora library"
  "module-sim|simulated RS-485 interface module on a pseudo-terminal"
  "transducer-sim|simulated measuring transducer on a pseudo-terminal"
  "line-sim|pseudo-terminals joined as an RS-485 line of a master and devices with adapters"
  "pelmora-gateway|poll RS-485 lines of transducers for MQTT, Modbus TCP and Prometheus")
# The package of each program's page: the gateway's own; every other tarvik.
set(corvane_gateway_programs pelmora-gateway)
# The programs with a completion (the window program takes no options of its own).
set(corvane_completed_programs tarvik-cli tarvik-dat pelmora-poll module-sim transducer-sim line-sim)

find_program(HELP2MAN help2man)
find_program(GZIP gzip)
if(NOT HELP2MAN OR NOT GZIP)
  message(FATAL_ERROR "help2man and gzip make the manual pages: run scripts/deps")
endif()

set(man_dir ${CMAKE_SOURCE_DIR}/docs/man)
set(man_out ${CMAKE_BINARY_DIR}/man)
file(MAKE_DIRECTORY ${man_out})
set(man_pages)
set(man_test_args)  # program, page: for the test
foreach(entry IN LISTS corvane_manual_programs)
  string(FIND "${entry}" "|" bar)
  string(SUBSTRING "${entry}" 0 ${bar} program)
  math(EXPR bar "${bar} + 1")
  string(SUBSTRING "${entry}" ${bar} -1 description)
  if(NOT TARGET ${program})
    continue()
  endif()
  set(include_args)
  set(include_deps)
  if(EXISTS ${man_dir}/${program}.h2m)
    set(include_args --include=${man_dir}/${program}.h2m)
    set(include_deps ${man_dir}/${program}.h2m)
  endif()
  set(page ${man_out}/${program}.1.gz)
  add_custom_command(OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -E env MAN_PROGRAM=$<TARGET_FILE:${program}>
            ${HELP2MAN} --locale=C.UTF-8 --no-info --section=1
                        --source=Corvane\ ${PELMORA_VERSION} --manual=User\ Commands
                        --name=${description} ${include_args}
                        --output=${man_out}/${program}.1 ${man_dir}/help-for-man.sh
    COMMAND ${GZIP} -9nf ${man_out}/${program}.1
    DEPENDS ${program} ${man_dir}/help-for-man.sh ${include_deps}
    COMMENT "Manual page of ${program}"
    VERBATIM)
  list(APPEND man_pages ${page})
  list(APPEND man_test_args $<TARGET_FILE:${program}> ${page})
  set(component tarvik)
  if(program IN_LIST corvane_gateway_programs)
    set(component gateway)
  endif()
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endforeach()
add_custom_target(manual_pages ALL DEPENDS ${man_pages})

set(completion_dir ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)
set(completion_script ${CMAKE_SOURCE_DIR}/docs/completion/corvane)
install(FILES ${completion_script} DESTINATION ${completion_dir} COMPONENT tarvik)
foreach(program IN LISTS corvane_completed_programs)
  if(TARGET ${program})
    install(CODE "file(CREATE_LINK corvane \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${completion_dir}/${program}\" SYMBOLIC)"
            COMPONENT tarvik)
  endif()
endforeach()

if(CORVANE_BUILD_TESTS)
  add_test(NAME docs.ManualPages COMMAND ${CMAKE_SOURCE_DIR}/tests/docs/man_test.sh ${man_test_args})
  # Installs the programs' package part into a scratch prefix (as the install tests do:
  # one at a time, since cmake --install writes its manifest into the build tree).
  add_test(NAME docs.Completion COMMAND ${CMAKE_SOURCE_DIR}/tests/docs/completion_test.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(docs.Completion PROPERTIES RESOURCE_LOCK build_tree_install TIMEOUT 300)
endif()
