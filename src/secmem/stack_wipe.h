// Overwriting the stack below the caller's frame.
//
// A dialog's reply passes through registers and through the frames of every
// function it calls, some of which the program does not control: the C
// library's string functions, a sanitizer's run-time library, the dynamic
// linker when it binds a symbol on first use (it saves the vector registers,
// which may hold reply bytes, below the current frame). Once such a frame has
// returned, no wipe of a buffer reaches it. wipe_stack_below() overwrites a
// fixed region just below the frame of its caller, so that after a dialog no
// copy of the answer survives there, whatever the libraries did.
//
// It does not wipe the caller's own frame nor anything above it; callers
// keep no secret in their own locals. The region is EMACS_STACK_WIPE_SIZE
// bytes: a dialog's calls reach about 3 KiB below emacs_dialog() in the
// plain build (measured by filling the region with a pattern first), and
// the sanitizer build's frames are a few times larger; far below any stack
// limit, and about a microsecond to overwrite.
#pragma once

#include <cstddef>

inline constexpr std::size_t EMACS_STACK_WIPE_SIZE = std::size_t{32} * 1024;

void wipe_stack_below();
