// SPDX-License-Identifier: MIT
#include "workspace/document_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/ustring.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <pugixml.hpp>

namespace rd {
namespace {

// ---- text ----------------------------------------------------------------------

std::u16string utf16_of(std::string_view utf8) {
  // Empty input and input longer than ICU's 32-bit lengths both give an empty result, and so does
  // a conversion failure, so a caller cannot tell any of these apart from an empty text.
  if (utf8.empty() || utf8.size() > static_cast<std::size_t>(INT32_MAX)) return {};
  std::u16string out(utf8.size(), u'\0');  // never more units than bytes
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  // Invalid UTF-8 does not fail the conversion: each bad sequence becomes U+FFFD (the substitution
  // argument), so a stray 0xFF byte yields one U+FFFD unit.
  u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &length, utf8.data(),
                       static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return {};
  // Trims the buffer to the units actually written: "é" is two bytes, so the buffer starts at 2
  // units and ends at 1.
  out.resize(static_cast<std::size_t>(length));
  return out;
}

// UTF-8 of the characters XML 1.0 can carry: other control characters and the
// non-characters U+FFFE and U+FFFF are dropped, a lone surrogate becomes U+FFFD.
void append_xml_utf8(std::string& out, std::u16string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    // A high surrogate followed by a low one is one code point: D83D DE00 gives 0x10000 + (0x3D <<
    // 10) + 0x200 = 0x1F600, and `++i` consumes the low unit so it is not read again.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    // Carriage return is below 0x20 and is neither tab nor newline, so it is dropped here too;
    // only tab and newline survive among the control characters.
    if ((c < 0x20 && c != u'\t' && c != u'\n') || c == 0xFFFE || c == 0xFFFF) continue;
    // Plain UTF-8 encoding by range. For U+00E9, 0xE9 >> 6 = 3 gives lead byte 0xC3, and 0xE9 &
    // 0x3F = 0x29 gives continuation byte 0xA9.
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
      // Only reached for code points from a surrogate pair, so c is at most 0x10FFFF and fits four
      // bytes.
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
}

// The name without its namespace prefix: documents are read by local names, as the
// prefixes are only conventions.
std::string_view local_name(const char* name) {
  // Cuts at the first colon only; a name without a colon is returned whole. The view points into
  // pugixml's own string.
  const char* colon = std::strchr(name, ':');
  return colon ? colon + 1 : name;
}

// Walks the descendants of `node` depth-first and stops at the first element whose local name
// matches.
bool has_descendant(pugi::xml_node node, std::string_view name) {
  return !node.find_node(
                  [&](pugi::xml_node n) { return n.type() == pugi::node_element && local_name(n.name()) == name; })
              .empty();
}

// Deeper nesting than any editor writes: a crafted file, refused as damaged rather
// than walked at the stack's expense.
constexpr int kMaxDepth = 200;

// ---- the zip package -----------------------------------------------------------

struct ZipDiscard {
  // Discards rather than closes, because the archive is opened read-only and nothing is ever to be
  // written back.
  void operator()(zip_t* z) const { zip_discard(z); }
};

// Call `open` once before `has` or `read`. `unpacked_` is summed across every `read`, so the limit
// covers all parts unpacked from one package, including `_rels/.rels` and `mimetype`.
class Package {
 public:
  explicit Package(const DocumentLimits& limits) : limits_(limits) {}

  DocumentFileStatus open(std::string_view bytes) {
    zip_error_t error;
    zip_error_init(&error);
    // Until `zip_open_from_source` succeeds the source belongs to this code, hence the
    // `zip_source_free` on failure; after success the archive owns it.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (!source) return DocumentFileStatus::Damaged;
    zip_.reset(zip_open_from_source(source, ZIP_RDONLY, &error));
    zip_error_fini(&error);
    if (!zip_) {
      zip_source_free(source);
      return DocumentFileStatus::Damaged;
    }
    const zip_int64_t count = zip_get_num_entries(zip_.get(), 0);
    if (count < 0) return DocumentFileStatus::Damaged;
    // The entry count is checked before any header is read, so an archive with millions of entries
    // is refused without walking them.
    if (static_cast<std::uint64_t>(count) > limits_.max_entries) return DocumentFileStatus::TooLargeUnpacked;
    // What the headers say first: a bomb that admits its size is refused unread.
    std::uint64_t stated = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
      zip_stat_t st;
      if (zip_stat_index(zip_.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0) return DocumentFileStatus::Damaged;
      // Entries whose header gives no size add nothing here; `read` still counts their real bytes.
      // With a 100 MB limit and two entries each stating 60 MB, the second one trips the check.
      if (st.valid & ZIP_STAT_SIZE) stated += st.size;
      if (stated > limits_.max_unpacked_bytes) return DocumentFileStatus::TooLargeUnpacked;
    }
    return DocumentFileStatus::Ok;
  }

  bool has(const char* name) const { return zip_name_locate(zip_.get(), name, 0) >= 0; }

