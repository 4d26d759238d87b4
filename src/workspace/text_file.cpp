// SPDX-License-Identifier: MIT
#include "workspace/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/ucsdet.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace rd {
namespace {

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
struct DetectorCloser {
  void operator()(UCharsetDetector* d) const { ucsdet_close(d); }
};

// The bytes in `charset`, strictly: nullopt when a byte sequence is not valid in it
// (no substitution characters slip in).
std::optional<std::u16string> convert_strictly(std::string_view bytes, const char* charset) {
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX / 2)) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterCloser> converter(ucnv_open(charset, &status));
  if (U_FAILURE(status)) return std::nullopt;
  ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return std::nullopt;
  // Every charset here gives at most one UTF-16 unit per byte, plus a pair at the end.
  std::u16string out(bytes.size() + 2, u'\0');
  const int32_t length = ucnv_toUChars(converter.get(), out.data(), static_cast<int32_t>(out.size()), bytes.data(),
                                       static_cast<int32_t>(bytes.size()), &status);
  if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING) return std::nullopt;
  out.resize(static_cast<std::size_t>(length));
  return out;
}

struct Guess {
  std::string charset;
  int confidence = 0;
};

// ICU's detector's matches, best first.
std::vector<Guess> detect(std::string_view bytes) {
  std::vector<Guess> guesses;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCharsetDetector, DetectorCloser> detector(ucsdet_open(&status));
  if (U_FAILURE(status)) return guesses;
  ucsdet_setText(detector.get(), bytes.data(), static_cast<int32_t>(bytes.size()), &status);
  int32_t count = 0;
  const UCharsetMatch** matches = ucsdet_detectAll(detector.get(), &count, &status);
  if (U_FAILURE(status) || !matches) return guesses;
  for (int32_t i = 0; i < count; ++i) {
    UErrorCode s = U_ZERO_ERROR;
    const char* name = ucsdet_getName(matches[i], &s);
    const int32_t confidence = ucsdet_getConfidence(matches[i], &s);
    if (U_SUCCESS(s) && name) guesses.push_back({name, confidence});
  }
  return guesses;
}

// Without a byte-order mark a UTF-16 or UTF-32 guess is only a guess about NUL-free
// bytes, which those encodings would hardly give.
bool is_wide_charset(const std::string& charset) {
  return charset.rfind("UTF-16", 0) == 0 || charset.rfind("UTF-32", 0) == 0;
}

constexpr int kSureConfidence = 50;

// The decoding of bytes that are not UTF-8 and carry no byte-order mark.
TextFileContent decode_legacy(std::string_view bytes) {
  TextFileContent content;
  const std::vector<Guess> guesses = detect(bytes);
  const Guess* best = guesses.empty() ? nullptr : &guesses.front();
  auto take = [&](const std::string& charset) -> bool {
    std::optional<std::u16string> text = convert_strictly(bytes, charset.c_str());
    if (!text) return false;
    content.status = TextFileStatus::Ok;
    content.text = std::move(*text);
    content.encoding = charset;
    return true;
  };
  if (best && best->charset != "GB18030" && best->confidence >= kSureConfidence && !is_wide_charset(best->charset) &&
      take(best->charset)) {
    return content;
  }
  if (take("GB18030")) return content;
  for (const Guess& guess : guesses) {
    if (!is_wide_charset(guess.charset) && take(guess.charset)) return content;
  }
  content.status = TextFileStatus::UnknownEncoding;
  return content;
}

// Control characters other than the white space of a text file.
bool is_stray_control(char16_t c) {
  if (c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == u'\v') return false;
  return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F);
}

// More than one character in a hundred is a control character: a binary file that
// happens to decode (or a text that is no use to rewrite).
bool looks_binary(std::u16string_view text) {
  std::size_t controls = 0;
  for (const char16_t c : text) controls += is_stray_control(c) ? 1 : 0;
  return controls > text.size() / 100;
}

// CR LF and lone CR become LF: the input box counts every unit, and a line break is
// one character to the user.
std::u16string unify_line_breaks(std::u16string text) {
  std::size_t out = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\r') {
      text[out++] = u'\n';
      if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    } else {
      text[out++] = text[i];
    }
  }
  text.resize(out);
  return text;
}

