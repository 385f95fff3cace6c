#pragma once
// Registers the LAN folder's components for scene files.

namespace lan {
void registerTypes();
}
