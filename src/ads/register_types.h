#pragma once

namespace ads {

/// Registers the advert components with the engine's type registry.
void registerTypes();

}  // namespace ads
