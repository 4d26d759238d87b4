// SPDX-License-Identifier: MIT
// Documents at the window's edge: .docx and .odt read off the GUI thread into the
// input box's text with the note of what was skipped, refused files giving a message
// and no text, and the result saved as .txt, .docx or .odt by the name's extension.
#include <gtest/gtest.h>
#include <zip.h>

#include <QFile>
#include <QObject>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/qt_text.h"
#include "app/workspace/document_io.h"
#include "workspace/document_file.h"

namespace rd::app {
namespace {

// Each test gets its own temporary folder, builds Chinese file names inside it, and reads or
// writes them through the app's document functions.
class DocumentIoTest : public ::testing::Test {
 protected:
  // If the temporary folder could not be made, every path would point nowhere and the reads would
  // fail for the wrong reason, so the test stops here.
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }

  QString path(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }
  // The workspace-level writer and reader take std::string paths in the local file-name encoding,
  // while the app layer takes QString, so the Chinese names are converted once here.
  static std::string local(const QString& p) { return QFile::encodeName(p).toStdString(); }
  static void write_bytes(const QString& p, const QByteArray& bytes) {
    QFile file(p);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Comparing the written count with the size catches a short write, so no test reads a
    // half-written file.
    ASSERT_EQ(file.write(bytes), bytes.size());
  }
  // Reads through the pool as the window does, and notes the thread that read.
  std::optional<OpenedDocument> read_later(const QString& p) {
    // The context stays alive on this frame until the answer has come, because qWaitFor keeps the
    // event loop turning until got is set; NoAnswerAfterTheWindowHasGone covers the case where the
    // context goes first.
    QObject context;
    std::optional<OpenedDocument> got;
    read_document_later(&context, p, [&](const OpenedDocument& opened) {
      EXPECT_EQ(QThread::currentThread(), context.thread());  // handed back to the GUI thread
      got = opened;
    });
    // On a timeout got stays empty, and each caller's ASSERT_TRUE(opened.has_value()) ends the
    // test.
    EXPECT_TRUE(QTest::qWaitFor([&] { return got.has_value(); }, 10000));
    return got;
  }

  QTemporaryDir dir;
};

TEST_F(DocumentIoTest, OpensAWordDocumentAsParagraphs) {
  // The four paragraphs include an empty one, a tab and a line break inside a paragraph; the
  // expected text joins them with "\n", so the empty one becomes a blank line and the inner break
  // is also a plain "\n".
  const std::vector<std::u16string> paragraphs{u"第一段：星河科技发布了新产品。", u"", u"第三段\t带制表符",
                                               u"行内\n换行"};
  ASSERT_TRUE(write_document_file(local(path("稿件.docx")), paragraphs, DocumentFormat::Docx).ok);
  const auto opened = read_later(path("稿件.docx"));
  ASSERT_TRUE(opened.has_value());
  EXPECT_TRUE(opened->ok) << opened->error.toStdString();
  EXPECT_EQ(opened->text, QStringLiteral("第一段：星河科技发布了新产品。\n\n第三段\t带制表符\n行内\n换行"));
  EXPECT_TRUE(opened->note.isEmpty());
  EXPECT_TRUE(opened->error.isEmpty());
}

// An .odt written here with a table and a picture beside its paragraphs.
QByteArray odt_with_table_and_picture() {
  // One paragraph, a one-cell table, then a paragraph with an image frame in it, which makes the
  // expected note "1 个表格、1 张图片".
  const std::string content =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
      "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
      "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
      "xmlns:xlink=\"http://www.w3.org/1999/xlink\" office:version=\"1.2\">"
      "<office:body><office:text>"
      "<text:p>表格前的段落</text:p>"
      "<table:table><table:table-row><table:table-cell><text:p>单元格文字</text:p></table:table-cell>"
      "</table:table-row></table:table>"
      "<text:p>图片<draw:frame><draw:image xlink:href=\"Pictures/a.png\"/></draw:frame>之后</text:p>"
      "</office:text></office:body></office:document-content>";
  const std::string mimetype = "application/vnd.oasis.opendocument.text";
  zip_error_t error;
  zip_error_init(&error);
  // The archive is built in a memory buffer rather than on disk, so the bytes can be handed to
  // write_bytes.
  zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, &error);
  // zip_close releases the source it wrote into; this extra reference keeps target alive so its
  // bytes can be read after the close.
  zip_source_keep(target);
  // The mimetype entry goes in first and is stored uncompressed, as OpenDocument packages expect.
  const zip_int64_t first =
      zip_file_add(archive, "mimetype", zip_source_buffer(archive, mimetype.data(), mimetype.size(), 0), 0);
  zip_set_file_compression(archive, static_cast<zip_uint64_t>(first), ZIP_CM_STORE, 0);
  zip_file_add(archive, "content.xml", zip_source_buffer(archive, content.data(), content.size(), 0), 0);
  EXPECT_EQ(zip_close(archive), 0);
  QByteArray bytes;
  zip_stat_t stat;
  // If stat or open fails, bytes stays empty and the reader sees a file it refuses.
  if (zip_source_stat(target, &stat) == 0 && zip_source_open(target) == 0) {
    bytes.resize(static_cast<qsizetype>(stat.size));
    EXPECT_EQ(zip_source_read(target, bytes.data(), stat.size), static_cast<zip_int64_t>(stat.size));
    zip_source_close(target);
  }
  // Drops the reference taken by zip_source_keep.
  zip_source_free(target);
  return bytes;
}

