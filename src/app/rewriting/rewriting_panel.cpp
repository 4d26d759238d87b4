// SPDX-License-Identifier: MIT
#include "app/rewriting/rewriting_panel.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

namespace rd::app {
namespace {

constexpr char kInputName[] = "超级编辑框1";
constexpr char kStartName[] = "按钮1";
constexpr char kStatusName[] = "透明标签4";
constexpr char kOutputName[] = "超级编辑框3";

template <class W>
W* named(W* widget, const char* name) {
  widget->setObjectName(QString::fromUtf8(name));
  return widget;
}

}  // namespace

RewritingPanel::RewritingPanel(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("rewriting_panel"));
  setAccessibleName(QStringLiteral("改写"));

  input_ = named(new QTextEdit(this), kInputName);
  input_->setAcceptRichText(false);
  input_->setAccessibleName(QStringLiteral("原文内容"));
  input_->setAccessibleDescription(QStringLiteral("粘贴文章，单次不超过 2000 字；Ctrl+Enter 开始改写"));
  input_->setMinimumHeight(60);
  start_ = named(new QPushButton(QStringLiteral("一键智能辅助写作"), this), kStartName);
  start_->setToolTip(QStringLiteral("开始改写（Ctrl+Enter）"));
  start_->setFixedSize(109, 29);
  status_ = named(new QLabel(this), kStatusName);
  status_->setAccessibleName(QStringLiteral("改写状态"));
  output_ = named(new QTextEdit(this), kOutputName);
  output_->setAcceptRichText(false);
  output_->setAccessibleName(QStringLiteral("改写结果"));
  output_->setMinimumHeight(60);

  // Each count has its caption beside it in a strip of its own, so the count can grow
  // ("2100/2000 超额啦！") without covering another control; over the limit the count
  // carries its own meaning and the caption steps aside.
  QWidget* input_strip = count_strip("字数栏", "透明标签_字数说明", input_caption_, "透明标签_字数统计", input_count_,
                                     QStringLiteral("原文字数"));
  QWidget* output_strip = count_strip("结果字数栏", "透明标签_结果字数说明", output_caption_, "透明标签_之后",
                                      output_count_, QStringLiteral("结果字数"));

  // The left margin is the window's: the footer under the panel begins further left.
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(13, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(input_, 256);
  column->addSpacing(5);

  auto* start_row = new QHBoxLayout;
  start_row->setSpacing(4);
  input_tools_ = new QHBoxLayout;
  input_tools_->setSpacing(4);
  start_row->addLayout(input_tools_);
  start_row->addWidget(input_strip, 1);
  start_row->addSpacing(2);
  start_row->addWidget(start_);
  column->addLayout(start_row);
  column->addSpacing(31);

  auto* status_row = new QHBoxLayout;
  status_row->setSpacing(6);
  result_tools_ = new QHBoxLayout;
  result_tools_->setSpacing(6);
  status_row->addLayout(result_tools_);
  // The status and the result's count each keep their whole text: the room between
  // them gives way first (the count is blank while the status counts seconds).
  status_row->addWidget(status_);
  status_row->addStretch(1);
  status_row->addWidget(output_strip);
  column->addLayout(status_row);
  column->addSpacing(15);

  result_cell_ = new QGridLayout;
  result_cell_->setContentsMargins(0, 0, 0, 0);
  result_cell_->addWidget(output_, 0, 0);
  column->addLayout(result_cell_, 280);
}

QWidget* RewritingPanel::count_strip(const char* name, const char* caption_name, QLabel*& caption,
                                     const char* count_name, QLabel*& count, const QString& purpose) {
  auto* strip = named(new QWidget(this), name);
  strip->setFixedHeight(24);
  auto* layout = new QHBoxLayout(strip);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  caption = named(new QLabel(QStringLiteral("字数"), strip), caption_name);
  count = named(new QLabel(strip), count_name);
  count->setAccessibleName(purpose);
  caption->setBuddy(count);
  layout->addStretch(1);
  layout->addWidget(caption);
  layout->addWidget(count);
  strip->setAccessibleName(purpose);
  return strip;
}

void RewritingPanel::add_input_tool(QWidget* tool) { input_tools_->addWidget(tool); }

void RewritingPanel::add_result_tool(QWidget* tool) { result_tools_->addWidget(tool); }

void RewritingPanel::add_result_overlay(QWidget* view) { result_cell_->addWidget(view, 0, 0); }

}  // namespace rd::app
