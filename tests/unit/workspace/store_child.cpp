// SPDX-License-Identifier: MIT
// Helper program of the history store tests, run as a child process.
//   workspace_store_child write <file>   adds entries in a loop and prints
//                                        "committed <id>" after each add() that
//                                        succeeded, until killed (or 100000 entries)
//   workspace_store_child open <file>    opens the store and prints
//                                        "open ok" or "open failed <error name>"
//   workspace_store_child fill <file>    opens the store (which fills the short-query
//                                        index of an older file on its thread), prints
//                                        "open ok" and waits to be killed (60 s at most)
//   workspace_store_child open-as <uid> <file>
//                                        the same after dropping root to `uid`, for the
//                                        read-only cases (root writes any file)
#include <grp.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "workspace/history_store.h"

namespace {

int open_only(const std::string& path) {
  rd::HistoryStore store;
  if (store.open(path, rd::HistoryOptions{})) {
    std::printf("open ok\n");
  } else {
    std::printf("open failed %s\n", rd::store_error_name(store.error()));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "write") == 0) {
    rd::HistoryStore store;
    if (!store.open(argv[2])) {
      std::fprintf(stderr, "open failed: %s\n", store.error_message().c_str());
      return 2;
    }
    for (int i = 0; i < 100000; ++i) {
      rd::HistoryEntry entry;
      entry.account = u"writer";
      entry.input = u"第" + std::u16string(static_cast<std::size_t>(i % 50 + 1), u'段') + u"原文内容，用来测试写入。";
      entry.result = u"改写后的内容，第" + std::u16string(static_cast<std::size_t>(i % 7 + 1), u'句') + u"。";
      entry.change_rate = i % 101;
      const std::int64_t id = store.add(entry);
      if (id <= 0) {
        std::fprintf(stderr, "add failed: %s\n", store.error_message().c_str());
        return 3;
      }
      std::printf("committed %lld\n", static_cast<long long>(id));
      std::fflush(stdout);
    }
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "open") == 0) return open_only(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "fill") == 0) {
    rd::HistoryStore store;
    if (!store.open(argv[2])) {
      std::printf("open failed %s\n", rd::store_error_name(store.error()));
      return 2;
    }
    std::printf("open ok\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "open-as") == 0) {
    const auto id = static_cast<uid_t>(std::strtoul(argv[2], nullptr, 10));
    if (setgroups(0, nullptr) != 0 || setgid(id) != 0 || setuid(id) != 0) {
      std::printf("cannot drop to %u: %s\n", static_cast<unsigned>(id), std::strerror(errno));
      return 4;
    }
    return open_only(argv[3]);
  }
  std::fprintf(stderr, "usage: workspace_store_child write|open|fill FILE | open-as UID FILE\n");
  return 1;
}
