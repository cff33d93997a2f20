// Data as it travels on both sockets, for building scripted replies and
// reading answers.
#pragma once

#include <string>
#include <vector>

// `raw` as data travels on both sockets: "%", CR and LF as %25, %0D, %0A.
std::string escape_data(const std::string& raw);

// Emacs's reply carrying `escaped`: D lines of at most 1000 bytes that never
// split an escape, then OK.
std::vector<std::string> data_reply(const std::string& escaped);

// The passphrase the caller received in `answer` (D lines joined and
// unescaped); empty when there were none.
std::string received_data(const std::vector<std::string>& answer);