  // Unpacks the part `name` into `out`, counting every byte against the limit for
  // all parts read (whatever its header said). NotDocument when there is no such part.
  DocumentFileStatus read(const char* name, std::string& out) {
    out.clear();
    // Flags 0 means the exact, case-sensitive name.
    const zip_int64_t index = zip_name_locate(zip_.get(), name, 0);
    if (index < 0) return DocumentFileStatus::NotDocument;
    zip_stat_t st;
    if (zip_stat_index(zip_.get(), static_cast<zip_uint64_t>(index), 0, &st) != 0) return DocumentFileStatus::Damaged;
    // The header's encryption method is checked first, so an encrypted part is reported without
    // trying to open it.
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) {
      return DocumentFileStatus::Encrypted;
    }
    zip_file_t* file = zip_fopen_index(zip_.get(), static_cast<zip_uint64_t>(index), 0);
    if (!file) {
      // When opening fails, the archive's last error tells a missing or wrong password or an
      // unsupported cipher (reported as Encrypted) from other damage.
      const int code = zip_error_code_zip(zip_get_error(zip_.get()));
      return code == ZIP_ER_NOPASSWD || code == ZIP_ER_WRONGPASSWD || code == ZIP_ER_ENCRNOTSUPP
                 ? DocumentFileStatus::Encrypted
                 : DocumentFileStatus::Damaged;
    }
    // Closes the file on every return below, including the early Damaged and TooLargeUnpacked
    // returns.
    struct Closer {
      zip_file_t* f;
      ~Closer() { zip_fclose(f); }
    } closer{file};
    // Reserves only when the stated size fits in what the limit has left, so a header claiming a
    // huge size cannot force a large allocation before any byte is read.
    if ((st.valid & ZIP_STAT_SIZE) && st.size <= limits_.max_unpacked_bytes - unpacked_) {
      out.reserve(static_cast<std::size_t>(st.size));
    }
    char buffer[64 * 1024];
    for (;;) {
      const zip_int64_t got = zip_fread(file, buffer, sizeof buffer);
      if (got < 0) return DocumentFileStatus::Damaged;  // a CRC or size mismatch, a broken stream
      if (got == 0) break;
      // Each chunk is counted before it is appended, and the check uses the running total for the
      // package, not the part's own header.
      unpacked_ += static_cast<std::size_t>(got);
      if (unpacked_ > limits_.max_unpacked_bytes) {
        // The partial output is freed rather than only emptied, since it may already hold close to
        // the limit.
        out.clear();
        out.shrink_to_fit();
        return DocumentFileStatus::TooLargeUnpacked;
      }
      out.append(buffer, static_cast<std::size_t>(got));
    }
    return DocumentFileStatus::Ok;
  }

 private:
  DocumentLimits limits_;
  std::unique_ptr<zip_t, ZipDiscard> zip_;
  // Bytes unpacked so far by all `read` calls on this package.
  std::size_t unpacked_ = 0;
};

// The most elements and attributes a part may hold. The tree takes some 64 bytes a
// node, so a part of 100 MB made of "<a/>" alone would need well over a gigabyte;
// four million is some ten million characters of Word text, far more than any
// article, and keeps the tree within a few hundred megabytes.
constexpr std::size_t kMaxMarkup = 4'000'000;

// Uses '<' as a proxy for elements and '=' for attributes; a part above kMaxMarkup of them is
// refused before pugixml builds any tree.
bool too_much_markup(std::string_view xml) {
  // Counted in blocks with byte-wide sums, which the compiler turns into vector
  // compares: a plain count took a tenth of the whole opening of a Word document.
  std::size_t marks = 0;
  // Blocks of 127 bytes keep each byte-wide sum at most 254, so `block` never wraps. A 300-byte
  // part is summed as blocks starting at 0, 127 and 254, the last one 46 bytes long.
  for (std::size_t at = 0; at < xml.size(); at += 127) {
    const std::size_t end = std::min(xml.size(), at + 127);
    std::uint8_t block = 0;  // at most 2 * 127
    for (std::size_t i = at; i < end; ++i) block += static_cast<std::uint8_t>((xml[i] == '<') + (xml[i] == '='));
    marks += block;
  }
  return marks > kMaxMarkup;
}

// Parses in place, so `bytes` is modified and must outlive `doc`, whose strings point into it.
DocumentFileStatus parse_xml(std::string& bytes, pugi::xml_document& doc) {
  // Text nodes of white space alone are text in both formats (a run of " ").
  const pugi::xml_parse_result parsed =
      doc.load_buffer_inplace(bytes.data(), bytes.size(), pugi::parse_default | pugi::parse_ws_pcdata);
  return parsed ? DocumentFileStatus::Ok : DocumentFileStatus::Damaged;
}

// ---- reading Word ----------------------------------------------------------------

class DocxReader {
 public:
  // Appends paragraphs and skip counts to `out`; a reader is used once per document.
  explicit DocxReader(DocumentContent& out) : out_(out) {}

  // Looks for the body among the root's direct children by local name; false when there is none or
  // when any level of the walk went past kMaxDepth.
  bool read(pugi::xml_node document) {
    const pugi::xml_node body = document.find_child([](pugi::xml_node n) { return local_name(n.name()) == "body"; });
    if (!body) return false;
    blocks(body, 0);
    return !too_deep_;
  }

