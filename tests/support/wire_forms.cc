/*
 * Escapes text for the wire, cuts it into D lines for a scripted reply, and joins and decodes such
 * lines again.
 */
#include "wire_forms.h"

#include <cstdlib>

using lines = std::vector<std::string>;

std::string escape_data(const std::string& raw) {
  std::string out;
  for (const char c : raw) {
    if (c == '%') {
      out += "%25";
    } else if (c == '\r') {
      out += "%0D";
    } else if (c == '\n') {
      out += "%0A";
    } else {
      out += c;
    }
  }
  return out;
}

lines data_reply(const std::string& escaped) {
  lines reply;
  std::string line = "D ";
  for (size_t i = 0; i < escaped.size();) {
    // An escape is three bytes and stays whole: in a line of 998 bytes "%0A" would make 1001, so
    // it opens the next line.
    const size_t width = escaped[i] == '%' ? 3 : 1;
    if (line.size() + width > 1000) {
      reply.push_back(line);
      line = "D ";
    }
    line += escaped.substr(i, width);
    i += width;
  }
  reply.push_back(line);
  reply.push_back("OK");
  return reply;
}

std::string received_data(const lines& answer) {
  std::string escaped;
  for (const std::string& line : answer) {
    if (line.rfind("D ", 0) == 0) escaped += line.substr(2);
  }
  std::string raw;
  for (size_t i = 0; i < escaped.size(); ++i) {
    // A "%" with fewer than two characters after it is kept as it stands.
    if (escaped[i] == '%' && i + 2 < escaped.size()) {
      raw += static_cast<char>(std::strtol(escaped.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      raw += escaped[i];
    }
  }
  return raw;
}
