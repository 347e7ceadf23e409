#pragma once

/// @file
/// The array and string classes that cross the library boundary, and the exception their
/// checked element access raises.
///
/// They are header-only on purpose: a host compiles them from this header, the library
/// from the same header, so both sides agree on their layout without linking to each
/// other. An index outside an array raises CInvalidArgException; a host catches it by
/// reference (`catch (const CInvalidArgException& e)`), also when it was raised inside
/// the library.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

/// An index outside an array or a string, or an argument a library operation cannot use.
class CInvalidArgException : public std::invalid_argument {
public:
    explicit CInvalidArgException(const std::string& what) : std::invalid_argument(what) {}
    explicit CInvalidArgException(const char* what) : std::invalid_argument(what) {}
};

namespace pelmora::detail {
[[noreturn]] inline void throwIndex(const char* type, std::ptrdiff_t index, std::ptrdiff_t size)
{
    throw CInvalidArgException(std::string(type) + ": index " + std::to_string(index)
                               + " outside 0.." + std::to_string(size));
}
} // namespace pelmora::detail

/// A byte string. The library keeps the host's bytes unchanged (no code-page conversion).
class CString {
public:
    CString() = default;
    CString(const char* text) : m_text(text ? text : "") {}
    CString(const char* text, std::size_t length) : m_text(text, length) {}
    CString(std::string text) : m_text(std::move(text)) {}
    CString(std::string_view text) : m_text(text) {}

    int GetLength() const noexcept { return static_cast<int>(m_text.size()); }
    bool IsEmpty() const noexcept { return m_text.empty(); }
    void Empty() noexcept { m_text.clear(); }

    /// Character at index; CInvalidArgException outside 0..GetLength()-1.
    char GetAt(int index) const
    {
        if (index < 0 || static_cast<std::size_t>(index) >= m_text.size())
            pelmora::detail::throwIndex("CString", index, GetLength());
        return m_text[static_cast<std::size_t>(index)];
    }
    char operator[](int index) const { return GetAt(index); }
    void SetAt(int index, char c)
    {
        GetAt(index);
        m_text[static_cast<std::size_t>(index)] = c;
    }

    const char* GetString() const noexcept { return m_text.c_str(); }
    operator const char*() const noexcept { return m_text.c_str(); }
    const std::string& str() const noexcept { return m_text; }

    CString& operator+=(const CString& other)
    {
        m_text += other.m_text;
        return *this;
    }
    CString& operator+=(char c)
    {
        m_text += c;
        return *this;
    }
    friend CString operator+(CString a, const CString& b) { return a += b; }
    friend bool operator==(const CString& a, const CString& b) { return a.m_text == b.m_text; }
    friend bool operator==(const CString& a, const char* b) { return a.m_text == (b ? b : ""); }

private:
    std::string m_text;
};

namespace pelmora::detail {

/// The growable, bounds-checked array behind CByteArray and CStringArray.
template <typename T>
class CheckedArray {
public:
    CheckedArray() = default;
    CheckedArray(std::initializer_list<T> items) : m_items(items) {}

    std::ptrdiff_t GetSize() const noexcept { return static_cast<std::ptrdiff_t>(m_items.size()); }
    std::ptrdiff_t GetCount() const noexcept { return GetSize(); }
    std::ptrdiff_t GetUpperBound() const noexcept { return GetSize() - 1; }
    bool IsEmpty() const noexcept { return m_items.empty(); }

    /// Element at index; CInvalidArgException outside 0..GetSize()-1.
    const T& GetAt(std::ptrdiff_t index) const { return m_items[checked(index)]; }
    T& ElementAt(std::ptrdiff_t index) { return m_items[checked(index)]; }
    void SetAt(std::ptrdiff_t index, const T& value) { m_items[checked(index)] = value; }
    const T& operator[](std::ptrdiff_t index) const { return GetAt(index); }
    T& operator[](std::ptrdiff_t index) { return ElementAt(index); }

    /// Appends one element; returns its index.
    std::ptrdiff_t Add(const T& value)
    {
        m_items.push_back(value);
        return GetSize() - 1;
    }
    /// Appends every element of another array; returns the index of the first.
    std::ptrdiff_t Append(const CheckedArray& other)
    {
        const std::ptrdiff_t first = GetSize();
        m_items.insert(m_items.end(), other.m_items.begin(), other.m_items.end());
        return first;
    }
    /// Grows (with default elements) or shrinks to the given size; a negative size is
    /// rejected with CInvalidArgException. Size 0 gives the storage back.
    void SetSize(std::ptrdiff_t size)
    {
        if (size < 0)
            throwIndex("SetSize", size, GetSize());
        if (size == 0) {
            RemoveAll();
            return;
        }
        m_items.resize(static_cast<std::size_t>(size));
    }
    /// Empties the array and gives its storage back.
    void RemoveAll() noexcept { std::vector<T>().swap(m_items); }
    void RemoveAt(std::ptrdiff_t index, std::ptrdiff_t count = 1)
    {
        if (count < 0 || index < 0 || index + count > GetSize())
            throwIndex("RemoveAt", index + count, GetSize());
        m_items.erase(m_items.begin() + index, m_items.begin() + index + count);
    }

    const T* GetData() const noexcept { return m_items.data(); }
    T* GetData() noexcept { return m_items.data(); }
    auto begin() const noexcept { return m_items.begin(); }
    auto end() const noexcept { return m_items.end(); }
    auto begin() noexcept { return m_items.begin(); }
    auto end() noexcept { return m_items.end(); }

    friend bool operator==(const CheckedArray& a, const CheckedArray& b) { return a.m_items == b.m_items; }

private:
    std::size_t checked(std::ptrdiff_t index) const
    {
        if (index < 0 || index >= GetSize())
            throwIndex("array", index, GetSize());
        return static_cast<std::size_t>(index);
    }

    std::vector<T> m_items;
};

} // namespace pelmora::detail

/// A growable array of bytes.
class CByteArray : public pelmora::detail::CheckedArray<std::uint8_t> {
public:
    using CheckedArray::CheckedArray;
    CByteArray(const std::uint8_t* bytes, std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i)
            Add(bytes[i]);
    }
};

/// A growable array of CString.
class CStringArray : public pelmora::detail::CheckedArray<CString> {
public:
    using CheckedArray::CheckedArray;
};