 private:
  // Only the listed wrappers are entered; any other block-level element, such as section
  // properties or bookmarks, adds nothing.
  void blocks(pugi::xml_node parent, int depth) {
    if (depth > kMaxDepth) {
      too_deep_ = true;
      return;
    }
    for (pugi::xml_node n = parent.first_child(); n; n = n.next_sibling()) {
      if (n.type() != pugi::node_element) continue;
      const std::string_view name = local_name(n.name());
      // Each paragraph element gives exactly one entry, even when it holds no text, so blank
      // paragraphs keep their place.
      if (name == "p") {
        std::string text;
        runs(n, text, depth + 1);
        out_.paragraphs.push_back(utf16_of(text));
      } else if (name == "tbl") {
        // A table is counted but not entered, so paragraphs inside its cells are not read.
        ++out_.skipped_tables;
      } else if (name == "sdt" || name == "sdtContent" || name == "customXml" || name == "ins" || name == "moveTo") {
        blocks(n, depth + 1);
      }
    }
  }

  // Gathers a paragraph's text as UTF-8 into `text`; it is converted to UTF-16 once, by the
  // caller.
  void runs(pugi::xml_node parent, std::string& text, int depth) {
    if (depth > kMaxDepth) {
      too_deep_ = true;
      return;
    }
    for (pugi::xml_node n = parent.first_child(); n; n = n.next_sibling()) {
      if (n.type() != pugi::node_element) continue;  // text outside w:t is layout
      const std::string_view name = local_name(n.name());
      if (name == "t") {
        for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
          // Only text and CDATA children of a text element are taken; comments and processing
          // instructions inside it are ignored.
          if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) text += c.value();
        }
      } else if (name == "tab") {
        text += '\t';
      } else if (name == "br" || name == "cr") {
        text += '\n';
      } else if (name == "noBreakHyphen") {
        text += '-';
      } else if (name == "drawing") {
        // A drawing counts as an image only when it holds a picture fill; shapes and charts
        // without one are not counted.
        if (has_descendant(n, "blip")) ++out_.skipped_images;
      } else if (name == "pict") {
        if (has_descendant(n, "imagedata")) ++out_.skipped_images;
      } else if (name == "AlternateContent") {
        // The same drawing in several forms: the first one counts.
        pugi::xml_node first = n.find_child([](pugi::xml_node c) { return local_name(c.name()) == "Choice"; });
        if (!first) first = n.find_child([](pugi::xml_node c) { return local_name(c.name()) == "Fallback"; });
        if (first) runs(first, text, depth + 1);
      } else if (name == "pPr" || name == "rPr" || name == "del" || name == "moveFrom" || name == "delText" ||
                 name == "instrText" || name == "delInstrText" || name == "object" || name == "footnoteReference" ||
                 name == "endnoteReference" || name == "commentReference" || name == "annotationRef" ||
                 name == "fldData" || name == "sym" || name == "softHyphen" || name == "tbl" || name == "sdtPr" ||
                 name == "sdtEndPr" || name == "rt") {
        // Formatting, deleted text, field codes, references, embedded objects,
        // content controls' settings, the pronunciation above ruby text.
      } else {
        // Any unlisted element is entered, so its nested text elements still reach the paragraph.
        runs(n, text, depth + 1);  // runs, hyperlinks, insertions, fields' results, content controls
      }
    }
  }

  DocumentContent& out_;
  // Set at any level of recursion; `read` then reports the whole document as damaged.
  bool too_deep_ = false;
};

// ---- reading OpenDocument --------------------------------------------------------

class OdtReader {
 public:
  explicit OdtReader(DocumentContent& out) : out_(out) {}

  // Here the body and text elements are found by their prefixed names, unlike the local names used
  // everywhere else.
  bool read(pugi::xml_node document_content) {
    const pugi::xml_node text = document_content.child("office:body").child("office:text");
    if (!text) return false;
    blocks(text, 0);
    return !too_deep_;
  }

 private:
  void blocks(pugi::xml_node parent, int depth) {
    if (depth > kMaxDepth) {
      too_deep_ = true;
      return;
    }
    for (pugi::xml_node n = parent.first_child(); n; n = n.next_sibling()) {
      if (n.type() != pugi::node_element) continue;
      const std::string_view name = local_name(n.name());
      // Headings and paragraphs are both one entry each.
      if (name == "p" || name == "h") {
        Paragraph p;
        inlines(n, p, depth + 1);
        out_.paragraphs.push_back(utf16_of(p.text));
      } else if (name == "table") {
        ++out_.skipped_tables;
      } else if (name == "frame") {
        // A frame at block level is never entered, so a text box's paragraphs are not read.
        if (has_descendant(n, "image")) ++out_.skipped_images;
      } else if (name == "list" || name == "list-item" || name == "list-header" || name == "section") {
        blocks(n, depth + 1);
      }
    }
  }

