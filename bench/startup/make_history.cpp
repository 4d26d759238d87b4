// SPDX-License-Identifier: MIT
// Makes a full history for the start-up benchmark: FILE gets COUNT entries of one
// account (inputs of 200 to 2,000 characters cut from ARTICLE, results made from
// them) and the account's draft, as a user who has rewritten for months has it.
//   make-history ARTICLE FILE [COUNT]
// The store makes the file and its schema; the entries go in through SQLite in one
// transaction (the store's one transaction per entry would take minutes here). Fails,
// saying so, when the article cannot be read or the file cannot be made.
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "workspace/history_store.h"

namespace {

// UTF-8 text cut at a character boundary at or before `bytes`.
std::string cut(const std::string& text, std::size_t from, std::size_t bytes) {
  while (from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) ++from;
  std::size_t end = std::min(text.size(), from + bytes);
  while (end > from && end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(from, end - from);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: make-history ARTICLE FILE [COUNT]\n");
    return 2;
  }
  const int count = argc > 3 ? std::atoi(argv[3]) : 10000;
  std::ifstream in(argv[1], std::ios::binary);
  std::ostringstream read;
  read << in.rdbuf();
  std::string article = read.str();
  if (!in || article.size() < 3000) {
    std::fprintf(stderr, "make-history: cannot read the article %s: not measured\n", argv[1]);
    return 1;
  }
  while (article.size() < 8000) article += article;
  {
    rd::HistoryStore store;
    if (!store.open(argv[2]) || !store.save_draft(u"writer", u"草稿的原文", u"草稿的结果")) {
      std::fprintf(stderr, "make-history: cannot make %s (%s): not measured\n", argv[2], store.error_message().c_str());
      return 1;
    }
  }
  sqlite3* db = nullptr;
  // The store's triggers file every entry in its short-query index too, whose
  // tokenizer this connection must know.
  if (sqlite3_open(argv[2], &db) != SQLITE_OK || rd::register_history_tokenizer(db) != SQLITE_OK) {
    std::fprintf(stderr, "make-history: cannot open %s: not measured\n", argv[2]);
    return 1;
  }
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO entries(time, account, vip, input, result, outcome, change_rate) "
                     "VALUES (?1, 'writer', 0, ?2, ?3, 0, ?4)",
                     -1, &insert, nullptr);
  std::mt19937 random(20261213);
  std::uniform_int_distribution<std::size_t> length(600, 6000);  // bytes: 200 to 2,000 characters
  bool ok = insert != nullptr;
  for (int i = 0; ok && i < count; ++i) {
    const std::size_t bytes = length(random);
    const std::string input = cut(article, random() % (article.size() - bytes), bytes);
    const std::string result = cut(article, random() % (article.size() - bytes), bytes);  // another stretch
    sqlite3_bind_int64(insert, 1, 1700000000 + i * 60);
    sqlite3_bind_text(insert, 2, input.data(), static_cast<int>(input.size()), SQLITE_STATIC);
    sqlite3_bind_text(insert, 3, result.data(), static_cast<int>(result.size()), SQLITE_STATIC);
    sqlite3_bind_int(insert, 4, static_cast<int>(random() % 100));
    ok = sqlite3_step(insert) == SQLITE_DONE;
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  if (!ok) {
    std::fprintf(stderr, "make-history: writing the entries failed: not measured\n");
    return 1;
  }
  rd::HistoryStore check;
  if (!check.open(argv[2]) || check.count(u"writer") != count) {
    std::fprintf(stderr, "make-history: the store does not read back %d entries: not measured\n", count);
    return 1;
  }
  std::printf("make-history: %d entries in %s\n", count, argv[2]);
  return 0;
}
