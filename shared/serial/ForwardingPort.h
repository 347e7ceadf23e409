#pragma once

#include "Port.h"

// A port that hands every operation to another one: the base of wrappers that watch or
// change a few operations (what is written, the modes set) and must pass all the others on,
// including those appended to Port later.
class ForwardingPort : public Port {
public:
    explicit ForwardingPort(Port& inner) : m_inner(inner) {}

    bool open(const std::string& name) override { return m_inner.open(name); }
    bool setMode(const std::string& mode) override { return m_inner.setMode(mode); }
    bool write(const std::uint8_t* data, std::size_t count) override { return m_inner.write(data, count); }
    std::size_t readQueued(std::uint8_t* buffer, std::size_t capacity) override
    {
        return m_inner.readQueued(buffer, capacity);
    }
    void close() override { m_inner.close(); }
    bool isOpen() const override { return m_inner.isOpen(); }
    Wait waitReadable(std::chrono::microseconds limit) override { return m_inner.waitReadable(limit); }
    std::optional<PortOpenFailure> openFailure() const override { return m_inner.openFailure(); }
    bool lost() const override { return m_inner.lost(); }
    Wait idle(std::chrono::microseconds limit) override { return m_inner.idle(limit); }
    void setWaitInterrupt(int fd) override { m_inner.setWaitInterrupt(fd); }

protected:
    Port& inner() { return m_inner; }

private:
    Port& m_inner;
};