  // White space in a paragraph's text collapses to one space and is dropped at the
  // paragraph's start; text:s, text:tab and text:line-break are the literal ones.
  struct Paragraph {
    std::string text;
    bool pending_space = false;
    // Emits at most one space for any run of white space, and none at the paragraph's start.
    // Tracing "a  b": 'a' is added, both spaces set `pending_space`, 'b' flushes one space, giving
    // "a b".
    void flush() {
      if (pending_space && !text.empty()) text += ' ';
      pending_space = false;
    }
  };

  void inlines(pugi::xml_node parent, Paragraph& p, int depth) {
    if (depth > kMaxDepth) {
      too_deep_ = true;
      return;
    }
    for (pugi::xml_node n = parent.first_child(); n; n = n.next_sibling()) {
      // Only the four XML white-space characters collapse; other characters, including U+3000, are
      // kept as they are.
      if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) {
        for (const char* c = n.value(); *c; ++c) {
          if (*c == ' ' || *c == '\t' || *c == '\n' || *c == '\r') {
            p.pending_space = true;
          } else {
            p.flush();
            p.text += *c;
          }
        }
        continue;
      }
      if (n.type() != pugi::node_element) continue;
      const std::string_view name = local_name(n.name());
      if (name == "s") {
        p.flush();
        // A missing count means one space; "0" is raised to 1 and 5000 is cut to 1000, so a
        // crafted count cannot blow up the paragraph.
        const unsigned count = std::clamp(n.attribute("text:c").as_uint(1), 1u, 1000u);
        p.text.append(count, ' ');
      } else if (name == "tab") {
        p.flush();
        p.text += '\t';
      } else if (name == "line-break") {
        p.flush();
        // A space pending before a line break is dropped, so "a <line-break/>" gives "a\n", not "a
        // \n".
        p.pending_space = false;
        p.text += '\n';
      } else if (name == "frame") {
        if (has_descendant(n, "image")) ++out_.skipped_images;
      } else if (name == "note" || name == "annotation" || name == "annotation-end" || name == "ruby-text" ||
                 name == "tracked-changes" || std::string_view(n.name()).substr(0, 5) == "draw:") {
        // Footnotes, comments, ruby annotations, shapes.
      } else {
        inlines(n, p, depth + 1);  // spans, links, fields' shown text
      }
    }
  }

  DocumentContent& out_;
  bool too_deep_ = false;
};

// ---- finding the document in the package -----------------------------------------

constexpr std::string_view kOdtMime = "application/vnd.oasis.opendocument.text";

// The main part of a Word package: the target of the package's officeDocument
// relationship (word/document.xml as Word writes it).
std::string docx_main_part(Package& package) {
  // Reading the relationships counts against the package's unpacked limit like any part.
  std::string rels;
  if (package.read("_rels/.rels", rels) == DocumentFileStatus::Ok) {
    pugi::xml_document doc;
    if (parse_xml(rels, doc) == DocumentFileStatus::Ok) {
      for (pugi::xml_node r : doc.document_element().children()) {
        const std::string_view type = r.attribute("Type").as_string();
        const std::string_view suffix = "/officeDocument";
        // Any relationship Type ending in /officeDocument matches, whatever namespace comes before
        // it; the first match wins.
        if (type.size() >= suffix.size() && type.substr(type.size() - suffix.size()) == suffix) {
          std::string target = r.attribute("Target").as_string();
          while (!target.empty() && target.front() == '/') target.erase(0, 1);
          if (!target.empty()) return target;
        }
      }
    }
  }
  // Used when the relationships are missing, unparsable or name no main part.
  return "word/document.xml";
}

