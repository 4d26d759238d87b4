// SPDX-License-Identifier: MIT
#include "workspace/document_file.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "workspace_test_util.h"

namespace rd {
namespace {

using test::utf8;

}  // namespace

// Lets gtest print a DocumentFileStatus by name in failure messages. kNames is indexed by the
// enum's integer value, so its order has to follow the order of the enumerators.
void PrintTo(DocumentFileStatus status, std::ostream* os) {
  static const char* const kNames[] = {"Ok",      "Empty",      "TooLarge",    "TooLargeUnpacked", "Encrypted",
                                       "Damaged", "LegacyWord", "NotDocument", "Unreadable"};
  *os << kNames[static_cast<int>(status)];
}

namespace {

// The Python helper that sits beside this test's sources. run_python hands it a mode (read-docx,
// read-odt or make-docx) and a file path.
const std::string kScript = std::string(RD_WORKSPACE_TEST_SOURCE_DIR) + "/document_reader.py";

// Binary mode, so the bytes land on disk exactly as given, with no newline translation. Used to
// put an unrelated file where a document is about to be written.
void write_bytes(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Converts through ICU and copies length() UTF-16 code units out of the UnicodeString's buffer, so
// the result owns its text.
std::u16string u16(std::string_view utf8_text) {
  const icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8_text.data(), utf8_text.size()));
  return std::u16string(reinterpret_cast<const char16_t*>(s.getBuffer()), static_cast<std::size_t>(s.length()));
}

// What the Python helper says: exit status, its paragraphs (after "OK"), its errors.
struct PythonAnswer {
  int status = -1;
  std::vector<std::u16string> paragraphs;
  std::string output;
};

// Runs the helper and collects everything it prints. Paragraphs are parsed only on exit status 0
// with output starting "OK\n". Status 77 means the Python readers are missing and the tests skip;
// any other nonzero status fails them, with the output attached.
PythonAnswer run_python(const std::string& mode, const std::string& path) {
  PythonAnswer answer;
  // Debian's interpreter, which python3-docx and python3-odf belong to, before
  // whatever python3 comes first in the PATH.
  const std::string python = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  // The script and file paths are single-quoted for the shell. Standard error is folded into the
  // same pipe, so a Python traceback ends up in answer.output and shows in the assertion message.
  const std::string command = python + " '" + kScript + "' " + mode + " '" + path + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return answer;
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) answer.output.append(buffer, got);
  const int raw = ::pclose(pipe);
  // A helper killed by a signal has no exit status; it is reported as -1 and fails the
  // ASSERT_EQ(status, 0) checks.
  answer.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  // No interpreter at all (the shell's 127): the readers are just as absent.
  if (answer.status == 127) answer.status = 77;
  // Paragraph parsing starts only on a successful run whose output begins with "OK\n". On any
  // other answer, paragraphs stays empty and the test shows the raw output.
  if (answer.status == 0 && answer.output.rfind("OK\n", 0) == 0) {
    std::string_view rest = std::string_view(answer.output).substr(3);
    // Each paragraph ends with a 0x1E separator; text after the last separator is dropped.
    // Example: "OK\nab\x1e\x1ec" gives {"ab", ""}, and the trailing "c" is ignored.
    for (std::size_t end; (end = rest.find('\x1e')) != std::string_view::npos; rest.remove_prefix(end + 1)) {
      answer.paragraphs.push_back(u16(rest.substr(0, end)));
    }
  }
  return answer;
}

// ---- zips made by hand, for what no proper writer makes -------------------------

struct RawEntry {
  std::string name;
  std::string data;          // as stored (deflated when method is 8)
  std::uint16_t method = 0;  // 0 stored, 8 deflated
  // stored() computes the CRC over the data; deflated_repeats computes it over the bytes before
  // compression, so the checksum always describes the unpacked content.
  std::uint32_t crc = 0;
  std::uint32_t size = 0;   // uncompressed size the headers state
  std::uint16_t flags = 0;  // bit 0: encrypted
};

// Little-endian, low byte first, as every multi-byte field of the zip headers is written.
void put16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}
// Low 16 bits first, so the whole 32-bit value comes out little-endian.
void put32(std::string& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
  put16(out, static_cast<std::uint16_t>(v >> 16));
}

