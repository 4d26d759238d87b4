// SPDX-License-Identifier: MIT
#pragma once
// The rewriting area of the main window: the input box 超级编辑框1 with its count and
// 按钮1, the status 透明标签4 with the result's count, and the result box 超级编辑框3.
// The panel makes and lays out these controls; the tools that work on them (the
// workspace's, the compare view's, those of runs in pieces) are made by their owners
// and put into the panel's rows, so everything of the area grows and shrinks together;
// the result's footer tools (copy, save, removed words) the window lines up under it.
#include <QWidget>

class QBoxLayout;
class QGridLayout;
class QLabel;
class QPushButton;
class QTextEdit;

namespace rd::app {

class RewritingRun;

class RewritingPanel : public QWidget {
  Q_OBJECT
 public:
  explicit RewritingPanel(QWidget* parent = nullptr);

  QTextEdit* input() const { return input_; }           // 超级编辑框1
  QPushButton* start() const { return start_; }         // 按钮1
  QLabel* input_count() const { return input_count_; }  // 透明标签_字数统计
  QLabel* input_caption() const { return input_caption_; }
  QLabel* status() const { return status_; }              // 透明标签4
  QLabel* output_count() const { return output_count_; }  // 透明标签_之后
  QTextEdit* output() const { return output_; }           // 超级编辑框3

  // The running rewriting of 按钮1 (attach_rewriting makes it).
  RewritingRun* run() const { return run_; }
  void set_run(RewritingRun* run) { run_ = run; }

  // Tools in the row of 按钮1, left of the input's count, in the order added.
  void add_input_tool(QWidget* tool);
  // Tools in the status row, left of the status, in the order added.
  void add_result_tool(QWidget* tool);
  // A view shown in the result box's place instead of it.
  void add_result_overlay(QWidget* view);

 private:
  QWidget* count_strip(const char* name, const char* caption_name, QLabel*& caption, const char* count_name,
                       QLabel*& count, const QString& purpose);

  QTextEdit* input_ = nullptr;
  QPushButton* start_ = nullptr;
  QLabel* input_count_ = nullptr;
  QLabel* input_caption_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* output_count_ = nullptr;
  QLabel* output_caption_ = nullptr;
  QTextEdit* output_ = nullptr;
  RewritingRun* run_ = nullptr;
  QBoxLayout* input_tools_ = nullptr;
  QBoxLayout* result_tools_ = nullptr;
  QGridLayout* result_cell_ = nullptr;
};

}  // namespace rd::app
