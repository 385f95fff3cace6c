/*
 * Turns text into typed values and back, and uses that to read, set and call what a component
 * describes. A read or write hands a PathVisitor to the component's describe() and checks
 * afterwards whether a field claimed the path. A call does the same with an OperationFinder, then
 * runs the operation it kept. A visitor holds the state of one walk, so a new one is built per
 * request. Unusable text, an unknown field and an unknown operation end in a FieldError. Two
 * process-wide maps turn type names into new components and assets, and need their registrations
 * before the lookups.
 */
#include "engine/fields.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <sstream>

#include "base/parse.h"
#include "engine/assets.h"
#include "engine/engine.h"

namespace engine {

// ---------------------------------------------------------------- operations

namespace {
// Text from scripts, buttons and the console, checked by base/parse.h: "nan"
// and "inf" are refused (one NaN in a body or a wheel spreads through the
// whole physics world), and so is anything after the number.
template <class T>
T parseChecked(const std::string& s) {
  T v{};
  // Parser faults become FieldError, so a caller catches bad text and a missing field as the same
  // type.
  if (auto fault = base::parseNumber(s, v); fault != base::NumberFault::None)
    throw FieldError(base::describeFault<T>(fault) + ": \"" + s + "\"");
  return v;
}
int32_t parseInt(const std::string& s) { return parseChecked<int32_t>(s); }
int64_t parseInt64(const std::string& s) { return parseChecked<int64_t>(s); }
double parseDouble(const std::string& s) { return parseChecked<double>(s); }
float parseFloat(const std::string& s) { return parseChecked<float>(s); }
// The match is exact and case-sensitive: "True" is refused, not read as false.
bool parseBool(const std::string& s) {
  if (s == "true" || s == "1") return true;
  if (s == "false" || s == "0") return false;
  throw FieldError("not true or false: \"" + s + "\"");
}
// Splits on commas and trims blanks and brackets from both ends of an item, so "[1, 2, 3]" and
// "(1,2,3)" both give 1, 2, 3. An item with nothing left throws, and so does a count outside
// minCount to maxCount; an empty string has zero items and fails that count.
std::vector<double> parseNumbers(const std::string& s, size_t minCount, size_t maxCount) {
  std::vector<double> out;
  std::string item;
  std::stringstream in(s);
  while (std::getline(in, item, ',')) {
    size_t a = item.find_first_not_of(" \t[]()");
    size_t b = item.find_last_not_of(" \t[]()");
    if (a == std::string::npos) throw FieldError("empty number in \"" + s + "\"");
    // Parsed as float although stored as double: the range and rounding are those of float, and
    // the callers' casts back to float lose nothing.
    out.push_back(parseFloat(item.substr(a, b - a + 1)));
  }
  if (out.size() < minCount || out.size() > maxCount) throw FieldError("wrong number of values in \"" + s + "\"");
  return out;
}
std::string numberText(double v) {
  char buf[64];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, p);
}
// Separate from the double overload because to_chars writes the shortest text that reads back to
// the same value of its own type. 0.1f gives "0.1" here, but widened to double it would give
// "0.10000000149011612".
std::string numberText(float v) {
  char buf[64];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, p);
}
}  // namespace

// The typed overloads wrap the callable in one that takes text. The conversion runs at call time,
// so a bad argument throws FieldError out of the call and fn does not run.
void Fields::operation(std::string_view name, std::function<void(int32_t)> fn) {
  operation(name, Operation{[fn = std::move(fn)](const std::string& a) { fn(parseInt(a)); }, true});
}
void Fields::operation(std::string_view name, std::function<void(float)> fn) {
  operation(name, Operation{[fn = std::move(fn)](const std::string& a) { fn(parseFloat(a)); }, true});
}
void Fields::operation(std::string_view name, std::function<void(bool)> fn) {
  operation(name, Operation{[fn = std::move(fn)](const std::string& a) { fn(parseBool(a)); }, true});
}
void Fields::operation(std::string_view name, std::function<void(const std::string&)> fn) {
  operation(name, Operation{std::move(fn), true});
}

// ---------------------------------------------------------------- type registry

