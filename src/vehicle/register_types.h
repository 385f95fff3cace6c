#pragma once

namespace vehicle {
/// Registers the car controller package's components and settings asset.
void registerTypes();
}  // namespace vehicle
