// The usage-text lookup and the defaults a program gets when its provider
// has nothing to say for an item.
#include "argparse/argparse.h"

namespace {

usage_text_fn installed_provider = nullptr;

// Items 10, 11, 13 to 16, 40 and 41 are written by the printers without a null test, so their
// defaults must stay non-null. Others, such as 12, 19 and 42, give null, which the printers take
// as "leave this part out".
const char* default_text(int item) {
  switch (item) {
    case 10:
      return "Licensed under the GNU General Public License, version 2 or any later version;"
             " read it at <https://www.gnu.org/licenses/>.";
    case 11:
      return "foo";
    case 13:
      return "0.0";
    case 14:
      return "Copyright (C) <year> <name of the copyright holder>";
    case 15:
      return "You are free to change this software and to pass it on.\n"
             "It comes with no warranty at all, as far as the law allows.\n";
    case 16:
      return "This program is free software: you may pass it on and change it under the\n"
             "terms of the GNU General Public License as published by the Free Software\n"
             "Foundation, either version 2 of that licence or, at your choice, any later\n"
             "version.\n"
             "\n"
             "It is handed out in the hope that it serves you well, but WITHOUT ANY\n"
             "WARRANTY; not even the implied warranty of MERCHANTABILITY or FITNESS FOR A\n"
             "PARTICULAR PURPOSE. The licence itself tells the details.\n"
             "\n"
             "A copy of the GNU General Public License should have come with this program.\n"
             "If it did not, you find it at <https://www.gnu.org/licenses/>.\n";
    case 40:
    case 41:
      return "";
    default:
      return nullptr;
  }
}

}  // namespace

// Passing null goes back to the default texts.
void set_usage_texts(usage_text_fn provider) {
  installed_provider = provider;
}

// The provider is asked anew on each call, and its answer is not kept here. Only null falls
// through to the default: an empty string counts as an answer, so a provider can blank out an item
// that has a default.
const char* usage_text(int item) {
  if (installed_provider != nullptr) {
    const char* text = installed_provider(item);
    if (text != nullptr) return text;
  }
  return default_text(item);
}