namespace {
// A static inside a function is built on first use, so a registration made during static
// initialisation still finds a constructed map. std::less<> lets find() and contains() take a
// string_view without building a string.
std::map<std::string, TypeRegistry::ComponentFactory, std::less<>>& componentFactories() {
  // process-wide: the type registry, filled by the registration calls at start-up and read-only after
  static std::map<std::string, TypeRegistry::ComponentFactory, std::less<>> m;
  return m;
}
std::map<std::string, TypeRegistry::AssetFactory, std::less<>>& assetFactories() {
  // process-wide: the type registry, filled by the registration calls at start-up and read-only after
  static std::map<std::string, TypeRegistry::AssetFactory, std::less<>> m;
  return m;
}
}  // namespace

// Registering a name again replaces the earlier factory.
void TypeRegistry::addComponent(std::string_view name, ComponentFactory f) {
  componentFactories()[std::string(name)] = std::move(f);
}
// An unknown name gives a null pointer rather than an exception, so the caller has to test the
// result.
std::unique_ptr<Component> TypeRegistry::createComponent(std::string_view name) {
  auto it = componentFactories().find(name);
  return it == componentFactories().end() ? nullptr : it->second();
}
bool TypeRegistry::hasComponent(std::string_view name) { return componentFactories().contains(name); }
void TypeRegistry::addAsset(std::string_view name, AssetFactory f) {
  assetFactories()[std::string(name)] = std::move(f);
}
std::unique_ptr<Object> TypeRegistry::createAsset(std::string_view name) {
  auto it = assetFactories().find(name);
  return it == assetFactories().end() ? nullptr : it->second();
}

// ---------------------------------------------------------------- fields by path

namespace {

/// Walks a component's description to one field named by a dotted path and
/// reads it as text or sets it from text.
class PathVisitor final : public Fields {
 public:
  // Splits the path at its dots: "Wheels.2.Radius" becomes three segments. An empty path has no
  // segments and so matches no field. A null setText means read; otherwise the pointed-to string
  // must outlive the visitor, which keeps only the pointer.
  PathVisitor(Component& owner, std::string_view path, const std::string* setText) : owner_(owner), setText_(setText) {
    std::string p(path);
    std::stringstream in(p);
    std::string seg;
    while (std::getline(in, seg, '.')) segments_.push_back(seg);
  }

  bool found = false;
  std::string text;

