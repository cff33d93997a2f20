// Overwriting the stack below the caller's frame.
//
// A dialog's reply passes through registers and through the frames of every
// function it calls, some of which the program does not control: the C
// library's string functions, a sanitizer's run-time library, the dynamic
// linker when it binds a symbol on first use (it saves the vector registers,
// which may hold reply bytes, below the current frame). Once such a frame has
// returned, no wipe of a buffer reaches it. wipe_stack_below() overwrites a
// region just below the frame of its caller, so that after a dialog no copy
// of the answer survives there, whatever the libraries did.
//
// It does not wipe the caller's own frame nor anything above it; callers
// keep no secret in their own locals. The region is DIALOG_STACK_WIPE_SIZE
// bytes: a dialog's calls reach about 3 KiB below emacs_dialog() in the
// plain build (measured by filling the region with a pattern first), and
// the sanitizer build's frames are a few times larger; about a microsecond
// to overwrite.
//
// The region is bounded by the stack that is really there: the stack limit
// (RLIMIT_STACK) counted from the top of the stack's mapping, less what is
// used already (the arguments and environment at the top, and the frames
// down to the caller), and STACK_WIPE_HEADROOM is left free below it for a
// signal that arrives meanwhile. So under a small limit (ulimit -s 32) the
// wipe shrinks instead of writing into the guard page; frames that the
// dialog reached lie above that bound (they fitted), so they are still
// covered unless they came within the headroom of the limit itself.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t DIALOG_STACK_WIPE_SIZE = std::size_t{32} * 1024;
inline constexpr std::size_t STACK_WIPE_HEADROOM = std::size_t{8} * 1024;
// A stack limit this large leaves room for the region whatever the
// arguments take, when the mappings cannot be read.
inline constexpr std::size_t STACK_WIPE_AMPLE_LIMIT = std::size_t{1} << 20;

void wipe_stack_below();

// How many bytes wipe_stack_below() overwrites below a frame at `frame`:
// DIALOG_STACK_WIPE_SIZE, or less where the stack ends sooner (0 when it
// leaves no more than the headroom).
std::size_t stack_wipe_size(std::uintptr_t frame);
