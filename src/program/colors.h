// The --colors value: up to three colour words, FIRST,SECOND,THIRD, for the
// foreground, the background and the alternative colour of the request
// record. Emacs draws its own faces; the values are kept for callers and
// front-ends that look at them.
//
// Contract
//   - A word may start with "bright-", "bright", "bold-" or "bold" (tested in
//     that order, each at most once, case-insensitively) to set the bright
//     flag, and then names a colour: none, default, black, red, green,
//     yellow, blue, magenta, cyan or white, compared case-insensitively over
//     the name's length. Only the start of the word is looked at ("redish" is
//     red); a word that names no colour gives COLOR_DEFAULT. Malformed words
//     are never errors.
//   - A part that is missing because the value has fewer commas leaves its
//     colour and bright flag as they were.
#pragma once

#include <cstdint>

#include "dialog/request.h"

// Stores the colour named at the start of `text` in `*color` and, when
// `bright` is given, the bright flag in `*bright` (0 unless a prefix is
// there). Returns the text after the first comma, or nullptr when there is
// no comma. With `text` nullptr nothing changes and nullptr is returned.
const char* parse_color(const char* text, std::int32_t* color, std::int32_t* bright);

// Applies a whole --colors value to color_fg/color_fg_bright, color_bg and
// color_alt/color_alt_bright of `request`.
void apply_colors(prompt_request& request, const char* value);
