#pragma once
// Registers the car folder's components for scene files.

namespace car {
void registerTypes();
}