TEST_F(DocumentIoTest, SkippedTablesAndPicturesAreNoted) {
  write_bytes(path("带表格.odt"), odt_with_table_and_picture());
  const auto opened = read_later(path("带表格.odt"));
  ASSERT_TRUE(opened.has_value());
  ASSERT_TRUE(opened->ok) << opened->error.toStdString();
  // The table cell's words are left out, not merged into the text.
  EXPECT_FALSE(opened->text.contains(QStringLiteral("单元格文字")));
  // Only the start is pinned down, so how the words on either side of the picture are joined stays
  // unchecked.
  EXPECT_TRUE(opened->text.startsWith(QStringLiteral("表格前的段落\n"))) << opened->text.toStdString();
  EXPECT_EQ(opened->note, QStringLiteral("已跳过 1 个表格、1 张图片"));
}

// name labels the generated test; file always ends in .docx, so the message has to come from the
// bytes and not from the extension.
struct RefusedFile {
  const char* name;
  const char* file;
  QByteArray bytes;
  QString error;
};

class RefusedFileTest : public DocumentIoTest, public ::testing::WithParamInterface<RefusedFile> {};

INSTANTIATE_TEST_SUITE_P(
    Files, RefusedFileTest,
    ::testing::Values(RefusedFile{"BrokenZip", "坏的.docx", QByteArray("PK\x03\x04 this zip stops here", 28),
                                  QStringLiteral("文件已损坏，无法读取其中的文字。")},
                      RefusedFile{"PlainTextNamedDocx", "其实是文字.docx", QByteArray("只是一段文字"),
                                  QStringLiteral("这不是 Word 文档（.docx）或 OpenDocument 文本（.odt）。")},
                      RefusedFile{
                          "OldWordDocument", "旧.docx",
                          QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + QByteArray(504, '\0'),
                          QStringLiteral("这是旧版 Word 文档（.doc），请在 Word 或 WPS 中另存为 .docx，再打开。")}),
    [](const auto& info) { return std::string(info.param.name); });

// A refused file gives ok false, no text, no note, and exactly its own message.
TEST_P(RefusedFileTest, GivesItsMessageAndNoText) {
  write_bytes(path(GetParam().file), GetParam().bytes);
  const auto opened = read_later(path(GetParam().file));
  ASSERT_TRUE(opened.has_value());
  EXPECT_FALSE(opened->ok);
  EXPECT_TRUE(opened->text.isEmpty());
  EXPECT_TRUE(opened->note.isEmpty());
  EXPECT_EQ(opened->error, GetParam().error);
}

TEST_F(DocumentIoTest, AMissingFileIsSaidWithTheSystemsWords) {
  // The synchronous read is called directly, without the pool.
  const OpenedDocument opened = read_document(path("没有这个文件.odt"));
  EXPECT_FALSE(opened.ok);
  EXPECT_TRUE(opened.error.startsWith(QStringLiteral("无法读取文件："))) << opened.error.toStdString();
  // Something must follow the prefix, namely the system's reason for the failure.
  EXPECT_GT(opened.error.size(), QStringLiteral("无法读取文件：").size());
}

TEST_F(DocumentIoTest, NoAnswerAfterTheWindowHasGone) {
  ASSERT_TRUE(write_document_file(local(path("a.docx")), {u"段落"}, DocumentFormat::Docx).ok);
  int answers = 0;
  auto context = std::make_unique<QObject>();
  read_document_later(context.get(), path("a.docx"), [&](const OpenedDocument&) { ++answers; });
  // The context is destroyed before the pool's answer can be handed back, so the callback must
  // never run.
  context.reset();
  // A second read, answered, marks the moment the first one's answer would have come.
  QObject still_here;
  bool second = false;
  read_document_later(&still_here, path("a.docx"), [&](const OpenedDocument&) { second = true; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return second; }, 10000));
  // Answers reach the GUI thread through its event loop; once the second has arrived and 50 ms
  // more have passed, an answer to the first would have had its chance to show up.
  QTest::qWait(50);
  EXPECT_EQ(answers, 0);
}

