#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

namespace quorlin {

// A regular file mapped read-only into memory for the life of this object.
class MappedFile {
public:
    // Maps the file; nothing when it cannot be opened, is not a regular file or cannot be mapped.
    static std::optional<MappedFile> open(const std::filesystem::path& file);
    // Maps an already open descriptor (which stays the caller's); nothing when it cannot be mapped.
    static std::optional<MappedFile> fromDescriptor(int descriptor);

    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    std::span<const std::uint8_t> bytes() const noexcept { return {data_, size_}; }

private:
    MappedFile(const std::uint8_t* data, std::size_t size) noexcept : data_(data), size_(size) {}
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace quorlin
