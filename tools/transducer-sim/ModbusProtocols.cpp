// transducer-sim's Modbus side: the slave core of both forms over the transducer's registers.

#include "ModbusSlave.h"
#include "Protocols.h"
#include "TransducerRegisters.h"

namespace {

using simulation::ModbusSlave;

template <ModbusSlave::Form form>
std::unique_ptr<simulation::SlaveCore> make(const SlaveOptions& options, std::string& error)
{
    // The Modbus slaves take no settings of their own (mode= is the program's).
    if (!options.settings.empty()) {
        error = "--set '" + options.settings.front() + "': the Modbus slaves take only mode=BAUD,PARITY,BITS,STOP";
        return nullptr;
    }
    return std::make_unique<ModbusSlave>(form, options.address, std::make_shared<TransducerRegisters>(options.network),
                                         ModbusSlave::UtcSource{}, "TRANSDUCER-SIM");
}

const ProtocolRegistrar registerRtu{"rtu", "Modbus RTU slave", make<ModbusSlave::Form::Rtu>};
const ProtocolRegistrar registerAscii{"ascii", "Modbus ASCII slave", make<ModbusSlave::Form::Ascii>};

}  // namespace
