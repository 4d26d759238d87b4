// SPDX-License-Identifier: MIT
// What protected words and documents cost the writer:
//   protected words put back into the rewriting of a 2,000-character article with a
//   list of 500 terms (figures, dates and addresses protected too): goal <= 5 ms CPU
//   opening a 1 MB .docx (Word-style markup, read from disk into paragraphs):
//   goal <= 100 ms CPU
// and, for context, finding the protected occurrences alone and saving the opened
// document's paragraphs again as .docx.
// The article is bench/data/workspace_article.txt; the rewriting, the term list and
// the document are made from it here with fixed seeds. Without the article nothing
// is measured and the program fails.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unicode/unistr.h>
#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "workspace/document_file.h"
#include "workspace/protected_words.h"
#include "workspace/segment.h"

namespace {

namespace fs = std::filesystem;

std::u16string g_article;    // 2,000 units
std::u16string g_rewriting;  // its rewriting
std::vector<std::u16string> g_terms;
std::string g_docx_path;
std::size_t g_docx_bytes = 0;

bool load_article(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(bytes.str());
  g_article.assign(reinterpret_cast<const char16_t*>(text.getBuffer()), static_cast<std::size_t>(text.length()));
  return g_article.size() >= 1000;
}

std::string utf8(std::u16string_view text) {
  std::string out;
  icu::UnicodeString(false, text.data(), static_cast<int32_t>(text.size())).toUTF8String(out);
  return out;
}

// The list: every distinct word of two or more characters in the article (a list
// that hits often is the costly one), filled up to 500 with names it does not hold.
// A few figures and an address go into the article's copy so that the figure
// patterns have work too.
void make_terms_and_rewriting() {
  g_article.replace(40, 0, u"（2024年3月，增长12.5%，共1,200户，详见 https://example.com/garden）");
  g_article.resize(2000);
  std::set<std::u16string> seen;
  for (const rd::Token& t : rd::segment_words(g_article)) {
    if (t.kind != rd::TokenKind::Word || t.length < 2 || g_terms.size() >= rd::kMaxProtectedWords) continue;
    std::u16string word = g_article.substr(t.begin, t.length);
    if (seen.insert(word).second) g_terms.push_back(word);
  }
  for (int i = 0; g_terms.size() < rd::kMaxProtectedWords; ++i) {
    const std::string n = std::to_string(i);
    g_terms.push_back(u"术语" + std::u16string(n.begin(), n.end()));
  }
  // The service's stand-in: a third of the words replaced by other words of the
  // text, one in twenty dropped, the figures written out.
  std::vector<std::u16string> vocabulary(g_terms.begin(), g_terms.begin() + static_cast<std::ptrdiff_t>(seen.size()));
  std::mt19937 random(7);
  std::uniform_real_distribution<double> roll(0, 1);
  for (const rd::Token& t : rd::segment_words(g_article)) {
    const std::u16string_view word = std::u16string_view(g_article).substr(t.begin, t.length);
    const double r = roll(random);
    if (t.kind == rd::TokenKind::Word && r < 0.33 && !vocabulary.empty()) {
      g_rewriting += vocabulary[random() % vocabulary.size()];
    } else if (t.kind == rd::TokenKind::Word && r < 0.38) {
      continue;
    } else {
      g_rewriting += word;
    }
  }
}

// A document.xml as Word writes one: every paragraph with its properties and
// revision ids, its text in runs with fonts and sizes.
std::string word_style_document(std::size_t paragraphs) {
  std::vector<std::string> sentences;
  for (std::size_t start = 0; start < g_article.size();) {
    std::size_t end = g_article.find_first_of(u"。\n", start);
    end = end == std::u16string::npos ? g_article.size() : end + 1;
    const std::string s = utf8(std::u16string_view(g_article).substr(start, end - start));
    if (s.size() > 3) sentences.push_back(s);
    start = end;
  }
  std::mt19937 random(11);
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<w:document "
      "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
      "xmlns:w14=\"http://schemas.microsoft.com/office/word/2010/wordml\"><w:body>";
  char rsid[64];
  for (std::size_t p = 0; p < paragraphs; ++p) {
    std::snprintf(rsid, sizeof rsid, "%08X", static_cast<unsigned>(random()));
    xml += "<w:p w:rsidR=\"" + std::string(rsid) + "\" w:rsidRDefault=\"" + rsid + "\" w14:paraId=\"" + rsid +
           "\" w14:textId=\"" + rsid +
           "\"><w:pPr><w:spacing w:line=\"360\" w:lineRule=\"auto\"/><w:ind w:firstLineChars=\"200\" "
           "w:firstLine=\"480\"/><w:rPr><w:rFonts w:hint=\"eastAsia\"/><w:sz w:val=\"24\"/></w:rPr></w:pPr>";
    for (int r = 0; r < 3; ++r) {
      xml +=
          "<w:r><w:rPr><w:rFonts w:ascii=\"宋体\" w:eastAsia=\"宋体\" w:hAnsi=\"宋体\" w:hint=\"eastAsia\"/>"
          "<w:sz w:val=\"24\"/><w:szCs w:val=\"24\"/></w:rPr><w:t>" +
          sentences[random() % sentences.size()] + "</w:t></w:r>";
    }
    xml += "</w:p>";
  }
  return xml + "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/></w:sectPr></w:body></w:document>";
}

std::string zip_docx(const std::string& document_xml) {
  static const std::string types =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><Types "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"rels\" "
      "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" "
      "ContentType=\"application/xml\"/><Override PartName=\"/word/document.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>";
  static const std::string rels =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><Relationships "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
      "Target=\"word/document.xml\"/></Relationships>";
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_t* archive = target ? zip_open_from_source(target, ZIP_TRUNCATE, &error) : nullptr;
  zip_error_fini(&error);
  if (!archive) return {};
  zip_source_keep(target);
  for (const auto& [name, data] : {std::pair{"[Content_Types].xml", &types}, std::pair{"_rels/.rels", &rels},
                                   std::pair{"word/document.xml", &document_xml}}) {
    zip_file_add(archive, name, zip_source_buffer(archive, data->data(), data->size(), 0), 0);
  }
  std::string out;
  if (zip_close(archive) == 0 && zip_source_open(target) == 0) {
    char buffer[1 << 16];
    for (zip_int64_t got; (got = zip_source_read(target, buffer, sizeof buffer)) > 0;) {
      out.append(buffer, static_cast<std::size_t>(got));
    }
    zip_source_close(target);
  }
  zip_source_free(target);
  return out;
}

// A .docx of about 1 MB (1.00 to 1.05 MiB) in a temporary folder.
bool make_docx() {
  std::size_t paragraphs = 1000;
  std::string bytes;
  for (int round = 0; round < 6; ++round) {
    bytes = zip_docx(word_style_document(paragraphs));
    if (bytes.empty()) return false;
    if (bytes.size() >= (1u << 20) && bytes.size() <= (1u << 20) * 105 / 100) break;
    paragraphs = paragraphs * (1u << 20) * 102 / 100 / bytes.size() + 1;
  }
  std::string dir = (fs::temp_directory_path() / "rd-writer-bench-XXXXXX").string();
  if (!::mkdtemp(dir.data())) return false;
  g_docx_path = dir + "/article.docx";
  std::ofstream(g_docx_path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  g_docx_bytes = bytes.size();
  return rd::read_document_file(g_docx_path).status == rd::DocumentFileStatus::Ok;
}

void BM_RestoreProtected2000x500(benchmark::State& state) {
  std::size_t restored = 0;
  for (auto _ : state) {
    const rd::ProtectedResult r = rd::restore_protected(g_article, g_rewriting, g_terms);
    restored = r.restored;
    benchmark::DoNotOptimize(r.text.data());
  }
  state.counters["occurrences"] = static_cast<double>(rd::find_protected(g_article, g_terms).size());
  state.counters["restored"] = static_cast<double>(restored);
}
BENCHMARK(BM_RestoreProtected2000x500)->Unit(benchmark::kMillisecond);

void BM_FindProtected2000x500(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(rd::find_protected(g_article, g_terms).data());
}
BENCHMARK(BM_FindProtected2000x500)->Unit(benchmark::kMillisecond);

void BM_OpenDocx1MB(benchmark::State& state) {
  std::size_t paragraphs = 0;
  for (auto _ : state) {
    const rd::DocumentContent content = rd::read_document_file(g_docx_path);
    if (content.status != rd::DocumentFileStatus::Ok) {
      state.SkipWithError("the document did not open");
      break;
    }
    paragraphs = content.paragraphs.size();
  }
  state.counters["file_bytes"] = static_cast<double>(g_docx_bytes);
  state.counters["paragraphs"] = static_cast<double>(paragraphs);
}
BENCHMARK(BM_OpenDocx1MB)->Unit(benchmark::kMillisecond);

void BM_SaveDocx1MB(benchmark::State& state) {
  const rd::DocumentContent content = rd::read_document_file(g_docx_path);
  for (auto _ : state) {
    benchmark::DoNotOptimize(rd::encode_document(content.paragraphs, rd::DocumentFormat::Docx)->size());
  }
}
BENCHMARK(BM_SaveDocx1MB)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const std::string article_path = RD_WORKSPACE_ARTICLE;
  if (!load_article(article_path)) {
    rd::bench::print_not_measured("protected_words_2000x500", "<=", 5.0, "cannot read the article " + article_path);
    rd::bench::print_not_measured("docx_open_1mb", "<=", 100.0, "cannot read the article " + article_path);
    return rd::bench::exit_status();
  }
  make_terms_and_rewriting();
  const bool docx_ready = make_docx();
  std::printf("article: %zu UTF-16 units, rewriting: %zu, terms: %zu; document: %zu bytes\n", g_article.size(),
              g_rewriting.size(), g_terms.size(), g_docx_bytes);
  if (!docx_ready) {
    // Its benchmarks stay out; the bound below reports them as not measured.
    benchmark::SetBenchmarkFilter("BM_(Restore|Find)Protected.*");
  }

  rd::bench::TimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  rd::bench::print_time_bound("protected_words_2000x500", reporter.get("BM_RestoreProtected2000x500"), "<=", 5.0);
  rd::bench::print_time_bound("protected_find_2000x500", reporter.get("BM_FindProtected2000x500"), "", 0);
  rd::bench::print_time_bound("docx_open_1mb", reporter.get("BM_OpenDocx1MB"), "<=", 100.0);
  rd::bench::print_time_bound("docx_save_1mb", reporter.get("BM_SaveDocx1MB"), "", 0);
  benchmark::Shutdown();

  if (!g_docx_path.empty()) {
    std::error_code ec;
    fs::remove_all(fs::path(g_docx_path).parent_path(), ec);
  }
  return rd::bench::exit_status();
}
