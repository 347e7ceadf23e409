#include "PollProtocol.h"

std::vector<PollProtocol>& pollProtocols()
{
    static std::vector<PollProtocol> list;
    return list;
}

PollProtocolRegistrar::PollProtocolRegistrar(PollProtocol protocol)
{
    pollProtocols().push_back(std::move(protocol));
}
