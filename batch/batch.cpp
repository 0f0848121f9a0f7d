#include "batch/batch.hpp"

#include <variant>

namespace quorlin {

std::string BatchError::description() const {
    return std::visit([](const auto& e) { return e.description; }, error);
}

}  // namespace quorlin