DocumentContent decode_zip(std::string_view bytes, const DocumentLimits& limits) {
  DocumentContent content;
  // Resets everything, so a failure never carries a format or paragraphs already set.
  auto fail = [&](DocumentFileStatus status) {
    content = DocumentContent{};
    content.status = status;
    return content;
  };
  Package package(limits);
  if (const DocumentFileStatus opened = package.open(bytes); opened != DocumentFileStatus::Ok) return fail(opened);

  std::string part;
  DocumentFileStatus status = DocumentFileStatus::Ok;
  // A mimetype entry decides first: when present, the file must be OpenDocument text or it is
  // refused, even if Word parts are present too.
  if (package.has("mimetype")) {
    std::string mime;
    if ((status = package.read("mimetype", mime)) != DocumentFileStatus::Ok) return fail(status);
    while (!mime.empty() && std::isspace(static_cast<unsigned char>(mime.back()))) mime.pop_back();
    // .odt, and its template (.ott) and master document forms.
    if (std::string_view(mime).substr(0, kOdtMime.size()) != kOdtMime) return fail(DocumentFileStatus::NotDocument);
    content.format = DocumentFormat::Odt;
    status = package.read("content.xml", part);
  } else if (package.has("[Content_Types].xml")) {
    content.format = DocumentFormat::Docx;
    // The returned string is a temporary that lives to the end of this statement, which covers the
    // whole `read` call using its pointer.
    status = package.read(docx_main_part(package).c_str(), part);
  } else if (package.has("word/document.xml")) {
    content.format = DocumentFormat::Docx;
    status = package.read("word/document.xml", part);
  } else if (package.has("content.xml")) {
    content.format = DocumentFormat::Odt;
    status = package.read("content.xml", part);
  } else {
    return fail(DocumentFileStatus::NotDocument);
  }
  // A named part that is missing: the package is broken.
  if (status == DocumentFileStatus::NotDocument) return fail(DocumentFileStatus::Damaged);
  if (status != DocumentFileStatus::Ok) return fail(status);

  // Checked before parsing, because the pugixml tree is what would take the memory.
  if (too_much_markup(part)) return fail(DocumentFileStatus::TooLargeUnpacked);
  pugi::xml_document doc;
  if (parse_xml(part, doc) != DocumentFileStatus::Ok) return fail(DocumentFileStatus::Damaged);
  const pugi::xml_node root = doc.document_element();
  bool read = false;
  if (content.format == DocumentFormat::Docx) {
    if (local_name(root.name()) != "document") return fail(DocumentFileStatus::NotDocument);  // a workbook, slides
    read = DocxReader(content).read(root);
  } else {
    // Two root local names are accepted; any other root in an OpenDocument package is damage, not
    // another kind of document.
    if (local_name(root.name()) != "document-content" && local_name(root.name()) != "document") {
      return fail(DocumentFileStatus::Damaged);
    }
    // A content part without a text body (a spreadsheet, a drawing) is NotDocument rather than
    // Damaged.
    if (!root.child("office:body").child("office:text")) return fail(DocumentFileStatus::NotDocument);
    read = OdtReader(content).read(root);
  }
  if (!read) return fail(DocumentFileStatus::Damaged);
  const bool any_text = std::any_of(content.paragraphs.begin(), content.paragraphs.end(), [](const std::u16string& p) {
    // Paragraphs made only of space, tab, newline and U+3000 do not count as text.
    return p.find_first_not_of(u" \t\n\u3000") != std::u16string::npos;
  });
  if (!any_text) {
    // An all-blank document returns no paragraphs, so callers do not show empty lines with the
    // Empty status.
    content.paragraphs.clear();
    content.status = DocumentFileStatus::Empty;
    return content;
  }
  content.status = DocumentFileStatus::Ok;
  return content;
}

// ---- writing ---------------------------------------------------------------------

struct StringWriter : pugi::xml_writer {
  std::string bytes;
  // Each chunk pugixml emits is appended as it comes; the whole document ends up in `bytes`.
  void write(const void* data, std::size_t size) override { bytes.append(static_cast<const char*>(data), size); }
};

std::string serialize(const pugi::xml_document& doc) {
  StringWriter writer;
  // No indentation: white space inside a paragraph would be text.
  doc.save(writer, "", pugi::format_raw, pugi::encoding_utf8);
  return writer.bytes;
}

// Both writers start from this declaration, so every generated part states UTF-8 and standalone.
pugi::xml_document new_xml() {
  pugi::xml_document doc;
  pugi::xml_node declaration = doc.append_child(pugi::node_declaration);
  declaration.append_attribute("version") = "1.0";
  declaration.append_attribute("encoding") = "UTF-8";
  declaration.append_attribute("standalone") = "yes";
  return doc;
}

// A paragraph cut into text, tabs and line breaks (a CR LF or lone CR is one break).
template <typename OnText, typename OnTab, typename OnBreak>
void split_paragraph(std::u16string_view paragraph, OnText on_text, OnTab on_tab, OnBreak on_break) {
  // The loop runs one past the end so the last piece of text is reported. "a\tb\r\nc" gives text
  // "a", tab, text "b", one break, text "c"; an empty paragraph gives no calls at all.
  std::size_t start = 0;
  for (std::size_t i = 0; i <= paragraph.size(); ++i) {
    const bool end = i == paragraph.size();
    const char16_t c = end ? u'\0' : paragraph[i];
    if (!end && c != u'\t' && c != u'\n' && c != u'\r') continue;
    if (i > start) on_text(paragraph.substr(start, i - start));
    if (c == u'\t') on_tab();
    if (c == u'\n' || (c == u'\r')) {
      on_break();
      // Skips the LF after a CR, so CR LF is one break and not two.
      if (c == u'\r' && i + 1 < paragraph.size() && paragraph[i + 1] == u'\n') ++i;
    }
    start = i + 1;
  }
}

// One run per paragraph, holding text pieces, tabs and breaks in order.
std::string docx_document_xml(const std::vector<std::u16string>& paragraphs) {
  pugi::xml_document doc = new_xml();
  pugi::xml_node root = doc.append_child("w:document");
  root.append_attribute("xmlns:w") = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
  pugi::xml_node body = root.append_child("w:body");
  std::string utf8;
  for (const std::u16string& paragraph : paragraphs) {
    pugi::xml_node p = body.append_child("w:p");
    // An empty paragraph is still written as an empty paragraph element, so the count read back
    // matches.
    if (paragraph.empty()) continue;
    pugi::xml_node r = p.append_child("w:r");
    split_paragraph(
        paragraph,
        [&](std::u16string_view text) {
          utf8.clear();
          append_xml_utf8(utf8, text);
          // A piece made only of characters XML cannot carry becomes nothing rather than an empty
          // text element.
          if (utf8.empty()) return;
          pugi::xml_node t = r.append_child("w:t");
          // Keeps spaces at the ends of each text piece, which a reader could otherwise trim.
          t.append_attribute("xml:space") = "preserve";
          t.append_child(pugi::node_pcdata).set_value(utf8.c_str());
        },
        [&] { r.append_child("w:tab"); }, [&] { r.append_child("w:br"); });
  }
  return serialize(doc);
}

