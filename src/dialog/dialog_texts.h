// The texts a dialog falls back on when the caller set none. Both
// front-ends and the dialog commands take them from here.
#pragma once

inline constexpr char DIALOG_DEFAULT_PROMPT[] = "PIN:";
inline constexpr char DIALOG_DEFAULT_REPEAT[] = "Repeat:";
inline constexpr char DIALOG_DEFAULT_OK[] = "OK";
inline constexpr char DIALOG_DEFAULT_CANCEL[] = "Cancel";

// The caller's text, or the default it set for that text (OPTION
// default-ok, default-cancel, default-prompt) when it set none; NULL when
// it set neither.
inline const char* text_or_caller_default(const char* text, const char* caller_default) {
  return text != nullptr ? text : caller_default;
}
