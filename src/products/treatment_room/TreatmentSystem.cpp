/*
 * Builds the full page of a treatment room: a header with logo and title, and below it one card
 * holding the plan next to the 3D view. The class is registered as "treatment_system", so a node
 * of that type can be created by name. Rendering goes through the two children in turn, and both
 * write into the same card.
 */
#include "products/treatment_room/TreatmentSystem.h"

#include "core/NodeFactory.h"
#include "core/member.h"
#include "formats/HTML.h"

NodeFactory::Registration<TreatmentSystem> treatment_system_registration("treatment_system");

namespace {

constexpr const char* kCardClass = "card backdrop row grow-1 align-stretch";

}  // namespace

TreatmentSystem::TreatmentSystem(const VTree& tree)
    : Component(tree), plan(member::tree(this, "plan", "Plan")), visual(member::tree(this, "visual", "Visual")) {}

TreatmentSystem::~TreatmentSystem() = default;

void TreatmentSystem::init3() { Component::init3(); }

HTML& TreatmentSystem::renderHTML(HTML& element) const {
  element.setAttribute("class", "column grow-1").setAttribute("style", "height: 100vh;");

  HTML& header = element.addDiv("row gaps full-width padded");
  // Children inherit pointer-events, so the title button takes no clicks either.
  header.setAttribute("style", "pointer-events: none;");
  header.addChild("img").setAttribute("src", kLogo).setAttribute(
      "style", "filter: saturate(0) invert(1) brightness(1.8) drop-shadow(1px 2px 8px rgba(0, 0, 0, 0.4)) opacity(0.8);");
  header.addDiv("grow-1");
  HTML& title = header.addChild("button");
  title.setText("").setAttribute("style", "color: rgba(255, 255, 255, 0.9); border: none; background: none;");
  title.addIcon("bookmark").setAttribute("style", "margin-right: 5px;");
  // The same title in every room, whatever its name or label.
  title.addChild("span").setAttribute("class", "all-caps bold").setText("Room 1");

  HTML& card = element.addDiv(kCardClass);
  // The qualified name runs Node's own version, without virtual dispatch.
  plan.Node::renderHTML(card);
  // The plan's page frame paints the element it is given; the card keeps
  // its own backdrop.
  card.setAttribute("class", kCardClass);
  // Drawn last, so it takes the second place in the card's row.
  visual.renderHTML(card);
  return element;
}
