/*
 * Defines the shared request record; static zero-filling starts its texts NULL.
 */
#include "dialog/request.h"

prompt_request current_request;