std::string odt_content_xml(const std::vector<std::u16string>& paragraphs) {
  pugi::xml_document doc = new_xml();
  pugi::xml_node root = doc.append_child("office:document-content");
  root.append_attribute("xmlns:office") = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";
  root.append_attribute("xmlns:text") = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";
  root.append_attribute("office:version") = "1.2";
  pugi::xml_node text = root.append_child("office:body").append_child("office:text");
  std::string utf8;
  for (const std::u16string& paragraph : paragraphs) {
    pugi::xml_node p = text.append_child("text:p");
    // A space element without a count stands for one space.
    auto spaces = [&](std::size_t count) {
      pugi::xml_node s = p.append_child("text:s");
      if (count > 1) s.append_attribute("text:c") = static_cast<unsigned>(count);
    };
    // A space is written literally only where a reader cannot collapse or drop it:
    // alone, after other text and before more; every other space is a text:s.
    auto add_text = [&](std::u16string_view chunk) {
      utf8.clear();
      append_xml_utf8(utf8, chunk);
      std::size_t i = 0;
      std::string run;
      auto flush = [&] {
        if (!run.empty()) p.append_child(pugi::node_pcdata).set_value(run.c_str());
        run.clear();
      };
      while (i < utf8.size()) {
        if (utf8[i] != ' ') {
          run += utf8[i++];
          continue;
        }
        std::size_t n = 0;
        while (i + n < utf8.size() && utf8[i + n] == ' ') ++n;
        // A space is leading when nothing has been gathered and the paragraph's last child is not
        // text: at the start, or after a tab, break or space element. "  x" becomes a space
        // element with count 2, then "x".
        const bool leading = run.empty() && (p.last_child().type() != pugi::node_pcdata);
        if (leading) {
          flush();
          spaces(n);
        } else {
          run += ' ';
          if (n > 1) {
            flush();
            spaces(n - 1);
          }
        }
        i += n;
      }
      flush();
    };
    split_paragraph(
        paragraph, add_text, [&] { p.append_child("text:tab"); }, [&] { p.append_child("text:line-break"); });
    // Spaces at the very end: written as text:s so that no reader trims them.
    pugi::xml_node last = p.last_child();
    // Only a trailing text node needs this: "ab " was written as text "ab ", and is rewritten as
    // "ab" plus one space element. "ab  " already ended in a space element.
    if (last && last.type() == pugi::node_pcdata) {
      std::string value = last.value();
      std::size_t n = 0;
      while (n < value.size() && value[value.size() - 1 - n] == ' ') ++n;
      if (n > 0) {
        value.resize(value.size() - n);
        if (value.empty()) {
          // A text node made only of spaces is removed rather than left empty.
          p.remove_child(last);
        } else {
          last.set_value(value.c_str());
        }
        spaces(n);
      }
    }
  }
  return serialize(doc);
}

// Declares the main part at /word/document.xml, the same name as the relationships target below
// and the part written by `encode_document`.
constexpr char kDocxContentTypes[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "<Override PartName=\"/word/document.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
    "</Types>";
constexpr char kDocxRels[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"word/document.xml\"/>"
    "</Relationships>";
// Lists the package root with the text media type and the content part; no other part is listed.
constexpr char kOdtManifest[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" "
    "manifest:version=\"1.2\">"
    "<manifest:file-entry manifest:full-path=\"/\" manifest:version=\"1.2\" "
    "manifest:media-type=\"application/vnd.oasis.opendocument.text\"/>"
    "<manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>"
    "</manifest:manifest>";

// `name` points to a string literal that outlives every use.
struct Part {
  const char* name;
  std::string bytes;
  bool stored;  // uncompressed
};

// Builds the archive in memory and returns its bytes; nullopt on any libzip failure, with no
// partial result.
std::optional<std::string> zip_parts(const std::deque<Part>& parts) {
  zip_error_t error;
  zip_error_init(&error);
  // An empty buffer source is the write target; `zip_open_from_source` with ZIP_TRUNCATE fills it
  // when the archive is closed.
  zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_error_fini(&error);
  if (!target) return std::nullopt;
  struct SourceFree {
    zip_source_t* s;
    ~SourceFree() { zip_source_free(s); }
  } target_owner{target};
  zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, nullptr);
  if (!archive) return std::nullopt;
  // Adds a reference so that `zip_close` does not free the target; `target_owner` drops that
  // reference on every return.
  zip_source_keep(target);  // alive past zip_close, to read the archive back
  for (const Part& part : parts) {
    zip_source_t* source = zip_source_buffer(archive, part.bytes.data(), part.bytes.size(), 0);
    const zip_int64_t index = source ? zip_file_add(archive, part.name, source, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0) {
      // A source not taken by `zip_file_add` still belongs to this code and is freed here; on
      // success the archive owns it.
      if (source) zip_source_free(source);
      zip_discard(archive);
      return std::nullopt;
    }
    // Stored parts are not compressed; only the OpenDocument media type uses this.
    if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), part.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                                 0) != 0) {
      zip_discard(archive);
      return std::nullopt;
    }
  }
  // The archive is written into `target` only here; when closing fails the archive is still open
  // and is discarded.
  if (zip_close(archive) != 0) {
    zip_discard(archive);
    return std::nullopt;
  }
  // Reopens the target for reading, from the start, to copy out the finished archive.
  if (zip_source_open(target) != 0) return std::nullopt;
  std::string out;
  char buffer[64 * 1024];
  for (;;) {
    const zip_int64_t got = zip_source_read(target, buffer, sizeof buffer);
    if (got < 0) {
      zip_source_close(target);
      return std::nullopt;
    }
    if (got == 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  zip_source_close(target);
  return out;
}

std::u16string u16_of_number(std::size_t n) {
  const std::string digits = std::to_string(n);
  // `to_string` gives only ASCII digits, so widening each char gives the UTF-16 text.
  return std::u16string(digits.begin(), digits.end());
}

}  // namespace

