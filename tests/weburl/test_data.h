#pragma once

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

namespace weburl_test {

// The conformance files hold lone UTF-16 surrogates (\uD800), which the
// JSON reader refuses; a browser turns them into U+FFFD before parsing, so
// the text gets the same treatment here.
inline std::string replace_lone_surrogates(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  auto hex4 = [&](std::size_t i, unsigned& v) {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return false;
    v = 0;
    for (std::size_t k = i + 2; k < i + 6; ++k) {
      const char c = text[k];
      v *= 16;
      if (c >= '0' && c <= '9')
        v += c - '0';
      else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f')
        v += (c | 0x20) - 'a' + 10;
      else
        return false;
    }
    return true;
  };
  for (std::size_t i = 0; i < text.size();) {
    unsigned v = 0, w = 0;
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] != 'u') {
      out.append(text, i, 2);
      i += 2;
    } else if (hex4(i, v) && v >= 0xd800 && v <= 0xdbff && hex4(i + 6, w) && w >= 0xdc00 &&
               w <= 0xdfff) {
      out.append(text, i, 12);
      i += 12;
    } else if (hex4(i, v) && v >= 0xd800 && v <= 0xdfff) {
      out += "\\uFFFD";
      i += 6;
    } else {
      out += text[i++];
    }
  }
  return out;
}

inline nlohmann::json load_json(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path);
  std::stringstream buf;
  buf << file.rdbuf();
  return nlohmann::json::parse(replace_lone_surrogates(buf.str()));
}

}  // namespace weburl_test
