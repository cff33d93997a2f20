/*
 * Defines the variable that the header declares, starting without a descriptor.
 */
#include "dialog/caller_input.h"

int dialog_caller_input = -1;