DocumentContent decode_document_bytes(std::string_view bytes, const DocumentLimits& limits) {
  DocumentContent content;
  auto starts_with = [&](std::string_view magic) { return bytes.substr(0, magic.size()) == magic; };
  // These are the zip local file header and end-of-central-directory signatures; the second one
  // starts an archive with no entries.
  if (starts_with("PK\x03\x04") || starts_with("PK\x05\x06")) return decode_zip(bytes, limits);
  if (starts_with("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) {
    // A compound file: an old .doc, or a password-protected .docx, which Word wraps
    // encrypted in one (its stream "EncryptedPackage", named in UTF-16LE).
    static const std::string kEncrypted = [] {
      std::string name;
      // Each ASCII character followed by a zero byte is the name in UTF-16LE; built once, on first
      // use.
      for (const char c : std::string_view("EncryptedPackage")) name += {c, '\0'};
      return name;
    }();
    content.status = bytes.find(kEncrypted) != std::string_view::npos ? DocumentFileStatus::Encrypted
                                                                      : DocumentFileStatus::LegacyWord;
    return content;
  }
  // Anything else starting with "PK" is taken as a zip too broken to recognise.
  content.status = starts_with("PK") ? DocumentFileStatus::Damaged : DocumentFileStatus::NotDocument;
  return content;
}

DocumentContent read_document_file(const std::string& path, const DocumentLimits& limits) {
  DocumentContent content;
  auto unreadable = [&](int error) {
    content.status = DocumentFileStatus::Unreadable;
    content.error = std::strerror(error);
    return content;
  };
  // O_CLOEXEC keeps the descriptor from leaking into any child process started while the file is
  // open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return unreadable(errno);
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) return unreadable(errno);
  if (S_ISDIR(info.st_mode)) return unreadable(EISDIR);
  if (!S_ISREG(info.st_mode)) return unreadable(EINVAL);
  // The stated size is checked first, so an oversized file is refused without being read.
  if (static_cast<std::uint64_t>(info.st_size) > limits.max_file_bytes) {
    content.status = DocumentFileStatus::TooLarge;
    return content;
  }
  // To the end whatever the size said, but never past the limit.
  std::string bytes(static_cast<std::size_t>(info.st_size) + 1, '\0');
  std::size_t have = 0;
  for (;;) {
    if (have == bytes.size()) {
      // Once the buffer is past the limit, reading stops; `have` is then above the limit and the
      // file is reported TooLarge.
      if (bytes.size() > limits.max_file_bytes) break;
      bytes.resize(std::min(bytes.size() * 2, limits.max_file_bytes + 1));
    }
    const ssize_t got = ::read(fd, bytes.data() + have, bytes.size() - have);
    if (got < 0) {
      // A read interrupted by a signal is retried rather than reported.
      if (errno == EINTR) continue;
      return unreadable(errno);
    }
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  if (have > limits.max_file_bytes) {
    content.status = DocumentFileStatus::TooLarge;
    return content;
  }
  bytes.resize(have);
  return decode_document_bytes(bytes, limits);
}

// Paragraphs are joined with one '\n' between them and none at the end; no paragraphs give an
// empty text.
std::u16string document_text(const DocumentContent& content) {
  std::u16string text;
  for (std::size_t i = 0; i < content.paragraphs.size(); ++i) {
    if (i > 0) text += u'\n';
    text += content.paragraphs[i];
  }
  return text;
}

std::u16string skipped_note(const DocumentContent& content) {
  std::u16string note;
  // Counts are written in decimal; each part appears only when its count is above zero.
  if (content.skipped_tables > 0) note += u16_of_number(content.skipped_tables) + u" 个表格";
  if (content.skipped_images > 0) {
    if (!note.empty()) note += u"、";
    note += u16_of_number(content.skipped_images) + u" 张图片";
  }
  // No skipped tables or images give an empty note, without the prefix.
  return note.empty() ? note : u"已跳过 " + note;
}

std::u16string document_error_message(const DocumentContent& content) {
  switch (content.status) {
    case DocumentFileStatus::Ok:
      // Ok has no message; an empty text means there is nothing to show.
      return {};
    case DocumentFileStatus::Empty:
      return u"文档中没有文字。";
    case DocumentFileStatus::TooLarge:
      return u"文件超过 20 MB，无法打开。";
    case DocumentFileStatus::TooLargeUnpacked:
      return u"文件解压后过大（超过 100 MB 或结构异常庞大），可能是恶意构造的压缩包，已拒绝打开。";
    case DocumentFileStatus::Encrypted:
      return u"文档设有密码保护，请先在 Word 或 WPS 中取消密码，再打开。";
    case DocumentFileStatus::Damaged:
      return u"文件已损坏，无法读取其中的文字。";
    case DocumentFileStatus::LegacyWord:
      return u"这是旧版 Word 文档（.doc），请在 Word 或 WPS 中另存为 .docx，再打开。";
    case DocumentFileStatus::NotDocument:
      return u"这不是 Word 文档（.docx）或 OpenDocument 文本（.odt）。";
    case DocumentFileStatus::Unreadable:
      // The system error text saved by `read_document_file` is converted and appended.
      return u"无法读取文件：" + utf16_of(content.error);
  }
  // Reached only for a value outside the listed statuses.
  return {};
}

std::optional<DocumentFormat> document_format_of(std::string_view path) {
  auto ends_with = [&](std::string_view suffix) {
    if (path.size() < suffix.size()) return false;
    const std::string_view tail = path.substr(path.size() - suffix.size());
    // Only the path is lowered, so the suffixes must be written in lower case. "Report.DOCX" gives
    // Docx.
    return std::equal(tail.begin(), tail.end(), suffix.begin(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
  };
  if (ends_with(".docx")) return DocumentFormat::Docx;
  if (ends_with(".odt")) return DocumentFormat::Odt;
  return std::nullopt;
}

// Parts are added in archive order; the deque is handed whole to `zip_parts`.
std::optional<std::string> encode_document(const std::vector<std::u16string>& paragraphs, DocumentFormat format) {
  std::deque<Part> parts;
  if (format == DocumentFormat::Docx) {
    parts.push_back(Part{"[Content_Types].xml", kDocxContentTypes, false});
    parts.push_back(Part{"_rels/.rels", kDocxRels, false});
    parts.push_back(Part{"word/document.xml", docx_document_xml(paragraphs), false});
  } else {
    // The media type first and stored, so that it stands at a fixed offset.
    parts.push_back(Part{"mimetype", std::string(kOdtMime), true});
    parts.push_back(Part{"META-INF/manifest.xml", kOdtManifest, false});
    parts.push_back(Part{"content.xml", odt_content_xml(paragraphs), false});
  }
  return zip_parts(parts);
}

DocumentWriteResult write_document_file(const std::string& path, const std::vector<std::u16string>& paragraphs,
                                        DocumentFormat format) {
  DocumentWriteResult result;
  const std::optional<std::string> bytes = encode_document(paragraphs, format);
  if (!bytes) {
    result.error = "the document could not be put together";
    return result;
  }
  // The temporary sits next to the target, so the final rename stays on one file system.
  std::string temporary = path + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) {
    result.error = std::strerror(errno);
    return result;
  }
  // Closes the descriptor and removes the temporary, leaving any existing file at `path`
  // untouched.
  auto fail = [&](int error) {
    ::close(fd);
    ::unlink(temporary.c_str());
    result.error = std::strerror(error);
    return result;
  };
  std::size_t written = 0;
  while (written < bytes->size()) {
    // Loops because a write may take only part of the bytes; EINTR is retried.
    const ssize_t n = ::write(fd, bytes->data() + written, bytes->size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    written += static_cast<std::size_t>(n);
  }
  // mkstemp made it private; a document is as readable as the user's other files.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // fsync before the rename, so the new name never points at data not yet on disk.
  if (::fchmod(fd, 0666 & ~mask) != 0 || ::fsync(fd) != 0) return fail(errno);
  // The descriptor is gone after close, even on error, so `fail` (which closes again) is not used
  // here.
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    result.error = std::strerror(error);
    return result;
  }
  // Replaces any existing file at `path` in one step; on failure the temporary is removed and the
  // old file stays.
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    result.error = std::strerror(error);
    return result;
  }
  result.ok = true;
  return result;
}

std::u16string document_write_error_message(const DocumentWriteResult& result) {
  if (result.ok) return {};
  // The system error text, or the message when the document could not be assembled, is appended to
  // the message.
  return u"无法保存文件：" + utf16_of(result.error);
}

}  // namespace rd
