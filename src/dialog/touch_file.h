// The touch file: a file whose modification time is set to now after every
// dialog, so that a watcher sees that a dialog has ended. The Emacs dialog
// bumps it after its own; the route after a terminal dialog.
//
// The file is never created: a missing file, or none configured, is left
// alone. The time is set at once. Only where the file system keeps whole
// seconds, and the file showed the current second already (so that setting
// "now" did not move it), does the bump wait for the next second and set it
// again; on file systems with finer stamps it never waits.
#pragma once

// `path` may be NULL or empty (nothing happens). Failures to set the time
// are not looked at.
void bump_touch_file(const char* path);
