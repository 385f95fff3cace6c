#include "car/template_fields.h"

#include "engine/fields.h"
#include "engine/scene_loader.h"

namespace car {

namespace {

using nlohmann::json;

class PlainReader final : public engine::Fields {
 public:
  PlainReader(const json& obj, std::string owner) : obj_(&obj), owner_(std::move(owner)) {}

  void value(std::string_view n, bool& v) override {
    if (auto* j = pick(n)) {
      if (!j->is_boolean()) fail(n, "true or false");
      v = j->get<bool>();
    }
  }
  void value(std::string_view n, int32_t& v) override {
    if (auto* j = pick(n)) {
      if (!j->is_number_integer()) fail(n, "a whole number");
      if (!engine::wholeNumber(*j, v)) fail(n, "a 32-bit number");
    }
  }
  void value(std::string_view n, int64_t& v) override {
    if (auto* j = pick(n)) {
      if (!j->is_number_integer()) fail(n, "a whole number");
      if (!engine::wholeNumber(*j, v)) fail(n, "a 64-bit number");
    }
  }
  void value(std::string_view n, float& v) override {
    if (auto* j = pick(n)) {
      if (!j->is_number()) fail(n, "a number");
      v = j->get<float>();
    }
  }
  void value(std::string_view n, double& v) override {
    if (auto* j = pick(n)) {
      if (!j->is_number()) fail(n, "a number");
      v = j->get<double>();
    }
  }
  void value(std::string_view n, std::string& v) override {
    if (auto* j = pick(n)) {
      if (!j->is_string()) fail(n, "text");
      v = j->get<std::string>();
    }
  }
  void value(std::string_view n, engine::Vec3& v) override {
    if (auto* j = pick(n)) v = vec3(*j, n);
  }
  void value(std::string_view n, engine::Quat& v) override {
    if (auto* j = pick(n)) v = engine::fromEuler(vec3(*j, n));
  }
  void value(std::string_view n, engine::Color& v) override {
    auto* j = pick(n);
    if (!j) return;
    if (!j->is_array() || (j->size() != 3 && j->size() != 4)) fail(n, "[r, g, b, a]");
    for (auto& x : *j)
      if (!x.is_number()) fail(n, "[r, g, b, a]");
    v = {(*j)[0].get<float>(), (*j)[1].get<float>(), (*j)[2].get<float>(), j->size() == 4 ? (*j)[3].get<float>() : 1.0f};
  }
  void value(std::string_view n, engine::Gradient&) override { (void)pick(n); }
  void reference(std::string_view n, engine::RefSlot&) override { (void)pick(n); }
  void materials(std::string_view n, std::vector<std::shared_ptr<engine::Material>>&) override { (void)pick(n); }
  void list(std::string_view n, engine::ListAccess& access) override {
    auto* j = pick(n);
    if (!j) return;
    if (!j->is_array()) fail(n, "a list");
    access.resize(j->size());
    for (size_t i = 0; i < j->size(); ++i) {
      const json* saved = current_;
      current_ = &(*j)[i];
      access.element(*this, i);
      current_ = saved;
    }
  }
  void nested(std::string_view n, const std::function<void(engine::Fields&)>& body) override {
    auto* j = pick(n);
    if (!j) return;
    if (!j->is_object()) fail(n, "a group of fields");
    const json* savedObj = obj_;
    const json* savedCur = current_;
    obj_ = j;
    current_ = nullptr;
    body(*this);
    obj_ = savedObj;
    current_ = savedCur;
  }

 private:
  const json* pick(std::string_view n) {
    if (n.empty()) {
      const json* c = current_;
      current_ = nullptr;
      return c;
    }
    auto it = obj_->find(n);
    return it == obj_->end() ? nullptr : &*it;
  }
  [[noreturn]] void fail(std::string_view n, const char* wanted) {
    throw engine::FieldError(owner_ + "." + std::string(n) + ": expected " + wanted);
  }
  engine::Vec3 vec3(const json& j, std::string_view n) {
    if (!j.is_array() || j.size() != 3) fail(n, "[x, y, z]");
    for (auto& x : j)
      if (!x.is_number()) fail(n, "[x, y, z]");
    return {j[0].get<float>(), j[1].get<float>(), j[2].get<float>()};
  }

  const json* obj_;
  const json* current_ = nullptr;
  std::string owner_;
};

}  // namespace

bool readTemplateComponent(const engine::Template& tpl, engine::Component& into) {
  const json& root = tpl.root;
  if (!root.is_object()) return false;
  auto comps = root.find("components");
  if (comps == root.end() || !comps->is_array()) return false;
  for (const json& c : *comps) {
    if (!c.is_object()) continue;
    auto type = c.find("type");
    if (type == c.end() || !type->is_string() || type->get<std::string>() != into.typeName()) continue;
    PlainReader reader(c, tpl.name() + "/" + std::string(into.typeName()));
    into.describe(reader);
    return true;
  }
  return false;
}

}  // namespace car
