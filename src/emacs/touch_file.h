// The touch file: a file whose modification time is set to now after every
// dialog, so that a watcher sees that a dialog has ended. The Emacs dialog
// bumps it after its own; the route after a terminal dialog.
//
// The file is never created: a missing file, or none configured, is left
// alone. When the file already shows the current second the bump waits for
// the next one (up to a second), since setting the same second again would
// not be seen.
#pragma once

// `path` may be NULL or empty (nothing happens). The result of utime() is
// not looked at.
void emacs_bump_touch_file(const char* path);