  void value(std::string_view n, bool& v) override {
    leaf(
        n, v, [](bool x) { return std::string(x ? "true" : "false"); }, parseBool);
  }
  void value(std::string_view n, int32_t& v) override {
    leaf(
        n, v, [](int32_t x) { return std::to_string(x); }, parseInt);
  }
  void value(std::string_view n, int64_t& v) override {
    leaf(
        n, v, [](int64_t x) { return std::to_string(x); }, parseInt64);
  }
  void value(std::string_view n, float& v) override {
    leaf(
        n, v, [](float x) { return numberText(x); }, parseFloat);
  }
  void value(std::string_view n, double& v) override {
    leaf(
        n, v, [](double x) { return numberText(x); }, parseDouble);
  }
  void value(std::string_view n, std::string& v) override {
    leaf(
        n, v, [](const std::string& x) { return x; }, [](const std::string& s) { return s; });
  }
  void value(std::string_view n, Vec3& v) override {
    leaf(
        n, v, [](Vec3 x) { return numberText(x.x) + "," + numberText(x.y) + "," + numberText(x.z); },
        [](const std::string& s) {
          auto d = parseNumbers(s, 3, 3);
          return Vec3(static_cast<float>(d[0]), static_cast<float>(d[1]), static_cast<float>(d[2]));
        });
  }
  // The text form is three Euler angles, not the four quaternion components, so a write goes
  // through fromEuler and a read through toEuler.
  void value(std::string_view n, Quat& v) override {
    leaf(
        n, v,
        [](Quat q) {
          Vec3 e = toEuler(q);
          return numberText(e.x) + "," + numberText(e.y) + "," + numberText(e.z);
        },
        [](const std::string& s) {
          auto d = parseNumbers(s, 3, 3);
          return fromEuler(Vec3(static_cast<float>(d[0]), static_cast<float>(d[1]), static_cast<float>(d[2])));
        });
  }
  // Alpha is optional on input and defaults to 1: "1,0.5,0" sets a = 1. A read gives all four
  // values.
  void value(std::string_view n, Color& v) override {
    leaf(
        n, v,
        [](Color c) { return numberText(c.r) + "," + numberText(c.g) + "," + numberText(c.b) + "," + numberText(c.a); },
        [](const std::string& s) {
          auto d = parseNumbers(s, 3, 4);
          return Color{static_cast<float>(d[0]), static_cast<float>(d[1]), static_cast<float>(d[2]),
                       d.size() > 3 ? static_cast<float>(d[3]) : 1.0f};
        });
  }
  void value(std::string_view n, Gradient& v) override {
    if (!matchLeaf(n)) return;
    // Marked as found before the refusal below, so a read succeeds with a summary while a write
    // reports why it cannot be done.
    found = true;
    if (setText_) throw FieldError("a gradient cannot be set from text");
    text = std::to_string(v.keys.size()) + " keys";
  }
  void reference(std::string_view n, RefSlot& slot) override {
    if (!matchLeaf(n)) return;
    found = true;
    if (setText_) {
      Object* target = nullptr;
      // Empty text and "null" both leave target null, which clears the reference. The empty test
      // also has to come before the look at the first character.
      if (!setText_->empty() && *setText_ != "null") {
        // The text picks the lookup: a leading '@' asks the assets, anything else is a path in the
        // owner's scene. slot.set() then checks that the target fits the field's type.
        if ((*setText_)[0] == '@') {
          target = owner_.engine().assets().get(*setText_);
        } else {
          target = owner_.scene().find(*setText_);
        }
        if (!target) throw FieldError("nothing found at \"" + *setText_ + "\"");
      }
      // The setters from makeRefSlot return true for a null target, so clearing a reference does
      // not end here. A scene object that lacks the wanted component does.
      if (!slot.set(target)) throw FieldError("\"" + *setText_ + "\" has no part of the field's type");
    } else {
      Object* o = slot.get();
      text = describeTarget(o);
    }
  }
  void materials(std::string_view n, std::vector<std::shared_ptr<Material>>& list) override {
    if (!matchLeaf(n)) return;
    found = true;
    if (setText_) throw FieldError("materials cannot be set from text");
    text.clear();
    for (auto& m : list) text += (text.empty() ? "" : ",") + (m ? std::to_string(m->id()) : std::string("null"));
  }
  // Handles three forms of path: "Cars" reads the entry count, "Cars.size" reads or sets it, and
  // "Cars.2" goes on into an entry.
  void list(std::string_view n, ListAccess& access) override {
    if (!matches(n)) return;
    if (depth_ + 1 == segments_.size()) {
      found = true;
      if (setText_) throw FieldError("a list cannot be set whole; set its entries");
      text = std::to_string(access.size());
      return;
    }
    const std::string& idx = segments_[depth_ + 1];
    if (idx == "size" || idx == "Count" || idx == "Length") {
      // Nothing may follow the size: "Cars.size.x" returns with found still false, and the caller
      // reports a missing field.
      if (depth_ + 2 != segments_.size()) return;
      found = true;
      if (setText_) {
        access.resize(static_cast<size_t>(parseInt(*setText_)));
      } else {
        text = std::to_string(access.size());
      }
      return;
    }
    // A negative index wraps to a huge size_t, so the bounds check below rejects it as well.
    size_t i = static_cast<size_t>(parseInt(idx));
    if (i >= access.size())
      throw FieldError("index " + idx + " is past the end (" + std::to_string(access.size()) + " entries)");
    depth_ += 1;
    // VectorAccess describes an entry under the empty name, so the index has to be consumed here
    // and the next empty name let through. For "Cars.2", depth_ goes from 0 to 1 and the entry
    // then counts as the last segment.
    matchEmpty_ = true;
    access.element(*this, i);
    matchEmpty_ = false;
    depth_ -= 1;
  }
  // Steps one segment deeper while the body describes its members. For "Wheels.2.Radius" the entry
  // is matched at depth 1 and "Radius" at depth 2. The depth is put back afterwards, so later
  // siblings compare against the right segment.
  void nested(std::string_view n, const std::function<void(Fields&)>& body) override {
    if (!matches(n)) return;
    if (depth_ + 1 == segments_.size()) {
      found = true;
      if (setText_) throw FieldError("a group of fields cannot be set whole");
      text = "{...}";
      return;
    }
    bool savedEmpty = matchEmpty_;
    matchEmpty_ = false;
    ++depth_;
    body(*this);
    --depth_;
    matchEmpty_ = savedEmpty;
  }

