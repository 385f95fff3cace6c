#pragma once
// UI state: labels, buttons, sliders, toggles, images and raw images placed on
// a 1280x720 reference canvas (origin top left, pixels), panels (scene objects
// shown or hidden), and the immediate-mode GUI used in onGUI. The engine keeps
// the state and runs the bindings; the window front end draws it.

#include <map>
#include <string>
#include <vector>

#include "engine/fields.h"
#include "engine/input.h"
#include "engine/math.h"
#include "engine/scene_object.h"

namespace engine {

class Scene;

inline constexpr float kCanvasWidth = 1280;
inline constexpr float kCanvasHeight = 720;

/// One bound operation of a button, slider or toggle: which object, which
/// component on it, which operation, with an optional argument. A binding with
/// no target calls the scene's component of that type at the moment it runs,
/// wherever it is (one kept alive from an earlier scene included): for the
/// run's one start-up component, which a scene file cannot name by path.
struct Binding {
  Ref<SceneObject> target;
  std::string component;  ///< registered type name
  std::string operation;
  std::string argument;  ///< text; a slider or toggle passes its value when empty
  void describe(Fields& f);
  /// Runs the operation; logs to the console and returns false when it cannot.
  bool invoke(Scene& scene, const std::string& valueArg = {}) const;
};

/// A rectangle on the reference canvas.
class UiElement : public Component {
 public:
  void describe(Fields& f) override;
  float x = 0, y = 0, width = 160, height = 40;
  int order = 0;  ///< drawing order among siblings; higher is on top
  [[nodiscard]] bool contains(Vec2 p) const { return p.x >= x && p.y >= y && p.x < x + width && p.y < y + height; }
};

class Text : public UiElement {
  VANTOREL_COMPONENT(Text)
 public:
  void describe(Fields& f) override;
  std::string text;
  float fontSize = 24;
  Color color{0, 0, 0, 1};
  int alignment = 1;  ///< 0 left, 1 centre, 2 right
};

class Image : public UiElement {
  VANTOREL_COMPONENT(Image)
 public:
  void describe(Fields& f) override;
  Color color;
  std::string sprite;  ///< texture name, or empty for a plain rectangle
  bool round = false;  ///< drawn as the circle (ellipse) inscribed in its rectangle
};

class RawImage : public UiElement {
  VANTOREL_COMPONENT(RawImage)
 public:
  void describe(Fields& f) override;
  Color color;
  std::string texture;  ///< texture name or render target of a camera
  bool round = false;   ///< drawn as the circle (ellipse) inscribed in its rectangle (the minimap)
};

class Button : public UiElement {
  VANTOREL_COMPONENT(Button)
 public:
  void describe(Fields& f) override;
  /// Runs the click bindings (a full press and release on the button).
  void click();
  void press();    ///< pointer went down on it
  void release();  ///< pointer went up after a press
  bool interactable = true;
  std::vector<Binding> onClick;
  std::vector<Binding> onPress;
  std::vector<Binding> onRelease;
  Color color{0.9f, 0.9f, 0.9f, 1};
  std::string label;  ///< text drawn on the button when it has no Text child
  [[nodiscard]] bool pressed() const { return pressed_; }
  /// Whether the front end draws label: not when a Text on the button, or a
  /// shown Text in its children lying on the button, says it instead. A Text
  /// of a panel that merely hangs below the button in the tree (a message box
  /// elsewhere on the screen) leaves the label alone.
  [[nodiscard]] bool showsLabel();

 private:
  bool pressed_ = false;
};

class Slider : public UiElement {
  VANTOREL_COMPONENT(Slider)
 public:
  void describe(Fields& f) override;
  [[nodiscard]] float value() const { return value_; }
  /// Clamps to the range (and rounds when wholeNumbers); runs the bindings on change.
  void setValue(float v);
  [[nodiscard]] float normalizedValue() const;
  float minValue = 0, maxValue = 1;
  bool wholeNumbers = false;
  bool interactable = true;
  Color fillColor{0.2f, 0.6f, 1, 1};  ///< the target graphic's colour
  std::vector<Binding> onValueChanged;

 private:
  float value_ = 0;
};

class Toggle : public UiElement {
  VANTOREL_COMPONENT(Toggle)
 public:
  void describe(Fields& f) override;
  [[nodiscard]] bool isOn() const { return isOn_; }
  /// Runs the bindings when the state changes.
  void setIsOn(bool on);
  bool interactable = true;
  std::vector<Binding> onValueChanged;

 private:
  bool isOn_ = false;
};

/// Routes pointer events to the UI and serves the immediate-mode GUI.
class Ui {
 public:
  /// Presses, releases and clicks for this frame's pointer events.
  void processInput(Scene& scene, const Input& input);
  /// Start of the GUI pass.
  void beginGui() { guiItems_.clear(); }

  // Immediate-mode GUI, called from onGUI. Rectangles on the reference canvas.
  void label(Vec4 rect, const std::string& text);
  /// Returns the field's text: what the player typed, else current.
  std::string textField(const std::string& id, Vec4 rect, const std::string& current);
  /// Types text into an immediate-mode field (front end or script).
  void setTextInput(const std::string& id, std::string text) { typed_[id] = std::move(text); }

  struct GuiItem {
    enum class Kind { Label, TextField } kind;
    Vec4 rect;
    std::string text;
    std::string id;
  };
  /// What the last GUI pass asked to draw.
  [[nodiscard]] const std::vector<GuiItem>& guiItems() const { return guiItems_; }

  /// Active UI elements in drawing order (bottom first).
  [[nodiscard]] static std::vector<UiElement*> drawOrder(Scene& scene);

 private:
  // By pointer (finger) id: each finger releases and drags only what it pressed.
  std::map<int, Ref<Button>> pressed_;
  std::map<int, Ref<Slider>> dragging_;
  std::vector<GuiItem> guiItems_;
  std::map<std::string, std::string> typed_;
};

}  // namespace engine
