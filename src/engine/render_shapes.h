#pragma once
// Shapes made in code beside the plain primitives: car bodies lofted from
// profile and plan curves (rounded bonnet and roof, raked screens, wheel
// arches, bumpers blended into the body, bevelled edges, smooth normals), the
// glass around a cabin, tyres with rounded sidewalls and a tread, rims with
// spokes. Each fits the unit box centred on the origin, as the primitives do,
// so that a renderer's size and offset place it; every one is closed and
// star-shaped about its centre (a dent that pulls vertices toward the centre
// never turns it inside out), but for the glass, the rims and the bulge,
// which are never dented. Bodies, cabins, bumpers and rims carry baked
// occlusion (Mesh::occlusion): darker under the sills, in the wheel arches,
// at the cabin's foot and in a rim's dish.
//
// Names: "car_body_KIND", "car_cabin_KIND", "car_glass_KIND",
// "car_screen_KIND" (KIND: sedan, pickup, coupe, hatch, roadster), "bumper", "tyre",
// "rim_steel", "rim_spokes", "rim_mesh", "lamp_lens" (a round lens of few steps),
// "bonnet_bulge" (a power bulge, highest at the back, -z).

#include <memory>
#include <string_view>
#include <vector>

namespace engine {

class Mesh;

namespace shapes {

/// The shape of that name, or nullptr when the name is none of these.
/// NAME@far of any of these is the same shape, as large and as shaded, with
/// far fewer triangles, drawn for a car far from the camera (nullptr for
/// other shapes).
[[nodiscard]] std::shared_ptr<Mesh> generated(std::string_view name);
/// Every name generated() knows (tests).
[[nodiscard]] std::vector<std::string_view> names();

}  // namespace shapes
}  // namespace engine