 private:
  // Tests the name against the current segment. Once found is set everything else is refused, so
  // the first match wins when a name is described twice. An empty name matches just once after
  // list() has allowed it, and while that is pending a named field cannot match.
  [[nodiscard]] bool matches(std::string_view n) {
    if (depth_ >= segments_.size() || found) return false;
    if (n.empty()) {
      if (!matchEmpty_) return false;
      matchEmpty_ = false;
      return true;
    }
    return !matchEmpty_ && n == segments_[depth_];
  }
  // The depth test comes first so that a value at the wrong depth does not use up the one-time
  // matchEmpty_ permission.
  [[nodiscard]] bool matchLeaf(std::string_view n) { return depth_ + 1 == segments_.size() && matches(n); }
  // Shared path of the plain values. The text is converted before the assignment, so a conversion
  // that throws leaves the field as it was.
  template <class T, class ToText, class FromText>
  void leaf(std::string_view n, T& v, ToText toText, FromText fromText) {
    if (!matchLeaf(n)) return;
    found = true;
    if (setText_) {
      v = fromText(*setText_);
    } else {
      text = toText(v);
    }
  }
  // Gives text for the target of a reference. A node or component is named by the path of its
  // scene object; writing that path back lets the slot pick the part of its own type from the
  // object. Anything else uses its asset reference, or "#" and its id when it has none.
  std::string describeTarget(Object* o) {
    if (!o) return "null";
    if (auto* so = dynamic_cast<SceneObject*>(o)) return so->path();
    if (auto* node = dynamic_cast<Node*>(o)) return node->sceneObject().path();
    if (auto* c = dynamic_cast<Component*>(o)) return c->sceneObject().path();
    std::string ref = owner_.engine().assets().refOf(o);
    return ref.empty() ? "#" + std::to_string(o->id()) : ref;
  }

  Component& owner_;
  const std::string* setText_;
  std::vector<std::string> segments_;
  // Index of the segment now being matched; list() and nested() raise it on the way in and lower
  // it on the way out.
  size_t depth_ = 0;
  bool matchEmpty_ = false;
};

// Collects one operation by name and ignores fields. Its nested() does not run the body, so
// operations described inside a group are not found.
class OperationFinder final : public Fields {
 public:
  explicit OperationFinder(std::string_view name) : name_(name) {}
  std::optional<Operation> found;
  void value(std::string_view, bool&) override {}
  void value(std::string_view, int32_t&) override {}
  void value(std::string_view, int64_t&) override {}
  void value(std::string_view, float&) override {}
  void value(std::string_view, double&) override {}
  void value(std::string_view, std::string&) override {}
  void value(std::string_view, Vec3&) override {}
  void value(std::string_view, Quat&) override {}
  void value(std::string_view, Color&) override {}
  void value(std::string_view, Gradient&) override {}
  void reference(std::string_view, RefSlot&) override {}
  void materials(std::string_view, std::vector<std::shared_ptr<Material>>&) override {}
  void list(std::string_view, ListAccess&) override {}
  void nested(std::string_view, const std::function<void(Fields&)>&) override {}
  void operation(std::string_view n, Operation op) override {
    // Keeps the first operation of that name; a later duplicate is ignored.
    if (!found && n == name_) found = std::move(op);
  }

 private:
  std::string name_;
};

}  // namespace

std::string readField(Component& c, std::string_view path) {
  PathVisitor v(c, path, nullptr);
  c.describe(v);
  if (!v.found) throw FieldError(std::string(c.typeName()) + " has no field " + std::string(path));
  return v.text;
}

// The field changes in place while describe() runs. The local copy of the text is declared before
// the visitor because the visitor points to it.
void writeField(Component& c, std::string_view path, std::string_view text) {
  std::string t(text);
  PathVisitor v(c, path, &t);
  c.describe(v);
  if (!v.found) throw FieldError(std::string(c.typeName()) + " has no field " + std::string(path));
}

// Runs the operation after describe() has returned, not in the middle of the walk. An empty
// argument counts as missing, even for an operation that takes a string; an operation without a
// parameter ignores whatever is given.
void callOperation(Component& c, std::string_view name, const std::string& arg) {
  OperationFinder f(name);
  c.describe(f);
  if (!f.found) throw FieldError(std::string(c.typeName()) + " has no operation " + std::string(name));
  if (f.found->takesArgument && arg.empty())
    throw FieldError(std::string(c.typeName()) + "." + std::string(name) + " needs an argument");
  f.found->call(arg);
}

bool hasOperation(Component& c, std::string_view name) {
  OperationFinder f(name);
  c.describe(f);
  return f.found.has_value();
}

}  // namespace engine
