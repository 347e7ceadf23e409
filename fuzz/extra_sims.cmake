# Request parsers of the simulators: module-sim's service protocol, transducer-sim's Modbus
# slave and IEC station. (scripts/fuzz finds the targets by lines that start with
# "corvane_fuzz(".)
corvane_fuzz(module_request module_sim_core)
corvane_fuzz(modbus_slave transducer_sim_core fuzz_support)
corvane_fuzz(iec_station transducer_sim_core fuzz_support)
# line-sim's line model: the receivers, the adapters and the faults under fuzzed settings.
corvane_fuzz(line_model line_sim_core)