// The length of the UTF-8 sequence at `at` when it is a well-formed one (no
// overlong form, no surrogate, nothing past U+10FFFF), else 0.
std::size_t utf8_sequence(std::string_view bytes, std::size_t at, char32_t& code) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  char32_t min = 0;
  if (lead < 0x80) {
    code = lead;
    return 1;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (at + length > bytes.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

// UTF-8 read with each run of broken bytes as one U+FFFD. `multi`: the well-formed
// sequences of more than one byte; `broken`: the runs replaced.
std::u16string decode_utf8_leniently(std::string_view bytes, std::size_t& multi, std::size_t& broken) {
  std::u16string out;
  out.reserve(bytes.size());
  multi = broken = 0;
  bool in_run = false;
  for (std::size_t at = 0; at < bytes.size();) {
    char32_t code = 0;
    const std::size_t length = utf8_sequence(bytes, at, code);
    if (length == 0) {
      if (!in_run) {
        out += u'\uFFFD';
        ++broken;
      }
      in_run = true;
      ++at;
      continue;
    }
    in_run = false;
    if (length > 1) ++multi;
    if (code >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(code);
    }
    at += length;
  }
  return out;
}

}  // namespace

TextFileContent decode_text_bytes(std::string_view bytes) {
  TextFileContent content;
  auto starts_with = [&](std::string_view mark) { return bytes.substr(0, mark.size()) == mark; };
  std::optional<std::u16string> text;
  std::string encoding;
  std::size_t damaged = 0;
  // Broken UTF-8 is still UTF-8 when the mark says so, or when far more of its
  // sequences are whole ones beyond ASCII than broken ones (another encoding's
  // bytes, GB18030's above all, seldom form even one).
  auto damaged_utf8 = [&](std::string_view body, bool marked) {
    std::size_t multi = 0, broken = 0;
    std::u16string lenient = decode_utf8_leniently(body, multi, broken);
    if (!marked && (multi == 0 || broken * 2 > multi)) return false;
    text = std::move(lenient);
    encoding = "UTF-8";
    damaged = broken;
    return true;
  };
  if (starts_with("\xEF\xBB\xBF")) {
    encoding = "UTF-8";
    text = convert_strictly(bytes.substr(3), "UTF-8");
    if (!text && !std::memchr(bytes.data(), '\0', bytes.size())) damaged_utf8(bytes.substr(3), true);
  } else if (starts_with("\xFF\xFE") || starts_with("\xFE\xFF")) {
    encoding = bytes[0] == '\xFF' ? "UTF-16LE" : "UTF-16BE";
    const std::string_view body = bytes.substr(2);
    // An odd byte at the end is half a unit: the file was cut.
    if (body.size() % 2 == 0) text = convert_strictly(body, encoding.c_str());
  } else if (bytes.empty()) {
    text.emplace();
  } else if (std::memchr(bytes.data(), '\0', bytes.size())) {
    content.status = TextFileStatus::Binary;
    return content;
  } else if ((text = convert_strictly(bytes, "UTF-8"))) {
    encoding = "UTF-8";
  } else if (!damaged_utf8(bytes, false)) {
    content = decode_legacy(bytes);
    if (content.status != TextFileStatus::Ok) return content;
    text = std::move(content.text);
    encoding = content.encoding;
  }
  if (!text) {
    content.status = TextFileStatus::UnknownEncoding;
    return content;
  }
  if (text->empty()) {
    content.status = TextFileStatus::Empty;
    return content;
  }
  if (text->find(u'\0') != std::u16string::npos || looks_binary(*text)) {
    content.status = TextFileStatus::Binary;
    return content;
  }
  content.status = TextFileStatus::Ok;
  content.text = unify_line_breaks(std::move(*text));
  content.encoding = encoding;
  content.damaged = damaged;
  return content;
}

TextFileContent read_text_file(const std::string& path, std::size_t max_bytes) {
  TextFileContent content;
  auto unreadable = [&](int error) {
    content.status = TextFileStatus::Unreadable;
    content.error = std::strerror(error);
    return content;
  };
  // Without waiting: opening a pipe for reading waits for a writer, perhaps forever.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return unreadable(errno);
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) return unreadable(errno);
  if (S_ISDIR(info.st_mode)) return unreadable(EISDIR);
  if (!S_ISREG(info.st_mode)) {
    content.status = TextFileStatus::NotAFile;
    content.special = S_ISFIFO(info.st_mode)                           ? SpecialFile::Pipe
                      : S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode) ? SpecialFile::Device
                      : S_ISSOCK(info.st_mode)                         ? SpecialFile::Socket
                                                                       : SpecialFile::Other;
    return content;
  }
  // A regular file: reads wait for the disk as usual.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (static_cast<std::size_t>(info.st_size) > max_bytes) {
    content.status = TextFileStatus::TooLarge;
    return content;
  }
  // Read to the end whatever the size said (the file may grow meanwhile), but never
  // past the limit.
  std::string bytes;
  bytes.resize(max_bytes + 1);
  std::size_t have = 0;
  while (have < bytes.size()) {
    const ssize_t got = ::read(fd, bytes.data() + have, bytes.size() - have);
    if (got < 0) {
      if (errno == EINTR) continue;
      return unreadable(errno);
    }
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  if (have > max_bytes) {
    content.status = TextFileStatus::TooLarge;
    return content;
  }
  bytes.resize(have);
  return decode_text_bytes(bytes);
}

}  // namespace rd
