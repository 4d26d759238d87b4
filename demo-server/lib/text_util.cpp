// SPDX-License-Identifier: MIT
#include "text_util.h"

#include <openssl/evp.h>
#include <sodium.h>

#include "platform/codepage.h"

namespace demo {

namespace {

const char kHex[] = "0123456789abcdef";

void append_u_escape(std::string& out, unsigned unit) {
  out += "\\u";
  out += kHex[(unit >> 12) & 0xF];
  out += kHex[(unit >> 8) & 0xF];
  out += kHex[(unit >> 4) & 0xF];
  out += kHex[unit & 0xF];
}

bool append_common_escape(std::string& out, char32_t c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return true;
    case '\\':
      out += "\\\\";
      return true;
    case '\b':
      out += "\\b";
      return true;
    case '\f':
      out += "\\f";
      return true;
    case '\n':
      out += "\\n";
      return true;
    case '\r':
      out += "\\r";
      return true;
    case '\t':
      out += "\\t";
      return true;
    default:
      break;
  }
  if (c < 0x20) {
    append_u_escape(out, c);
    return true;
  }
  return false;
}

// Decodes one UTF-8 sequence at `i`; returns U+FFFD and advances by one byte when
// the sequence is malformed.
char32_t next_code_point(std::string_view s, size_t& i) {
  // The leading byte decides the length. For example E4 B8 AD is a three-byte form: it starts with
  // cp = 4, then 0x38 and 0x2D are shifted in, giving U+4E2D.
  unsigned char b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  int extra = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((b & 0xE0) == 0xC0) {
    extra = 1;
    cp = b & 0x1F;
    min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    extra = 2;
    cp = b & 0x0F;
    min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    extra = 3;
    cp = b & 0x07;
    min = 0x10000;
  } else {
    ++i;
    return 0xFFFD;
  }
  // Needs `extra` more bytes after i; a truncated sequence at the end of the input counts as
  // malformed.
  if (i + static_cast<size_t>(extra) >= s.size()) {
    ++i;
    return 0xFFFD;
  }
  for (int k = 1; k <= extra; ++k) {
    unsigned char c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  // Rejects overlong forms (C0 80 would decode to 0, below min 0x80), values beyond U+10FFFF, and
  // UTF-16 surrogate values.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += extra + 1;
  return cp;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::u32string decode_utf8(std::string_view utf8) {
  std::u32string out;
  // The byte count is an upper bound on the number of code points.
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) out += next_code_point(utf8, i);
  return out;
}

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  // Three bytes per code point covers everything below U+10000; longer text only grows the string.
  out.reserve(text.size() * 3);
  for (char32_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    size_t before = i;
    char32_t c = next_code_point(bytes, i);
    // A real U+FFFD is three bytes long; the replacement for a bad byte advances one.
    if (c == 0xFFFD && i - before != 3) return false;
  }
  return true;
}

// Counts UTF-16 code units: code points from U+10000 need a surrogate pair. Malformed bytes each
// count as one U+FFFD.
size_t utf16_length(std::string_view utf8) {
  size_t n = 0;
  for (char32_t c : decode_utf8(utf8)) n += c >= 0x10000 ? 2 : 1;
  return n;
}

std::string php_json_string(std::string_view utf8) {
  std::string out = "\"";
  for (size_t i = 0; i < utf8.size();) {
    char32_t c = next_code_point(utf8, i);
    if (c == '"') {
      append_u_escape(out, c);
      continue;
    }
    if (append_common_escape(out, c)) continue;
    if (c == '/') {
      out += "\\/";
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x10000) {
      append_u_escape(out, c);
    } else {
      char32_t v = c - 0x10000;
      append_u_escape(out, 0xD800 + (v >> 10));
      append_u_escape(out, 0xDC00 + (v & 0x3FF));
    }
  }
  out += '"';
  return out;
}

// Keeps valid multi-byte text as raw UTF-8 and escapes only the characters append_common_escape
// handles.
std::string utf8_json_string(std::string_view utf8) {
  std::string out = "\"";
  for (size_t i = 0; i < utf8.size();) {
    size_t start = i;
    char32_t c = next_code_point(utf8, i);
    if (append_common_escape(out, c)) continue;
    // A three-byte result is a real U+FFFD in the input and is copied as it is. A shorter step is
    // a bad byte, which is replaced by the UTF-8 form of U+FFFD.
    if (c == 0xFFFD && i - start != 3) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(utf8.substr(start, i - start));
    }
  }
  out += '"';
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Form encoding uses '+' for a space, so a literal plus must arrive as %2B.
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string field_as_utf8(std::string_view raw) {
  if (is_valid_utf8(raw)) return std::string(raw);
  // Bytes that are not valid UTF-8 are passed to rd::gbk_to_utf8 instead of being rejected.
  return rd::gbk_to_utf8(raw);
}

FormFields parse_form(std::string_view body) {
  FormFields fields;
  size_t start = 0;
  // Using <= lets the final piece after the last '&' be read. An empty body yields one empty piece
  // and then the loop ends.
  while (start <= body.size()) {
    size_t amp = body.find('&', start);
    if (amp == std::string_view::npos) amp = body.size();
    std::string_view piece = body.substr(start, amp - start);
    // Empty pieces are skipped, so "a=1&&b" gives two fields. A piece with no '=' gets an empty
    // value. Duplicate names are all kept, in order.
    if (!piece.empty()) {
      size_t eq = piece.find('=');
      std::string_view name = piece.substr(0, eq);
      std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
      fields.emplace_back(field_as_utf8(percent_decode(name)), field_as_utf8(percent_decode(value)));
    }
    start = amp + 1;
  }
  return fields;
}

// Returns the first match. `found` tells a missing name apart from an empty value.
std::string form_value(const FormFields& fields, std::string_view name, bool* found) {
  for (const auto& [k, v] : fields) {
    if (k == name) {
      if (found) *found = true;
      return v;
    }
  }
  if (found) *found = false;
  return {};
}

std::vector<std::string> form_values(const FormFields& fields, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& [k, v] : fields)
    if (k == name) out.push_back(v);
  return out;
}

