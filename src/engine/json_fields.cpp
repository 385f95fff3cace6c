/*
 * Reads typed values out of a JSON object, one field at a time, for code that describes its fields
 * by name. A value() call finds its JSON through pick() and leaves the variable as it was when the
 * field is absent, so defaults stand; a value of the wrong kind ends in fail(), which throws. Two
 * pointers hold the reader's place: nested() moves obj_ into a group, list() points current_ at
 * one element, and both put the former place back afterwards.
 */
#include "engine/json_fields.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>

namespace engine {

using nlohmann::json;

bool wholeNumber(const json& j, int64_t& out) {
  // Unsigned values also count as integers, so they must be handled first: 2^63 is refused here,
  // where the signed read below would wrap it to a negative number.
  if (j.is_number_unsigned()) {
    const auto u = j.get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) return false;
    out = static_cast<int64_t>(u);
    return true;
  }
  if (!j.is_number_integer()) return false;
  out = j.get<int64_t>();
  return true;
}

bool wholeNumber(const json& j, int32_t& out) {
  int64_t x = 0;
  if (!wholeNumber(j, x) || x < INT32_MIN || x > INT32_MAX) return false;
  out = static_cast<int32_t>(x);
  return true;
}

bool floatNumber(const json& j, float& out) {
  if (!j.is_number()) return false;
  const double d = j.get<double>();
  // Tested as a double, before the cast: 1e39 is finite as a double but beyond FLT_MAX (about
  // 3.4e38).
  if (!std::isfinite(d) || std::abs(d) > static_cast<double>(FLT_MAX)) return false;
  out = static_cast<float>(d);
  return true;
}

// A list of groups works through nested() with an empty name, which takes the element here and
// makes it obj_. A field present as null still gives a pointer, so the type checks refuse it.
const json* JsonFields::pick(std::string_view n) {
  if (n.empty()) {
    const json* c = current_;
    current_ = nullptr;  // one element, one value
    return c;
  }
  if (!obj_) return nullptr;
  auto it = obj_->find(n);
  return it == obj_->end() ? nullptr : &*it;
}

void JsonFields::fail(std::string_view n, const std::string& wanted) const {
  throw FieldError(where(n) + ": expected " + wanted);
}

void JsonFields::value(std::string_view n, bool& v) {
  if (auto* j = pick(n)) {
    if (!j->is_boolean()) fail(n, "true or false");
    v = j->get<bool>();
  }
}

void JsonFields::value(std::string_view n, int32_t& v) {
  if (auto* j = pick(n)) {
    // Two checks give two messages: 1.5 is not a whole number, while 5000000000 is one that does
    // not fit.
    if (!j->is_number_integer()) fail(n, "a whole number");
    if (!wholeNumber(*j, v)) fail(n, "a 32-bit number");
  }
}

void JsonFields::value(std::string_view n, int64_t& v) {
  if (auto* j = pick(n)) {
    if (!j->is_number_integer()) fail(n, "a whole number");
    if (!wholeNumber(*j, v)) fail(n, "a 64-bit number");
  }
}

void JsonFields::value(std::string_view n, float& v) {
  if (auto* j = pick(n)) {
    if (!floatNumber(*j, v)) fail(n, "a number");
  }
}

void JsonFields::value(std::string_view n, double& v) {
  if (auto* j = pick(n)) {
    if (!j->is_number() || !std::isfinite(j->get<double>())) fail(n, "a number");
    v = j->get<double>();
  }
}

void JsonFields::value(std::string_view n, std::string& v) {
  if (auto* j = pick(n)) {
    if (!j->is_string()) fail(n, "text");
    v = j->get<std::string>();
  }
}

void JsonFields::value(std::string_view n, Vec3& v) {
  if (auto* j = pick(n)) v = vec3(*j, n);
}

void JsonFields::value(std::string_view n, Quat& v) {
  // A rotation is written as three Euler angles in degrees, not as four quaternion components.
  if (auto* j = pick(n)) v = fromEuler(vec3(*j, n));
}

void JsonFields::value(std::string_view n, Color& v) {
  if (auto* j = pick(n)) v = color(*j, n);
}

void JsonFields::value(std::string_view n, Gradient& v) {
  auto* j = pick(n);
  if (!j) return;
  if (!j->is_array()) fail(n, "a list of {time, color} keys");
  v.keys.clear();
  for (auto& k : *j) {
    float time = 0;
    if (!k.is_object() || !k.contains("time") || !k.contains("color") || !floatNumber(k["time"], time))
      fail(n, "{time, color} keys");
    v.keys.push_back({time, color(k["color"], n)});
  }
}

void JsonFields::list(std::string_view n, ListAccess& access) {
  auto* j = pick(n);
  if (!j) return;
  if (!j->is_array()) fail(n, "a list");
  access.resize(j->size());
  for (size_t i = 0; i < j->size(); ++i) {
    // An element that nothing reads would stay in current_; restoring it keeps a later unnamed
    // read from taking it.
    const json* saved = current_;
    current_ = &(*j)[i];
    access.element(*this, i);
    current_ = saved;
  }
}

void JsonFields::nested(std::string_view n, const std::function<void(Fields&)>& body) {
  auto* j = pick(n);
  if (!j) return;
  if (!j->is_object()) fail(n, "a group of fields");
  const json* savedObj = obj_;
  const json* savedCur = current_;
  obj_ = j;
  // Cleared so that an unnamed read inside the group cannot take an element of a list outside it.
  current_ = nullptr;
  body(*this);
  obj_ = savedObj;
  current_ = savedCur;
}

Vec3 JsonFields::vec3(const json& j, std::string_view n) const {
  float x[3];
  if (!j.is_array() || j.size() != 3) fail(n, "[x, y, z]");
  for (size_t i = 0; i < 3; ++i)
    if (!floatNumber(j[i], x[i])) fail(n, "[x, y, z]");
  return {x[0], x[1], x[2]};
}

Color JsonFields::color(const json& j, std::string_view n) const {
  // Alpha starts at 1, so [1, 0, 0] is opaque red.
  float c[4] = {0, 0, 0, 1};
  if (!j.is_array() || (j.size() != 3 && j.size() != 4)) fail(n, "[r, g, b] or [r, g, b, a]");
  for (size_t i = 0; i < j.size(); ++i)
    if (!floatNumber(j[i], c[i])) fail(n, "[r, g, b] or [r, g, b, a]");
  return {c[0], c[1], c[2], c[3]};
}

}  // namespace engine
