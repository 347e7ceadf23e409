/*
 * Holds the registered protocols in a function-local static, so registrars in other files can
 * append to it before main runs.
 */
#include "Protocols.h"

std::vector<ProtocolEntry>& protocols()
{
    static std::vector<ProtocolEntry> list;
    return list;
}

ProtocolRegistrar::ProtocolRegistrar(std::string name, std::string help, SlaveFactory make)
{
    protocols().push_back({std::move(name), std::move(help), std::move(make)});
}
