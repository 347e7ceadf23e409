# The gateway's listeners: Modbus TCP framing and answers, HTTP parsing and answers (with
# /metrics and /healthz rendered over a fuzzed module).
corvane_fuzz(gateway_request corvane_gateway_answers)
