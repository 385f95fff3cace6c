#pragma once

namespace online {

/// Registers the room service client with the engine, so that scenes can hold it.
void registerTypes();

}  // namespace online
