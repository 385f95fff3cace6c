/*
 * Turns pointer events into presses, drags and clicks on UI elements, and these into calls of
 * operations named in bindings. A Down event goes from the topmost element downwards until one
 * takes it; the button or slider that did is remembered by pointer id, so later Move and Up events
 * reach it wherever the pointer is. State changes are stored before their bindings run, since a
 * binding may call any operation, even one that changes the UI itself. The immediate-mode part
 * only records what to draw.
 */
#include "engine/ui.h"

#include <algorithm>
#include <cmath>

#include "engine/engine.h"

namespace engine {

void Binding::describe(Fields& f) {
  f.field("target", target);
  f.field("component", component);
  f.field("operation", operation);
  f.field("argument", argument);
}

// Looks the component up by name at each call, so nothing is cached between runs. A target that
// was set but no longer exists is a failure and does not fall back to the scene-wide search.
// Exceptions derived from std::exception end here as a console line, so the other bindings of the
// same list still run.
bool Binding::invoke(Scene& scene, const std::string& valueArg) const {
  Component* c = nullptr;
  if (!target.bound()) {
    c = scene.findComponentByName(component);
    if (!c) {
      scene.engine().console().log("Binding to " + operation + ": no " + component + " in the scene");
      return false;
    }
  } else {
    SceneObject* o = target.get();
    if (!o) {
      scene.engine().console().log("Binding to " + operation + ": its object is gone");
      return false;
    }
    c = o->getComponentByName(component);
    if (!c) {
      scene.engine().console().log("Binding to " + operation + ": no " + component + " on " + o->name());
      return false;
    }
  }
  try {
    // A fixed argument wins over the control's own value: with argument "5", a slider moved to 3
    // still passes "5".
    callOperation(*c, operation, argument.empty() ? valueArg : argument);
  } catch (const std::exception& e) {
    scene.engine().console().log("Exception in " + component + "." + operation + ": " + e.what());
    return false;
  }
  return true;
}

namespace {
void runAll(Component& owner, const std::vector<Binding>& list, const std::string& valueArg = {}) {
  auto copy = list;  // an operation may change the list or destroy the owner
  // Taken before the loop, as owner may be gone after the first binding.
  Scene& scene = owner.scene();
  for (const auto& b : copy) b.invoke(scene, valueArg);
}

// Whole numbers go out without decimals: 3 gives "3", while 0.5 gives "0.500000". The 1e9 limit
// keeps the cast well inside the range of long long.
std::string numberText(float v) {
  if (std::floor(v) == v && std::abs(v) < 1e9f) return std::to_string(static_cast<long long>(v));
  return std::to_string(v);
}
}  // namespace

void UiElement::describe(Fields& f) {
  f.field("x", x);
  f.field("y", y);
  f.field("width", width);
  f.field("height", height);
  f.field("order", order);
}

void Text::describe(Fields& f) {
  UiElement::describe(f);
  f.field("text", text);
  f.field("fontSize", fontSize);
  f.field("color", color);
  f.field("alignment", alignment);
}

void Image::describe(Fields& f) {
  UiElement::describe(f);
  f.field("color", color);
  f.field("sprite", sprite);
  f.field("round", round);
}

void RawImage::describe(Fields& f) {
  UiElement::describe(f);
  f.field("color", color);
  f.field("texture", texture);
  f.field("round", round);
}

// A child Text counts by its centre: on a button at (100, 100) sized 160x40, a Text at (110, 105)
// sized 140x30 has its centre at (180, 120), so the label is not drawn.
bool Button::showsLabel() {
  if (label.empty() || getComponent<Text>()) return false;
  for (Node* n : node().children())
    for (Text* t : n->sceneObject().getComponentsInChildren<Text>())
      if (contains({t->x + t->width / 2, t->y + t->height / 2})) return false;
  return true;
}

void Button::describe(Fields& f) {
  UiElement::describe(f);
  f.field("interactable", interactable);
  f.field("onClick", onClick);
  f.field("onPress", onPress);
  f.field("onRelease", onRelease);
  f.field("color", color);
  f.field("label", label);
  f.operation("click", [this] { click(); });
}

void Button::click() {
  if (!interactable) return;
  runAll(*this, onClick);
}

void Button::press() {
  if (!interactable) return;
  pressed_ = true;
  runAll(*this, onPress);
}

void Button::release() {
  // Tests pressed_ and not interactable, so a button disabled while held still gets its release.
  if (!pressed_) return;
  pressed_ = false;
  runAll(*this, onRelease);
}

void Slider::describe(Fields& f) {
  UiElement::describe(f);
  f.field("minValue", minValue);
  f.field("maxValue", maxValue);
  f.field("wholeNumbers", wholeNumbers);
  f.field("interactable", interactable);
  f.field("fillColor", fillColor);
  f.field("value", value_);
  f.field("onValueChanged", onValueChanged);
}

void Slider::setValue(float v) {
  // The ends may be given in reverse, and std::clamp needs the lower one first.
  float lo = std::min(minValue, maxValue), hi = std::max(minValue, maxValue);
  v = std::clamp(v, lo, hi);
  // Rounded inside the range: 2.5 in 0.5..2.5 shows 2, not 3. A range holding no
  // whole number keeps the clamped value.
  if (float wlo = std::ceil(lo), whi = std::floor(hi); wholeNumbers && wlo <= whi)
    v = std::clamp(std::round(v), wlo, whi);
  // An unchanged value runs no bindings, so a binding that sets the same value again does not
  // loop.
  if (v == value_) return;
  value_ = v;
  runAll(*this, onValueChanged, numberText(v));
}

// Works for a reversed range too: from 10 to 0, a value of 2.5 gives -7.5 / -10 = 0.75. The clamp
// matters when the public range was changed after the value was set.
float Slider::normalizedValue() const {
  if (maxValue == minValue) return 0;
  return std::clamp((value_ - minValue) / (maxValue - minValue), 0.0f, 1.0f);
}

void Toggle::describe(Fields& f) {
  UiElement::describe(f);
  f.field("interactable", interactable);
  f.field("isOn", isOn_);
  f.field("onValueChanged", onValueChanged);
}

void Toggle::setIsOn(bool on) {
  if (on == isOn_) return;
  isOn_ = on;
  runAll(*this, onValueChanged, on ? "true" : "false");
}

std::vector<UiElement*> Ui::drawOrder(Scene& scene) {
  std::vector<UiElement*> out = scene.findObjectsOfType<UiElement>();
  // The sort is stable: elements of equal order keep the order in which the scene returned them,
  // and the later one is on top.
  std::stable_sort(out.begin(), out.end(), [](UiElement* a, UiElement* b) { return a->order < b->order; });
  return out;
}

namespace {

// The nearest button on an object above this element's own, if any.
Button* buttonAbove(UiElement& el) {
  for (Node* n = el.node().parent(); n; n = n->parent())
    if (auto* b = n->sceneObject().getComponent<Button>()) return b;
  return nullptr;
}

}  // namespace

void Ui::processInput(Scene& scene, const Input& input) {
  for (const PointerEvent& e : input.pointerEvents()) {
    if (e.kind == PointerEvent::Kind::Down) {
      // Topmost interactable element under the pointer takes the press.
      auto order = drawOrder(scene);
      for (auto it = order.rbegin(); it != order.rend(); ++it) {
        UiElement* el = *it;
        if (!el->isActiveAndEnabled() || !el->contains(e.position)) continue;
        if (auto* b = dynamic_cast<Button*>(el)) {
          // A disabled control does not block: the search goes on to what lies below it.
          if (!b->interactable) continue;
          pressed_[e.pointer].reset(b);
          b->press();
          break;
        }
        if (auto* s = dynamic_cast<Slider*>(el)) {
          if (!s->interactable) continue;
          dragging_[e.pointer].reset(s);
          // The pointer's share of the width picks the value: for x 100, width 200 and range 0 to
          // 10, a pointer at 150 gives 2.5. The minimum width of 1 avoids a division by zero;
          // setValue clamps positions past the ends.
          s->setValue(s->minValue + (s->maxValue - s->minValue) * (e.position.x - s->x) / std::max(1.0f, s->width));
          break;
        }
        if (auto* t = dynamic_cast<Toggle*>(el)) {
          if (!t->interactable) continue;
          t->setIsOn(!t->isOn());
          break;
        }
        if (dynamic_cast<Image*>(el) || dynamic_cast<RawImage*>(el)) {
          // A picture inside a button (a swatch's colour, an icon) is part of
          // that button; any other panel blocks what lies below.
          if (Button* owner = buttonAbove(*el); owner && owner->interactable && owner->isActiveAndEnabled()) {
            pressed_[e.pointer].reset(owner);
            owner->press();
          }
          break;
        }
      }
    } else if (e.kind == PointerEvent::Kind::Move) {
      auto d = dragging_.find(e.pointer);
      if (Slider* s = d != dragging_.end() ? d->second.get() : nullptr)
        s->setValue(s->minValue + (s->maxValue - s->minValue) * (e.position.x - s->x) / std::max(1.0f, s->width));
    } else {
      dragging_.erase(e.pointer);
      auto p = pressed_.find(e.pointer);
      if (p == pressed_.end()) continue;
      Button* b = p->second.get();
      // Forgotten before the bindings run; the local b carries the button on.
      pressed_.erase(p);
      if (b) {
        // Measured before release(), so an onRelease binding that moves or hides the button does
        // not cancel the click; one that clears interactable does, as click() tests it.
        bool inside = b->contains(e.position) && b->isActiveAndEnabled();
        b->release();
        if (inside) b->click();
      }
    }
  }
}

void Ui::label(Vec4 rect, const std::string& text) { guiItems_.push_back({GuiItem::Kind::Label, rect, text, {}}); }

// Once setTextInput has stored a text for this id, it hides current from then on, even when it is
// empty.
std::string Ui::textField(const std::string& id, Vec4 rect, const std::string& current) {
  auto it = typed_.find(id);
  std::string text = it != typed_.end() ? it->second : current;
  guiItems_.push_back({GuiItem::Kind::TextField, rect, text, id});
  return text;
}

}  // namespace engine
