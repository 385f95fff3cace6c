#pragma once
// Finding a loaded material by its identity number, as packed colour words
// carry it.

#include <cstdint>

namespace engine {
class Material;
}

namespace car {

/// The first material, among all materials loaded in memory (oldest first),
/// whose identity number equals instance; nullptr when none does.
[[nodiscard]] engine::Material* materialg(int32_t instance);

}  // namespace car