// Makes an uncompressed entry (method 0, flags 0). Its stated size is the real length, so headers
// and data agree.
RawEntry stored(std::string name, std::string data) {
  RawEntry e;
  e.name = std::move(name);
  e.crc = static_cast<std::uint32_t>(
      ::crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
  e.size = static_cast<std::uint32_t>(data.size());
  e.data = std::move(data);
  return e;
}

// Builds a whole zip by hand. Each entry gets a header, its name and its data in `out`; a matching
// directory record goes into a separate buffer. After all entries come the directory and a trailer
// holding the entry count, the directory size and the directory offset. No timestamps, extra
// fields or comments are written.
std::string raw_zip(const std::vector<RawEntry>& entries) {
  std::string out, directory;
  for (const RawEntry& e : entries) {
    // Taken before the header is written, so the directory record points at the start of this
    // entry's header.
    const std::uint32_t offset = static_cast<std::uint32_t>(out.size());
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, e.flags);
    put16(out, e.method);
    put32(out, 0);  // time, date
    put32(out, e.crc);
    // The compressed size is always the real length of e.data. The next field is e.size, which a
    // test may set to any value, so the two can disagree on purpose.
    put32(out, static_cast<std::uint32_t>(e.data.size()));
    put32(out, e.size);
    put16(out, static_cast<std::uint16_t>(e.name.size()));
    put16(out, 0);
    out += e.name;
    out += e.data;
    put32(directory, 0x02014b50);
    put16(directory, 20);
    put16(directory, 20);
    put16(directory, e.flags);
    put16(directory, e.method);
    put32(directory, 0);
    put32(directory, e.crc);
    put32(directory, static_cast<std::uint32_t>(e.data.size()));
    put32(directory, e.size);
    put16(directory, static_cast<std::uint16_t>(e.name.size()));
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put32(directory, 0);
    put32(directory, offset);
    directory += e.name;
  }
  // The directory starts right after the last entry's data, and the trailer records this offset.
  const std::uint32_t directory_offset = static_cast<std::uint32_t>(out.size());
  out += directory;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  // The entry count is written twice with the same value, cut to 16 bits. The 10002 entries of
  // TooManyPartsAreRefused still fit.
  put16(out, static_cast<std::uint16_t>(entries.size()));
  put16(out, static_cast<std::uint16_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(directory.size()));
  put32(out, directory_offset);
  put16(out, 0);
  return out;
}

// A raw deflate stream of `size` bytes of `pattern` repeated (`size` a multiple of
// its length; some thousand times smaller than that).
std::string deflated_repeats(std::size_t size, std::string_view pattern, std::uint32_t* crc) {
  z_stream z{};
  // Negative window bits give raw deflate with no zlib header or trailer, which is the form a zip
  // entry with method 8 holds. Level 9 keeps the repeated input tiny.
  deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  // A buffer of at least 1 MiB of the pattern, handed to deflate again and again. Each chunk
  // starts at the buffer's start, so the pattern stays in phase only when the buffer's length is a
  // multiple of the pattern's.
  std::string zeros;
  while (zeros.size() < (1u << 20)) zeros += pattern;
  std::string out;
  char buffer[1 << 16];
  *crc = 0;
  // Runs until all `size` bytes have been handed in; the break below ends it once the stream is
  // finished.
  for (std::size_t left = size; left > 0 || z.avail_in > 0;) {
    const std::size_t take = std::min(left, zeros.size());
    // A new chunk is given only after deflate has used the last one. The CRC runs over exactly the
    // bytes handed in. Example: 101 MiB with a 1-byte pattern makes 101 chunks of 1 MiB.
    if (z.avail_in == 0 && take > 0) {
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
      z.avail_in = static_cast<uInt>(take);
      *crc = static_cast<std::uint32_t>(::crc32(*crc, z.next_in, z.avail_in));
      left -= take;
    }
    // Z_FINISH goes with the call that receives the last chunk; earlier calls let deflate keep
    // buffering.
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    // Drains output until deflate leaves room in the 64 KiB buffer, meaning it has nothing more to
    // give for this input and flush mode.
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = sizeof buffer;
      deflate(&z, flush);
      out.append(buffer, sizeof buffer - z.avail_out);
    } while (z.avail_out == 0);
    if (flush == Z_FINISH) break;
  }
  deflateEnd(&z);
  return out;
}

