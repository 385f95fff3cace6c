/*
 * Exposes the list of car templates to field readers as "vehicles".
 */
#include "car/vehicle_list.h"

#include "engine/fields.h"

namespace car {

void vehicleList::describe(engine::Fields& f) { f.field("vehicles", vehicles); }

}  // namespace car
