#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Splits a fuzz input into the pieces a target needs, without ever reading past its end.
class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    bool empty() const { return m_pos >= m_size; }
    std::size_t remaining() const { return m_size - m_pos; }

    std::uint8_t byte()
    {
        return m_pos < m_size ? m_data[m_pos++] : 0;
    }
    // High octet first. The two reads are separate statements: the operands of one
    // expression may be evaluated in either order.
    std::uint16_t word()
    {
        const std::uint8_t high = byte();
        return static_cast<std::uint16_t>(high << 8 | byte());
    }
    bool flag() { return byte() & 1; }

    // Up to `limit` bytes, the length taken from the input itself.
    std::vector<std::uint8_t> bytes(std::size_t limit)
    {
        std::size_t n = byte();
        if (limit > 255)
            n = n << 8 | byte();
        n = std::min(n, std::min(limit, remaining()));
        std::vector<std::uint8_t> out(m_data + m_pos, m_data + m_pos + n);
        m_pos += n;
        return out;
    }
    std::string text(std::size_t limit)
    {
        auto b = bytes(limit);
        return std::string(b.begin(), b.end());
    }
    // Everything not taken yet.
    std::vector<std::uint8_t> rest()
    {
        std::vector<std::uint8_t> out(m_data + m_pos, m_data + m_size);
        m_pos = m_size;
        return out;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};
