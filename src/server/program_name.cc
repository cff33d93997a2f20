/*
 * Gives the program's name its storage, with one extra byte for the terminating NUL.
 */
#include "server/program_name.h"

char program_name[PROGRAM_NAME_MAX + 1];
