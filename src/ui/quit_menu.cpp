/*
 * Flips the question panel each time the "pause" action goes down, judging by whether the panel is
 * active now, and asks the engine to quit with code 0. Without a panel, opening and closing do
 * nothing.
 */
#include "ui/quit_menu.h"

#include "engine/engine.h"
#include "engine/fields.h"
#include "engine/input.h"

namespace ui {

void QuitMenu::describe(engine::Fields& f) {
  f.field("panel", panel);
  f.operation("Open", [this] { Open(); });
  f.operation("Close", [this] { Close(); });
  f.operation("Quit", [this] { Quit(); });
}

void QuitMenu::update() {
  if (!engine().input().actionDown("pause")) return;
  if (panel && panel->activeSelf())
    Close();
  else
    Open();
}

void QuitMenu::Open() {
  if (panel) panel->setActive(true);
}

void QuitMenu::Close() {
  if (panel) panel->setActive(false);
}

void QuitMenu::Quit() {
  engine().console().log("Quit from the start menu");
  engine().requestQuit(0);
}

}  // namespace ui
