/*
 * Builds a Component from the given tree; its render() draws nothing.
 */
#include "graphics/BasePopup.h"

BasePopup::BasePopup(const VTree& tree) : Component(tree) {}

BasePopup::~BasePopup() = default;

void BasePopup::render(nk_context*) {}
