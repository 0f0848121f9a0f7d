#include "batch/text_libraries.hpp"

#include <dlfcn.h>

#include <array>
#include <memory>

namespace quorlin {

namespace {

// The libraries by their file names (major versions, as their packages install them), in the
// order the functions are looked for. Each is loaded with what it needs; none is ever unloaded.
constexpr std::array libraryNames = {"libpangocairo-1.0.so.0", "libpango-1.0.so.0", "libcairo.so.2",
                                     "libfontconfig.so.1",     "libgobject-2.0.so.0", "libglib-2.0.so.0"};

// The function `name` from the first library that has it, or null.
void* lookUp(const std::array<void*, libraryNames.size()>& libraries, const char* name) noexcept {
    for (void* library : libraries) {
        if (void* found = ::dlsym(library, name)) return found;
    }
    return nullptr;
}

std::unique_ptr<TextLibraries> loaded() noexcept {
    std::array<void*, libraryNames.size()> libraries{};
    for (std::size_t i = 0; i < libraryNames.size(); ++i) {
        // Local: nothing else in the program resolves its own symbols against these.
        libraries[i] = ::dlopen(libraryNames[i], RTLD_NOW | RTLD_LOCAL);
        if (libraries[i] == nullptr) return nullptr;
    }
    std::unique_ptr<TextLibraries> text(new (std::nothrow) TextLibraries);
    if (!text) return nullptr;
#define QUORLIN_TEXT_LOOKUP(name)                                                           \
    text->name = reinterpret_cast<decltype(&::name)>(lookUp(libraries, #name));            \
    if (text->name == nullptr) return nullptr;
    QUORLIN_TEXT_FUNCTIONS(QUORLIN_TEXT_LOOKUP)
#undef QUORLIN_TEXT_LOOKUP
    return text;
}

}  // namespace

const TextLibraries* textLibraries() noexcept {
    // Never destroyed: a sheet may still be drawn while the program exits.
    static const TextLibraries* const text = loaded().release();
    return text;
}

}  // namespace quorlin
