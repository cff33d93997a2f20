// Finding and opening the configuration file. What its lines mean is the
// command line's business (program/command_line.h); this unit only says
// where the file is and turns a file that cannot be used into one line on
// stderr.
#pragma once

#include <cstdio>

// "$XDG_CONFIG_HOME/veilgate-emacs/config", or
// "$HOME/.config/veilgate-emacs/config" when XDG_CONFIG_HOME is unset,
// empty or not an absolute path. A malloc() text the caller frees; nullptr
// when neither variable gives a place (or no memory).
char* default_config_path();

using config_reader = void (*)(std::FILE* file, const char* file_name);

// Opens `path` and hands it to `read`. A file that does not exist is passed
// over in silence unless `named` (the user named it); that, every other
// failure to open it, and anything but a regular file (a directory, a FIFO,
// a device, which might block or never end) print "<program>: <path>:
// <reason>" on stderr and are not read.
void read_config_file(const char* path, bool named, config_reader read);
