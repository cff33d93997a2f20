// The program's texts for the option parser's help, version and error
// output: name, package, version, copyright line, help footer, usage line
// and description. Installed with set_usage_texts() (argparse/argparse.h)
// before the command line is read.
//
// Contract
//   - Returns nullptr for every item it has no text for, so the parser's
//     defaults (licence line and notices) apply.
//   - The usage line (item 40) is built in a heap buffer on first use and
//     kept for the rest of the run; when that allocation fails the item has
//     no text this time and the next lookup tries again.
//   - Reads program_name, so startup_init() must have run.
#pragma once

const char* usage_text_provider(int item);