// A minimal content-types part: it declares only the xml extension, which is enough to make the
// zip look like a Word package.
const char kContentTypes[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
    "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"xml\" "
    "ContentType=\"application/xml\"/></Types>";

// Wraps `body` in a w:document with the w, mc, a and v namespaces the tests' markup uses, and
// appends an empty sectPr as the body's last child.
std::string docx_with_body(const std::string& body) {
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
      "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" "
      "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
      "xmlns:v=\"urn:schemas-microsoft-com:vml\"><w:body>" +
      body + "<w:sectPr/></w:body></w:document>";
  // Two stored parts; the content-types part comes first.
  return raw_zip({stored("[Content_Types].xml", kContentTypes), stored("word/document.xml", xml)});
}

std::string odt_with_text(const std::string& text) {
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
      "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
      "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
      "xmlns:xlink=\"http://www.w3.org/1999/xlink\" office:version=\"1.2\">"
      "<office:body><office:text>" +
      text + "</office:text></office:body></office:document-content>";
  // The mimetype part is stored first, followed by content.xml. These two parts are all the tests
  // give an ODT.
  return raw_zip({stored("mimetype", "application/vnd.oasis.opendocument.text"), stored("content.xml", xml)});
}

// ---- written, then read by independent readers ----------------------------------

const std::vector<std::u16string> kParagraphs = {u"第一段：春天来了，小草从地下探出头来。",
                                                 u"",
                                                 u"  两个空格开头，中间  两个空格，结尾一个空格 ",
                                                 u"制表符\t之后，换行\n之后",
                                                 u"XML 的特殊字符 <a href=\"x\">&amp;</a> 'quote'",
                                                 u"表情 😀 和生僻字 𠀀",
                                                 u"   ",
                                                 u"最后一段。"};

// Each test below runs once for Docx and once for Odt.
class WrittenDocument : public ::testing::TestWithParam<DocumentFormat> {};

TEST_P(WrittenDocument, IndependentReaderSeesTheSameParagraphs) {
  test::ScratchDir dir;
  const DocumentFormat format = GetParam();
  const std::string path = dir.file(format == DocumentFormat::Docx ? "out.docx" : "out.odt");
  // Parts are written with the library's own writer; the Python reader is the check that they are
  // right.
  ASSERT_TRUE(write_document_file(path, kParagraphs, format).ok);
  const PythonAnswer answer = run_python(format == DocumentFormat::Docx ? "read-docx" : "read-odt", path);
  // 77 from run_python means no reader is installed, so the test is skipped rather than failed.
  if (answer.status == 77) GTEST_SKIP() << answer.output;
  ASSERT_EQ(answer.status, 0) << answer.output;
  ASSERT_EQ(answer.paragraphs.size(), kParagraphs.size()) << utf8(answer.paragraphs);
  for (std::size_t i = 0; i < kParagraphs.size(); ++i) {
    EXPECT_EQ(answer.paragraphs[i], kParagraphs[i]) << "paragraph " << i << ": " << utf8(answer.paragraphs[i]);
  }
}

TEST_P(WrittenDocument, ReadsBackItsOwnParagraphs) {
  test::ScratchDir dir;
  const DocumentFormat format = GetParam();
  // No extension: the format must come from the file's bytes, and content.format is checked
  // against what was written.
  const std::string path = dir.file("out");
  ASSERT_TRUE(write_document_file(path, kParagraphs, format).ok);
  const DocumentContent content = read_document_file(path);
  ASSERT_EQ(content.status, DocumentFileStatus::Ok);
  EXPECT_EQ(content.format, format);
  EXPECT_EQ(content.paragraphs, kParagraphs) << utf8(content.paragraphs);
  // Plain paragraphs only, so reading must find no table or image to skip.
  EXPECT_EQ(content.skipped_tables + content.skipped_images, 0u);
}

TEST_P(WrittenDocument, CharactersXmlCannotCarryAreDropped) {
  // Characters XML 1.0 cannot carry: two control characters, U+FFFF and an unpaired high
  // surrogate.
  const std::optional<std::string> bytes = encode_document({u"甲\x01乙\x0B丙\xFFFF丁\xD800戊"}, GetParam());
  ASSERT_TRUE(bytes);
  const DocumentContent content = decode_document_bytes(*bytes);
  ASSERT_EQ(content.status, DocumentFileStatus::Ok);
  // Worked through the input: \x01, \x0B and \xFFFF vanish, and the lone \xD800 turns into U+FFFD,
  // giving 甲乙丙丁\xFFFD戊.
  EXPECT_EQ(content.paragraphs, (std::vector<std::u16string>{u"甲乙丙丁\xFFFD戊"})) << utf8(content.paragraphs);
}

INSTANTIATE_TEST_SUITE_P(Formats, WrittenDocument, ::testing::Values(DocumentFormat::Docx, DocumentFormat::Odt),
                         [](const auto& info) { return info.param == DocumentFormat::Docx ? "Docx" : "Odt"; });

// Reads the first local header at fixed offsets. The compression method is at bytes 8 and 9, the
// extra-field length at 28 and 29, and the name starts at 30. Eight name bytes then put the data
// at 38, which only holds if mimetype comes first, stored, with no extra field.
TEST(WriteDocument, OdtMediaTypeComesFirstAndStored) {
  const std::optional<std::string> bytes = encode_document({u"文字"}, DocumentFormat::Odt);
  ASSERT_TRUE(bytes);
  const std::string& b = *bytes;
  ASSERT_GT(b.size(), 80u);
  EXPECT_EQ(b.substr(0, 4), "PK\x03\x04");
  EXPECT_EQ(b[8], '\0') << "compression method: stored";
  EXPECT_EQ(b[9], '\0');
  EXPECT_EQ(b.substr(28, 2), std::string(2, '\0')) << "no extra field";
  EXPECT_EQ(b.substr(30, 8), "mimetype");
  // 39 is the length of the media-type string, read straight after the name.
  EXPECT_EQ(b.substr(38, 39), "application/vnd.oasis.opendocument.text");
}

TEST(WriteDocument, ReplacesAnExistingFileAndReportsAMissingFolder) {
  test::ScratchDir dir;
  const std::string path = dir.file("a.docx");
  write_bytes(path, "old content");
  // The plain text already at the path is replaced by a valid document, which reads back.
  ASSERT_TRUE(write_document_file(path, {u"新的"}, DocumentFormat::Docx).ok);
  EXPECT_EQ(read_document_file(path).paragraphs, std::vector<std::u16string>{u"新的"});
  // The parent folder does not exist, so the write must fail and give a non-empty error.
  const DocumentWriteResult failed = write_document_file(dir.file("missing/b.docx"), {u"x"}, DocumentFormat::Docx);
  EXPECT_FALSE(failed.ok);
  EXPECT_FALSE(failed.error.empty());
  // The message shown to the user starts with the fixed Chinese prefix, followed by the error
  // detail.
  EXPECT_EQ(document_write_error_message(failed).rfind(u"无法保存文件：", 0), 0u);
}

TEST(DocumentFormatOf, ByExtension) {
  // The extension match ignores case and works on a path with folders.
  EXPECT_EQ(document_format_of("a/b.DOCX"), DocumentFormat::Docx);
  EXPECT_EQ(document_format_of("文章.odt"), DocumentFormat::Odt);
  EXPECT_EQ(document_format_of("a.doc"), std::nullopt);
  // A bare "docx" without a dot is not taken as an extension.
  EXPECT_EQ(document_format_of("docx"), std::nullopt);
}

// ---- what is read, what is skipped ---------------------------------------------

TEST(ReadDocument, WordDocumentMadeByPythonDocx) {
  test::ScratchDir dir;
  const std::string path = dir.file("made.docx");
  const PythonAnswer made = run_python("make-docx", path);
  // make-docx needs python-docx; without it the helper returns 77 and the test is skipped.
  if (made.status == 77) GTEST_SKIP() << made.output;
  ASSERT_EQ(made.status, 0) << made.output;
  const DocumentContent content = read_document_file(path);
  ASSERT_EQ(content.status, DocumentFileStatus::Ok);
  // The picture stands in a paragraph of its own, which is left empty.
  EXPECT_EQ(content.paragraphs, (std::vector<std::u16string>{u"第一段：表格之前。", u"", u"第二段：图片之后。"}))
      << utf8(content.paragraphs);
  // The table and the picture of the helper's document are each counted once.
  EXPECT_EQ(content.skipped_tables, 1u);
  EXPECT_EQ(content.skipped_images, 1u);
  EXPECT_EQ(skipped_note(content), u"已跳过 1 个表格、1 张图片");
}

TEST(ReadDocument, WordTablesPicturesAndHiddenText) {
  const std::string body =
      "<w:p><w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"720\"/></w:tabs></w:pPr>"
      "<w:r><w:rPr><w:b/></w:rPr><w:t>加粗</w:t></w:r><w:r><w:t xml:space=\"preserve\"> 与 </w:t></w:r>"
      "<w:hyperlink><w:r><w:t>链接</w:t></w:r></w:hyperlink>"
      "<w:del><w:r><w:delText>删掉的</w:delText></w:r></w:del><w:ins><w:r><w:t>插入的</w:t></w:r></w:ins>"
      "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText>PAGE</w:instrText></w:r>"
      "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>7</w:t></w:r>"
      "<w:r><w:footnoteReference w:id=\"1\"/></w:r></w:p>"
      "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>表格一</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"
      "<w:p><w:r><w:t>图前</w:t></w:r><w:r><w:drawing><a:graphic><a:graphicData><a:blip/></a:graphicData>"
      "</a:graphic></w:drawing></w:r><w:r><w:pict><v:shape><v:imagedata/></v:shape></w:pict></w:r>"
      "<w:r><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:drawing><a:blip/></w:drawing></mc:Choice>"
      "<mc:Fallback><w:pict><v:imagedata/></w:pict></mc:Fallback></mc:AlternateContent></w:r>"
      "<w:r><w:t>图后</w:t><w:tab/><w:t>甲</w:t><w:br/><w:t>乙</w:t></w:r></w:p>"
      "<w:sdt><w:sdtContent><w:p><w:r><w:t>内容控件</w:t></w:r><w:sdt><w:sdtPr><w:alias w:val=\"x\"/>"
      "<w:text/><w:placeholder><w:docPart w:val=\"p\"/></w:placeholder></w:sdtPr><w:sdtContent><w:r>"
      "<w:ruby><w:rt><w:r><w:t>hàn</w:t></w:r></w:rt><w:rubyBase><w:r><w:t>汉</w:t></w:r></w:rubyBase></w:ruby>"
      "</w:r></w:sdtContent></w:sdt></w:p>"
      "<w:tbl><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl></w:sdtContent></w:sdt>";
  // Expected below: deleted text, field instructions, footnote references, table cells and ruby
  // annotations give no text; inserted text, hyperlinks, field results and content controls do.
  // w:tab becomes \t and w:br becomes \n.
  const DocumentContent content = decode_document_bytes(docx_with_body(body));
  ASSERT_EQ(content.status, DocumentFileStatus::Ok);
  EXPECT_EQ(content.format, DocumentFormat::Docx);
  EXPECT_EQ(content.paragraphs,
            (std::vector<std::u16string>{u"加粗 与 链接插入的7", u"图前图后\t甲\n乙", u"内容控件汉"}))
      << utf8(content.paragraphs);
  // One table in the body and one nested in the content control.
  EXPECT_EQ(content.skipped_tables, 2u);
  // w:drawing, w:pict and one mc:AlternateContent; the Choice and Fallback of the last count as a
  // single image.
  EXPECT_EQ(content.skipped_images, 3u);
  EXPECT_EQ(skipped_note(content), u"已跳过 2 个表格、3 张图片");
}

TEST(ReadDocument, OpenDocumentTablesPicturesAndWhiteSpace) {
  const std::string text =
      "<text:sequence-decls/>"
      "<text:h text:outline-level=\"1\">标题</text:h>"
      "<text:p>  开头的空白\n   被忽略，中间 \t 的空白合成一个<text:s "
      "text:c=\"3\"/>三个空格<text:tab/>制表<text:line-break/>"
      "换行<text:span>样式</text:span><text:note><text:note-body><text:p>脚注</text:p></text:note-body></text:note>"
      "<draw:frame><draw:image xlink:href=\"Pictures/a.png\"/></draw:frame>图后</text:p>"
      "<table:table><table:table-row><table:table-cell><text:p>单元格</text:p></table:table-cell>"
      "</table:table-row></table:table>"
      "<text:list><text:list-item><text:p>列表项</text:p></text:list-item></text:list>"
      "<text:section><text:p>节里的段落</text:p></text:section>"
      "<draw:frame><draw:text-box><text:p>文本框</text:p></draw:text-box></draw:frame>";
  // Expected below: leading white space dropped, inner runs of spaces, tabs and newlines collapsed
  // to one space, text:s c="3" giving three spaces, tab and line-break becoming \t and \n. The
  // note body, the table and the text box give no text.
  const DocumentContent content = decode_document_bytes(odt_with_text(text));
  ASSERT_EQ(content.status, DocumentFileStatus::Ok);
  EXPECT_EQ(content.format, DocumentFormat::Odt);
  EXPECT_EQ(content.paragraphs, (std::vector<std::u16string>{
                                    u"标题", u"开头的空白 被忽略，中间 的空白合成一个   三个空格\t制表\n换行样式图后",
                                    u"列表项", u"节里的段落"}))
      << utf8(content.paragraphs);
  // The text box's frame holds no image, so only the frame with draw:image is counted.
  EXPECT_EQ(content.skipped_tables, 1u);
  EXPECT_EQ(content.skipped_images, 1u);
  EXPECT_EQ(skipped_note(content), u"已跳过 1 个表格、1 张图片");
}

TEST(SkippedNote, NamesOnlyWhatWasSkipped) {
  DocumentContent c;
  // Nothing skipped gives an empty note; each count appears only when it is nonzero.
  EXPECT_EQ(skipped_note(c), u"");
  c.skipped_tables = 2;
  EXPECT_EQ(skipped_note(c), u"已跳过 2 个表格");
  c.skipped_tables = 0;
  c.skipped_images = 3;
  EXPECT_EQ(skipped_note(c), u"已跳过 3 张图片");
}

// ---- refused ------------------------------------------------------------------

std::string encrypted_zip() {
  zip_error_t error;
  zip_error_init(&error);
  // An empty in-memory buffer that libzip writes the archive into.
  zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, &error);
  // Keeps the source alive after zip_close, which would otherwise free it along with the archive,
  // so the written bytes can still be read back.
  zip_source_keep(target);
  // Static because zip_source_buffer with freep 0 keeps a pointer, not a copy, and zip_close reads
  // the bytes later.
  static const std::string types = kContentTypes;
  static const std::string xml =
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body><w:p><w:r>"
      "<w:t>secret</w:t></w:r></w:p></w:body></w:document>";
  zip_file_add(archive, "[Content_Types].xml", zip_source_buffer(archive, types.data(), types.size(), 0), 0);
  const zip_int64_t index =
      zip_file_add(archive, "word/document.xml", zip_source_buffer(archive, xml.data(), xml.size(), 0), 0);
  // AES-256 when this libzip build supports encrypting with it, otherwise the traditional PKWARE
  // method. The reader must report Encrypted either way.
  const std::uint16_t method = zip_encryption_method_supported(ZIP_EM_AES_256, 1) ? ZIP_EM_AES_256 : ZIP_EM_TRAD_PKWARE;
  EXPECT_EQ(zip_file_set_encryption(archive, static_cast<zip_uint64_t>(index), method, "password"), 0);
  EXPECT_EQ(zip_close(archive), 0);
  // After zip_close, the buffer source holds the finished archive, which is read out in 4 KiB
  // pieces.
  zip_source_open(target);
  std::string out;
  char buffer[4096];
  for (zip_int64_t got; (got = zip_source_read(target, buffer, sizeof buffer)) > 0;) {
    out.append(buffer, static_cast<std::size_t>(got));
  }
  zip_source_close(target);
  zip_source_free(target);
  zip_error_fini(&error);
  return out;
}

