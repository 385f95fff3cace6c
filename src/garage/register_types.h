#pragma once
// Registers the garage folder's component types.

namespace garage {
void registerTypes();
}
