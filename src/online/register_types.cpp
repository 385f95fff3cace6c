#include "online/register_types.h"

#include <utility>

#include "engine/fields.h"
#include "online/api.h"

namespace online {

void registerTypes() { engine::TypeRegistry::addComponent<Api>(); }

void setApiDefaults(std::string apiUrl, HttpClientFactory makeClient) {
  Api::defaults() = Api::Defaults{std::move(apiUrl), std::move(makeClient)};
}

}  // namespace online