struct SavedFormat {
  const char* name;
  const char* file;
  // With no format, the saved file is compared byte for byte with the UTF-8 text.
  std::optional<DocumentFormat> format;  // none: plain text
};

class SaveResultTest : public DocumentIoTest, public ::testing::WithParamInterface<SavedFormat> {};

// "结果.DOCX" checks that the extension is matched regardless of case.
INSTANTIATE_TEST_SUITE_P(Formats, SaveResultTest,
                         ::testing::Values(SavedFormat{"Odt", "结果.odt", DocumentFormat::Odt},
                                           SavedFormat{"Docx", "结果.DOCX", DocumentFormat::Docx},
                                           SavedFormat{"Text", "结果.txt", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(SaveResultTest, ParagraphsComeBackAsSaved) {
  const QString text = QStringLiteral("第一段改写结果。\n\n第三段，带网址 https://example.org/a?b=1。\n末段");
  const QString file = path(GetParam().file);
  const SavedResult saved = save_result_file(file, text);
  ASSERT_TRUE(saved.ok) << saved.error.toStdString();
  if (!GetParam().format) {
    QFile in(file);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    // Plain text is written as its UTF-8 bytes exactly, with nothing added and line breaks
    // unchanged.
    EXPECT_EQ(in.readAll(), text.toUtf8());
    return;
  }
  // Read back by the document reader, not by this code's own reading.
  const DocumentContent content = read_document_file(local(file));
  ASSERT_EQ(content.status, DocumentFileStatus::Ok);
  EXPECT_EQ(content.format, *GetParam().format);
  // The "\n\n" in the saved text comes back as an empty paragraph between the first and third.
  EXPECT_EQ(content.paragraphs, (std::vector<std::u16string>{u"第一段改写结果。", u"",
                                                             u"第三段，带网址 https://example.org/a?b=1。", u"末段"}));
}

TEST_P(SaveResultTest, AFolderThatIsNotThereIsSaidAndNothingIsWritten) {
  // The folder is never created inside dir, so the save must fail before any file is opened.
  const QString file = dir.filePath(QStringLiteral("没有的文件夹/")) + QString::fromUtf8(GetParam().file);
  const SavedResult saved = save_result_file(file, QStringLiteral("结果"));
  EXPECT_FALSE(saved.ok);
  EXPECT_FALSE(saved.error.isEmpty());
  // A failed save leaves no partial file behind.
  EXPECT_FALSE(QFile::exists(file));
}

TEST(DocumentPaths, ByExtension) {
  EXPECT_TRUE(is_document_path(QStringLiteral("/a/稿件.docx")));
  EXPECT_TRUE(is_document_path(QStringLiteral("/a/稿件.ODT")));
  EXPECT_FALSE(is_document_path(QStringLiteral("/a/稿件.txt")));
  // "docx" with no dot is a plain file name, not an extension.
  EXPECT_FALSE(is_document_path(QStringLiteral("/a/docx")));
  // The older .doc extension is not taken as a document.
  EXPECT_FALSE(is_document_path(QStringLiteral("/a/稿件.doc")));
}

TEST(DocumentPaths, SavedNameTakesTheChosenFormatsExtension) {
  // The filters come as one string joined by ";;", as Qt file dialogs use, in the order .txt,
  // .docx, .odt, as the checks below show.
  const QStringList filters = save_file_filter().split(QStringLiteral(";;"));
  ASSERT_EQ(filters.size(), 3);
  EXPECT_EQ(with_saved_extension(QStringLiteral("/a/结果"), filters[0]), QStringLiteral("/a/结果.txt"));
  EXPECT_EQ(with_saved_extension(QStringLiteral("/a/结果"), filters[1]), QStringLiteral("/a/结果.docx"));
  EXPECT_EQ(with_saved_extension(QStringLiteral("/a/结果"), filters[2]), QStringLiteral("/a/结果.odt"));
  // A name with its own extension is the user's choice.
  EXPECT_EQ(with_saved_extension(QStringLiteral("/a/结果.odt"), filters[1]), QStringLiteral("/a/结果.odt"));
  // An empty name stays empty and does not become an extension on its own.
  EXPECT_TRUE(with_saved_extension(QString(), filters[1]).isEmpty());
}

}  // namespace
}  // namespace rd::app
