#pragma once
// Registers the profile folder's component and data asset types.

namespace profile {
void registerTypes();
}
