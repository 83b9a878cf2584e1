#pragma once
// Simulated touches for the immediate-mode layer: a finger on the panel as
// the display's touch driver reports it, and a way to find what the last
// frame drew, so that scripted presses can land on a widget by its text.

#include <string>

#include "graphics/nk.h"

// A tap at the point: the pointer moves there, goes down and comes up.
// Call between nk_input_begin and nk_input_end; a button under the point
// reports the press in the next frame drawn.
void nk_sim_tap(nk_context* ctx, int x, int y);

// The visible part of the nth (from 0) text of the last ended frame that
// reads exactly `text`, in drawing order. False when there is none (also when
// that text was clipped away).
bool nk_sim_find_text(const nk_context* ctx, const std::string& text, struct nk_rect* out, int nth = 0);
// How many visible texts of the last ended frame read exactly `text`.
int nk_sim_count_text(const nk_context* ctx, const std::string& text);
