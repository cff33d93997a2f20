// Emacs's inquiries while a passphrase question is open: the meter's value
// for the entry typed so far ("INQUIRE QUALITY <escaped entry>") and a
// generated passphrase ("INQUIRE GENPIN"). The program passes each to its
// caller (dialog/caller_inquiry.h) and answers Emacs on the same link:
//
//     D <escaped data>   the caller's answer (percent-escaped as the
//     END                passphrase answer is), then END;
//     CAN                the caller cancelled the inquiry;
//     ERR <value> <text> it failed: not asked for by this question
//                        (0x05000045), no answer in time (0x0500003E), ...
//
// The caller gets at most EMACS_INQUIRY_MS, and never past the question's
// own deadline, so that a caller that never answers leaves the question
// usable. The entry in the line is decoded in place, in the receive buffer
// (secure pool), and overwritten there once it was passed on; the caller's
// answer and the line to Emacs are held only in secure-pool blocks that
// are overwritten when released.
#pragma once

#include "emacs/emacs_exchange.h"

// `line` is the whole "INQUIRE ..." line, NUL-terminated; it is overwritten.
void emacs_answer_inquiry(emacs_link* link, char* line, emacs_wait* wait);
