#pragma once
// QuitMenu: the start menu's way out. Its Quit button (and Escape) opens the
// question "Quit Vantorel?"; Quit ends the game, Cancel (or Escape again)
// closes the question.
//
// Main thread only.

#include "engine/scene_object.h"

namespace ui {

class QuitMenu : public engine::Component {
  VANTOREL_COMPONENT(QuitMenu)
 public:
  void describe(engine::Fields& f) override;
  void update() override;

  void Open();
  void Close();
  /// Ends the game (exit code 0) at the end of this frame.
  void Quit();

  engine::Ref<engine::SceneObject> panel;  ///< the question
};

}  // namespace ui