std::string compound_file(bool encrypted) {
  // An 8-byte file signature, then zeros up to 512 bytes.
  std::string bytes("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  bytes.resize(512, '\0');
  const std::u16string name = encrypted ? u"EncryptedPackage" : u"WordDocument";
  // The stream name is written as UTF-16LE right after the first 512 bytes. EncryptedPackage is
  // expected to give Encrypted, WordDocument LegacyWord.
  for (const char16_t c : name) bytes += {static_cast<char>(c), '\0'};
  bytes.resize(2048, '\0');
  return bytes;
}

struct RefusedCase {
  const char* name;
  std::string bytes;
  DocumentFileStatus status;
};
// Gives each parameter its case name in gtest output instead of a byte dump.
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedDocument : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedDocument, GivesTheReasonAndNoText) {
  const RefusedCase& c = GetParam();
  const DocumentContent content = decode_document_bytes(c.bytes);
  EXPECT_EQ(content.status, c.status);
  EXPECT_TRUE(content.paragraphs.empty());
  EXPECT_FALSE(document_error_message(content).empty());
}

std::vector<RefusedCase> refused_cases() {
  // The sentence is long enough that its compressed document.xml takes dozens of bytes, so the
  // byte flipped below lies inside the deflated data.
  const std::string good =
      *encode_document({u"一段完整的文字，足够长，好让压缩后的数据占几十个字节。"}, DocumentFormat::Docx);
  // Half the archive: the directory and trailer at the end are lost.
  std::string cut = good.substr(0, good.size() / 2);
  // A byte of the deflated document.xml changed: its CRC no longer matches.
  std::string flipped = good;
  // The first match is the name inside the local header, which starts 30 bytes before it; the
  // directory copy comes later in the file.
  const std::size_t header = flipped.find("word/document.xml") - 30;
  auto le16 = [&](std::size_t at) {
    return static_cast<std::size_t>(static_cast<unsigned char>(flipped[at]) |
                                    (static_cast<unsigned char>(flipped[at + 1]) << 8));
  };
  // The data begins after the 30-byte header, the name (length at offset 26) and the extra field
  // (length at 28). The byte 8 into it is flipped, so the part still inflates but its CRC no
  // longer matches.
  flipped[header + 30 + le16(header + 26) + le16(header + 28) + 8] ^= 0x55;
  std::vector<RawEntry> plain{stored("readme.txt", "just a zip")};
  return {
      {"NotAZip", "这只是一段文字，不是文档。", DocumentFileStatus::NotDocument},
      {"CutShort", cut, DocumentFileStatus::Damaged},
      {"CorruptedPart", flipped, DocumentFileStatus::Damaged},
      {"PlainZip", raw_zip(plain), DocumentFileStatus::NotDocument},
      {"BrokenXml", docx_with_body("<w:p><w:r><w:t>未闭合</w:r></w:p>"), DocumentFileStatus::Damaged},
      {"MissingMainPart", raw_zip({stored("[Content_Types].xml", kContentTypes)}), DocumentFileStatus::Damaged},
      {"Workbook",
       raw_zip({stored("[Content_Types].xml", kContentTypes),
                stored("_rels/.rels",
                       "<Relationships><Relationship Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                       "relationships/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"),
                stored("xl/workbook.xml", "<workbook><sheets/></workbook>")}),
       DocumentFileStatus::NotDocument},
      {"Spreadsheet",
       raw_zip({stored("mimetype", "application/vnd.oasis.opendocument.spreadsheet"),
                stored("content.xml", "<office:document-content/>")}),
       DocumentFileStatus::NotDocument},
      {"EncryptedZip", encrypted_zip(), DocumentFileStatus::Encrypted},
      {"EncryptedWord", compound_file(true), DocumentFileStatus::Encrypted},
      {"OldWord", compound_file(false), DocumentFileStatus::LegacyWord},
      {"NoText", docx_with_body("<w:p/><w:p><w:r><w:t xml:space=\"preserve\">  </w:t></w:r></w:p>"),
       DocumentFileStatus::Empty},
      {"NestedTooDeep",
       docx_with_body("<w:p>" +
                      [] {
                        std::string s;
                        for (int i = 0; i < 5000; ++i) s += "<w:hyperlink>";
                        s += "<w:r><w:t>深</w:t></w:r>";
                        for (int i = 0; i < 5000; ++i) s += "</w:hyperlink>";
                        return s;
                      }() +
                      "</w:p>"),
       DocumentFileStatus::Damaged},
  };
}

// Each case is named by its name field.
INSTANTIATE_TEST_SUITE_P(Cases, RefusedDocument, ::testing::ValuesIn(refused_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// 101 MiB of zeros in some 100 KB: once with headers that admit it, once with
// headers that claim 1 KB, which only the count of bytes really unpacked catches.
TEST(ReadDocument, ZipBombsAreRefused) {
  RawEntry bomb;
  bomb.name = "word/document.xml";
  bomb.method = 8;
  // 101 MiB of zero bytes deflate to well under 1 MiB, as the next line asserts.
  bomb.data = deflated_repeats(101u << 20, std::string_view("\0", 1), &bomb.crc);
  ASSERT_LT(bomb.data.size(), 1u << 20);
  bomb.size = 101u << 20;
  const DocumentContent admitted = decode_document_bytes(raw_zip({stored("[Content_Types].xml", kContentTypes), bomb}));
  EXPECT_EQ(admitted.status, DocumentFileStatus::TooLargeUnpacked);
  // Same data, but the headers now claim 1 KB, so only counting the bytes really inflated can
  // catch it.
  bomb.size = 1024;
  const DocumentContent hidden = decode_document_bytes(raw_zip({stored("[Content_Types].xml", kContentTypes), bomb}));
  EXPECT_EQ(hidden.status, DocumentFileStatus::TooLargeUnpacked);
  EXPECT_TRUE(hidden.paragraphs.empty());
  EXPECT_NE(document_error_message(hidden).find(u"100 MB"), std::u16string::npos);
}

// 24 MB of "<w:p/>": small unpacked, but four million elements as a tree.
TEST(ReadDocument, MillionsOfElementsAreRefused) {
  const std::string head =
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
  const std::string tail = "</w:body></w:document>";
  // 4,000,002 elements of 6 bytes each: 24,000,012 bytes of XML.
  const std::size_t count = 4'000'002;
  std::string xml = head;
  xml.reserve(head.size() + count * 6 + tail.size());
  for (std::size_t i = 0; i < count; ++i) xml += "<w:p/>";
  xml += tail;
  RawEntry part;
  part.name = "word/document.xml";
  part.method = 8;
  part.size = static_cast<std::uint32_t>(xml.size());
  part.crc =
      static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(xml.data()), static_cast<uInt>(xml.size())));
  z_stream z{};
  // Level 1 is fast, and the repeated text still shrinks a lot.
  deflateInit2(&z, 1, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  // deflateBound gives room for the whole output, so one Z_FINISH call must reach Z_STREAM_END, as
  // asserted below.
  part.data.resize(deflateBound(&z, static_cast<uLong>(xml.size())));
  z.next_in = reinterpret_cast<Bytef*>(xml.data());
  z.avail_in = static_cast<uInt>(xml.size());
  z.next_out = reinterpret_cast<Bytef*>(part.data.data());
  z.avail_out = static_cast<uInt>(part.data.size());
  ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  // Trims the buffer to the bytes deflate actually produced.
  part.data.resize(z.total_out);
  deflateEnd(&z);
  const DocumentContent content = decode_document_bytes(raw_zip({stored("[Content_Types].xml", kContentTypes), part}));
  EXPECT_EQ(content.status, DocumentFileStatus::TooLargeUnpacked);
  EXPECT_TRUE(content.paragraphs.empty());
}

TEST(ReadDocument, TooManyPartsAreRefused) {
  std::vector<RawEntry> entries{stored("[Content_Types].xml", kContentTypes)};
  // 10001 empty parts plus the content-types part: 10002 entries.
  for (int i = 0; i < 10001; ++i) entries.push_back(stored("p/" + std::to_string(i), ""));
  EXPECT_EQ(decode_document_bytes(raw_zip(entries)).status, DocumentFileStatus::TooLargeUnpacked);
}

TEST(ReadDocument, FileOverTheLimitIsNotRead) {
  test::ScratchDir dir;
  const std::string path = dir.file("big.docx");
  { std::ofstream out(path, std::ios::binary); }
  // 20 MiB plus one byte: one byte over the size limit, so the file is refused before its content
  // is read.
  ASSERT_EQ(::truncate(path.c_str(), (20 << 20) + 1), 0);  // sparse: nothing to read anyway
  const DocumentContent big = read_document_file(path);
  EXPECT_EQ(big.status, DocumentFileStatus::TooLarge);
  EXPECT_EQ(document_error_message(big), u"文件超过 20 MB，无法打开。");
  // Exactly 20 MiB is read, and being all zeros it is NotDocument rather than TooLarge, so the
  // limit includes its own value.
  ASSERT_EQ(::truncate(path.c_str(), 20 << 20), 0);
  EXPECT_EQ(read_document_file(path).status, DocumentFileStatus::NotDocument) << "at the limit it is read";
}

TEST(ReadDocument, MissingFileIsUnreadable) {
  test::ScratchDir dir;
  const DocumentContent missing = read_document_file(dir.file("none.docx"));
  EXPECT_EQ(missing.status, DocumentFileStatus::Unreadable);
  EXPECT_EQ(document_error_message(missing).rfind(u"无法读取文件：", 0), 0u);
  // A folder path is Unreadable too, like a missing file.
  EXPECT_EQ(read_document_file(dir.path()).status, DocumentFileStatus::Unreadable);
}

}  // namespace
}  // namespace rd
