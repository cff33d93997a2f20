// The descriptor on which the caller's requests arrive, for the front-ends
// that watch it while they wait: when the caller closes it, nobody is left
// to take the answer, and the question is withdrawn.
//
// -1 (the start value) when there is no such caller: the askpass mode's
// standard input belongs to whoever started it, not to the caller that
// reads the answer. The Lunket server sets it to its input descriptor.
// Front-ends only look for its end; they never read from it.
#pragma once

extern int dialog_caller_input;
