# tools.help: every program of ours that takes options, with the exit code it documents
# for wrong usage (pelmora-poll's table gives 1; the others 2). Included last by the top
# level, so that the benchmark programs are known here too. The installed programs (":installed")
# are held to the whole convention: --version, and a wrong option in one line that names it.
# Other folders add theirs to the global property CORVANE_HELP_PROGRAMS (NAME:EXIT).
set(help_programs)
get_property(more_programs GLOBAL PROPERTY CORVANE_HELP_PROGRAMS)
foreach(entry tarvik:2:installed tarvik-dat:2:installed tarvik-cli:2:installed module-sim:2:installed
              transducer-sim:2:installed line-sim:2:installed pelmora-poll:1:installed
              service_entry_bench:2 iec_delay_bench:2 tarvik_startup_bench:2 modbus_soak_bench:2
              commissioning_bench:2
              ${more_programs})
  string(REPLACE ":" ";" fields ${entry})
  list(GET fields 0 program)
  list(GET fields 1 wrong_exit)
  list(LENGTH fields field_count)
  set(kind internal)
  if(field_count GREATER 2)
    list(GET fields 2 kind)
  endif()
  if(TARGET ${program})
    list(APPEND help_programs $<TARGET_FILE:${program}> ${wrong_exit} ${kind})
  endif()
endforeach()
if(help_programs)
  add_test(NAME tools.help COMMAND ${CMAKE_CURRENT_LIST_DIR}/help_test.sh ${PELMORA_VERSION} ${help_programs})
endif()

# Wrong arguments of the installed programs, one line each, before anything starts.
if(TARGET module-sim AND TARGET transducer-sim AND TARGET line-sim AND TARGET pelmora-poll AND TARGET tarvik-dat
   AND TARGET tarvik-cli)
  add_test(NAME tools.usage-errors COMMAND ${CMAKE_CURRENT_LIST_DIR}/usage_errors_test.sh ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
endif()
