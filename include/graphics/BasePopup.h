#pragma once
// The base of the local display's own popup nodes (the on-screen keyboard):
// a component with an open flag, a changed flag that tells the hosting screen
// to redraw, and the drawing of the popup, done by subclasses.
//
// Threads: the flags are set and read on the display's thread.

#include "core/Component.h"

struct nk_context;

class BasePopup : public Component {
 public:
  explicit BasePopup(const VTree& tree);
  ~BasePopup() override;

  void show() {
    changed = true;
    open = true;
  }
  void hide() {
    changed = true;
    open = false;
  }
  // Draws the popup while it is open; nothing here.
  virtual void render(nk_context* context);

  bool open = false;
  bool changed = false;
};
