// The touch file: a file whose modification time moves forward after every
// dialog, so that a watcher sees that a dialog has ended.
//
// The file is never created: a missing file, or none configured, is left
// alone. Every bump moves the time to a later second than the one the file
// showed, so it may wait up to one second.
#pragma once

// `path` may be NULL or empty (nothing happens). The result of utime() is
// not looked at.
void emacs_bump_touch_file(const char* path);
