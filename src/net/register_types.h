#pragma once
// Registers the network folder's components with the engine.
namespace net {
void registerTypes();
}  // namespace net
