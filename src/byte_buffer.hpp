// An owned heap block of bytes, left unwritten: pages that are never touched
// cost no memory. Held here rather than as a std::unique_ptr<char[]>, whose
// header makes up a fifth of what the units holding a buffer parse.
#pragma once

#include <cstddef>
#include <new>
#include <utility>

namespace kem {

class ByteBuffer {
public:
    ByteBuffer() = default;
    explicit ByteBuffer(std::size_t size) : data_(new char[size]) {}
    // Empty (a null get()) where the memory is not to be had.
    ByteBuffer(std::size_t size, const std::nothrow_t& nothrow) : data_(new (nothrow) char[size]) {}
    ByteBuffer(ByteBuffer&& other) noexcept : data_(std::exchange(other.data_, nullptr)) {}
    ByteBuffer& operator=(ByteBuffer&& other) noexcept {
        std::swap(data_, other.data_);
        return *this;
    }
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;
    ~ByteBuffer() { delete[] data_; }

    char* get() const { return data_; }
    explicit operator bool() const { return data_ != nullptr; }

private:
    char* data_ = nullptr;
};

}  // namespace kem
