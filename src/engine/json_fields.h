#pragma once
// Filling components and data assets from JSON through the field description
// visitor. Every plain kind of value, lists and groups of fields are read here
// with their type and range checked; a mismatch throws FieldError naming
// "owner.field" and what was expected. References and materials are skipped
// by default: the scene loader, which can resolve them, reads them itself.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "engine/fields.h"

namespace engine {

/// A whole number of a JSON value, false when it is not one or does not fit
/// (so 2^64 - 1 never reads as -1, nor 3000000000 as a negative number).
[[nodiscard]] bool wholeNumber(const nlohmann::json& j, int32_t& out);
[[nodiscard]] bool wholeNumber(const nlohmann::json& j, int64_t& out);
/// A JSON number that a float holds (finite, within the float range): a
/// larger one would become infinite, and a position or rotation made of it
/// would spread NaN through the physics and the drawing.
[[nodiscard]] bool floatNumber(const nlohmann::json& j, float& out);

class JsonFields : public Fields {
 public:
  /// obj: the JSON object holding the fields (it must outlive the reader);
  /// owner: how errors name it ("Sedan/CarController").
  JsonFields(const nlohmann::json& obj, std::string owner) : obj_(&obj), owner_(std::move(owner)) {}

  void value(std::string_view n, bool& v) override;
  void value(std::string_view n, int32_t& v) override;
  void value(std::string_view n, int64_t& v) override;
  void value(std::string_view n, float& v) override;
  void value(std::string_view n, double& v) override;
  void value(std::string_view n, std::string& v) override;
  void value(std::string_view n, Vec3& v) override;
  void value(std::string_view n, Quat& v) override;
  void value(std::string_view n, Color& v) override;
  void value(std::string_view n, Gradient& v) override;
  void reference(std::string_view n, RefSlot&) override { (void)pick(n); }
  void materials(std::string_view n, std::vector<std::shared_ptr<Material>>&) override { (void)pick(n); }
  void list(std::string_view n, ListAccess& access) override;
  void nested(std::string_view n, const std::function<void(Fields&)>& body) override;

 protected:
  /// The value of field n of the current object, or of the current list
  /// element when n is empty (once); nullptr when absent.
  const nlohmann::json* pick(std::string_view n);
  [[noreturn]] void fail(std::string_view n, const std::string& wanted) const;
  [[nodiscard]] std::string where(std::string_view n) const { return owner_ + "." + std::string(n); }

 private:
  Vec3 vec3(const nlohmann::json& j, std::string_view n) const;
  Color color(const nlohmann::json& j, std::string_view n) const;

  const nlohmann::json* obj_;
  const nlohmann::json* current_ = nullptr;
  std::string owner_;
};

}  // namespace engine
