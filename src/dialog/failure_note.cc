#include "dialog/failure_note.h"

#include <unistd.h>

#include "dialog/failure_record.h"
#include "dialog/owner_process.h"
#include "dialog/process_stat.h"
#include "dialog/reason.h"

namespace {

// Who asked, into `name` (`size` bytes); NULL when nothing says.
const char* who_asked(const prompt_request* request, char* name, std::size_t size) {
  if (request->title != nullptr && request->title[0] != '\0') return request->title;
  if (request->owner_pid > 0 && owner_on_this_host(request) &&
      process_command_name(request->owner_pid, name, size) && name[0] != '\0') {
    return name;
  }
  if (process_command_name(getppid(), name, size) && name[0] != '\0') return name;
  return nullptr;
}

void note(const prompt_request* request, error_value value) {
  const char* reason = reason_last();
  if (reason[0] == '\0') reason = value != 0 ? error_text(value) : "no reason was given";
  char name[32];
  (void)failure_record_add(who_asked(request, name, sizeof name), reason, reason_socket());
}

}  // namespace

void failure_note_dialog(const prompt_request* request) {
  const error_value value = request->frontend_error;
  const std::uint32_t code = error_code(value);
  if (value == 0 || code == ERR_CANCELED || code == ERR_FULLY_CANCELED ||
      code == ERR_NOT_CONFIRMED) {
    return;
  }
  note(request, value);
}

void failure_note_startup(const prompt_request* request) {
  note(request, 0);
}
