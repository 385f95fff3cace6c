#pragma once
#include <string>

#include "online/http_client.h"

namespace online {

/// Registers the room service client with the engine, so that scenes can hold it.
void registerTypes();

/// What an `Api` made by a scene starts with: the room service's base address
/// (the game's setting) and the HTTP client it talks through. Set once at
/// start-up, before a scene is loaded; main thread only.
void setApiDefaults(std::string apiUrl, HttpClientFactory makeClient);

}  // namespace online