std::map<std::string, std::string> parse_cookie_header(std::string_view header) {
  std::map<std::string, std::string> out;
  size_t start = 0;
  while (start < header.size()) {
    size_t semi = header.find(';', start);
    if (semi == std::string_view::npos) semi = header.size();
    std::string_view item = header.substr(start, semi - start);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    size_t eq = item.find('=');
    // Items with no '=' or an empty name are dropped. emplace does not overwrite, so for a
    // repeated name the first value wins.
    if (eq != std::string_view::npos && eq > 0)
      out.emplace(std::string(item.substr(0, eq)), std::string(item.substr(eq + 1)));
    start = semi + 1;
  }
  return out;
}

std::string random_token(size_t length, std::string_view alphabet) {
  std::string out;
  out.reserve(length);
  // randombytes_uniform picks an index evenly in [0, alphabet.size()). The alphabet must not be
  // empty.
  for (size_t i = 0; i < length; ++i) out += alphabet[randombytes_uniform(static_cast<uint32_t>(alphabet.size()))];
  return out;
}

std::string md5_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_md5(), nullptr);
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    // Lowercase hex, two digits per byte, so an MD5 digest gives 32 characters.
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xF];
  }
  return out;
}

std::string local_date(std::time_t when, int days) {
  // The day offset is added in seconds before the local-time conversion, e.g. days = 1 gives the
  // date 24 hours later.
  std::time_t t = when + static_cast<std::time_t>(days) * 86400;
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  // The format yields 10 characters plus NUL, which fits in the 16-byte buffer.
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

std::time_t now_seconds() { return std::time(nullptr); }

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // The encoded-length macro counts the terminating NUL, so the string is trimmed back to the text
  // that sodium_bin2base64 wrote.
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

bool from_base64(std::string_view text, std::string& out) {
  // Decoded data is always shorter than its base64 text, so the input length is a big enough
  // buffer.
  std::string buf(text.size(), '\0');
  size_t len = 0;
  // The ignore set is null, so any whitespace or other stray character makes decoding fail. `out`
  // is left untouched on failure.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(buf.data()), buf.size(), text.data(), text.size(), nullptr,
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return false;
  buf.resize(len);
  out = std::move(buf);
  return true;
}

}  // namespace demo
