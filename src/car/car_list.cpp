/*
 * Hands the ordered car templates to the field visitor as one list.
 */
#include "car/car_list.h"

#include "engine/fields.h"

namespace car {

void CarList::describe(engine::Fields& f) { f.field("vehicles", vehicles); }

}  // namespace car
