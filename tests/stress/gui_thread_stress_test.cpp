// SPDX-License-Identifier: MIT
// Work handed from many workers to the GUI thread at once: each worker's work runs
// exactly once, on the GUI thread, in the order the worker handed it over; a waiting
// hand-off returns only after its work ran; work for an object destroyed meanwhile
// is dropped. Under ThreadSanitizer the data the work carries must be seen to arrive.
#include "app/ui/gui_thread.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace rd::app {
namespace {

bool on_gui_thread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

TEST(GuiThreadStress, ManyWorkersHandOverInOrderAndWaitingCallsSeeTheirWorkDone) {
  constexpr int kWorkers = 8;
  constexpr int kPerWorker = 200;
  // Written by the GUI thread only; each worker's entries must come in its order.
  std::map<int, std::vector<int>> seen;
  int off_thread = 0;
  std::atomic<int> waited_wrong{0};
  std::atomic<int> finished{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      for (int i = 0; i < kPerWorker; ++i) {
        // A payload the worker writes just before handing it over, read on the GUI thread.
        auto payload = std::make_shared<std::string>("worker" + std::to_string(w) + "-" + std::to_string(i));
        if (i % 20 == 19) {
          // Every twentieth waits: the answer it reads was written by the GUI thread.
          std::string answer;
          run_on_gui_thread([&] {
            if (!on_gui_thread()) ++off_thread;
            seen[w].push_back(i);
            answer = *payload + "-done";
          });
          if (answer != *payload + "-done") ++waited_wrong;
        } else {
          post_to_gui_thread(nullptr, [&seen, &off_thread, w, i, payload] {
            if (!on_gui_thread()) ++off_thread;
            if (*payload == "worker" + std::to_string(w) + "-" + std::to_string(i)) seen[w].push_back(i);
          });
        }
      }
      ++finished;
    });
  }
  // The GUI thread keeps running its event loop while the workers hand over.
  const bool all = QTest::qWaitFor(
      [&] {
        if (finished < kWorkers) return false;
        std::size_t total = 0;
        for (const auto& [w, list] : seen) total += list.size();
        return total == static_cast<std::size_t>(kWorkers * kPerWorker);
      },
      30000);
  for (auto& t : workers) t.join();
  ASSERT_TRUE(all);
  EXPECT_EQ(off_thread, 0);
  EXPECT_EQ(waited_wrong, 0);
  for (int w = 0; w < kWorkers; ++w) {
    ASSERT_EQ(seen[w].size(), static_cast<std::size_t>(kPerWorker)) << "worker " << w;
    for (int i = 0; i < kPerWorker; ++i) EXPECT_EQ(seen[w][i], i) << "worker " << w;
  }
}

TEST(GuiThreadStress, WorkForADestroyedObjectIsDroppedAndLaterWorkStillRuns) {
  auto* target = new QObject;
  std::atomic<bool> dropped_ran{false};
  std::atomic<bool> later_ran{false};
  std::thread worker([&] { post_to_gui_thread(target, [&] { dropped_ran = true; }); });
  worker.join();
  delete target;  // before the GUI thread looked at its events
  std::thread again([&] { post_to_gui_thread(nullptr, [&] { later_ran = true; }); });
  again.join();
  EXPECT_TRUE(QTest::qWaitFor([&] { return later_ran.load(); }, 5000));
  QCoreApplication::processEvents();
  EXPECT_FALSE(dropped_ran);
}

TEST(GuiThreadStress, OnTheGuiThreadAWaitingCallRunsAtOnce) {
  bool ran = false;
  run_on_gui_thread([&] { ran = on_gui_thread(); });
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace rd::app
