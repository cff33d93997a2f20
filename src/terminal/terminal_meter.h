// The strength meter and the generate key of a new passphrase on the
// terminal, on a line of their own below the prompt, where the cursor
// stays while the entry is typed (nothing of the entry is echoed).
//
// Contract
//   - terminal_meter_begin() starts the line for the entry: it is used only
//     when the request carries a meter (SETQUALITYBAR) or a generate action
//     (SETGENPIN) and the layout left it its row (`room`); without, the
//     meter is off and the other calls only pass the question's deadline on.
//   - terminal_meter_key_deadline() is the deadline for the next key: the
//     question's, or sooner when the entry changed and its value is due
//     (at most one inquiry each EMACS_METER_DELAY_MS), so that a key typed is
//     always read before the caller is asked.
//   - terminal_meter_changed() marks the entry changed; terminal_meter_due()
//     says whether its value is to be asked now; terminal_meter_weigh()
//     asks the caller ("QUALITY" with the entry) and redraws the line: the
//     label, a bar and the number, a negative number marked as the rules
//     not met.
//   - terminal_meter_generate() asks the caller ("GENPIN") and puts the
//     answer in the entry, shown in clear on the line; it must fit the
//     entry and the line's one row. terminal_meter_forget() takes a shown
//     generated passphrase off the line and out of the entry (NULL:
//     off the line alone).
//   - Each inquiry ends within EMACS_INQUIRY_MS and never after the
//     question's deadline. One that fails (CAN, an error, no answer in
//     time) says why on the line; a failed value turns the meter off for
//     this entry, so the question goes on without it.
//   - The entry and the generated passphrase stay in the secure pool;
//     the line is written through terminal_output.h, which wipes its own
//     buffer.
#pragma once

#include "dialog/request.h"
#include "sys/deadline.h"
#include "terminal/terminal_line.h"

// The key that asks for a generated passphrase: Ctrl-N ("new"). Ctrl-G is
// left alone, as an Emacs user may press it to get away.
inline constexpr int KEY_GENERATE = 0x0E;
inline constexpr const char* KEY_GENERATE_NAME = "Ctrl-N";

struct terminal_meter {
  int fd = -1;
  int columns = 80;
  const char* label = nullptr;     // the meter's label; NULL: no meter
  const char* generate = nullptr;  // the generate key's label; NULL: no key
  const sys_deadline* question = nullptr;
  bool changed = false;  // the entry changed since its value was asked
  sys_deadline next_inquiry = sys_deadline::after_milliseconds(0);
  bool generated = false;  // the entry holds a generated passphrase, shown
};

// Whether `request` asks for the line at all.
bool terminal_meter_wanted(const prompt_request* request);

// The generate key's label for the prompt, or NULL when it has none.
const char* terminal_meter_generate_label(const prompt_request* request);

// Sets up `meter` for an entry; without room it does nothing and stays off.
void terminal_meter_begin(terminal_meter* meter, const prompt_request* request, int fd, int columns,
                          const sys_deadline* question, bool room);

sys_deadline terminal_meter_key_deadline(const terminal_meter& meter);
void terminal_meter_changed(terminal_meter* meter);
bool terminal_meter_due(const terminal_meter& meter);
void terminal_meter_weigh(terminal_meter* meter, const line_buffer& entry);
void terminal_meter_generate(terminal_meter* meter, line_buffer* entry);
void terminal_meter_forget(terminal_meter* meter, line_buffer* entry);
