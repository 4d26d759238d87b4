// SPDX-License-Identifier: MIT
#pragma once
// Title suggestions in the main window: the title-service login started when the
// window is created, and a generation at every click of 按钮_生成标题. Both run on
// workers of their own that never touch a widget: the list and the message boxes
// are handed to the GUI thread, in the order the user must see them.
#include <QWidget>
#include <QPointer>
#include <array>
#include <optional>
#include <vector>

#include "app/ui/keep_painting.h"
#include "base/text.h"
#include "titles/title_service.h"

class QAbstractButton;
class QLineEdit;
class QRadioButton;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace rd::app {

// The program's one title-service client and title_cookies: created at start-up,
// released by the exit clean-up (a step this registers).
void create_title_service();
// The one instance (made here if start-up did not, e.g. in tests of a single window).
TitleService& title_service();

// Shown instead of a generation when every keyword box is empty (or blank).
QString no_keyword_text();

class TitlesPanel : public QWidget {
  Q_OBJECT
 public:
  // Makes and wires the title controls (编辑框_关键词1…6 with their captions,
  // 单选框1/2, 按钮_生成标题, 超级列表框1), laid out in the panel.
  explicit TitlesPanel(QWidget* parent = nullptr);

  QLineEdit* keyword(std::size_t i) const { return keywords_.at(i); }  // 编辑框_关键词1…6 (0…5)
  static constexpr std::size_t keyword_count() { return 6; }
  QRadioButton* kind_many() const { return kind1_; }     // 单选框1
  QRadioButton* kind_few() const { return kind2_; }      // 单选框2
  QAbstractButton* generate() const { return button_; }  // 按钮_生成标题
  QTreeWidget* titles() const { return list_; }          // 超级列表框1

  // title_service_login on a new worker; runs once per window.
  void start_login();
  // What a click of 按钮_生成标题 does: clears the list, reads the kind and the
  // keywords and starts generate_titles on a new worker. 按钮_生成标题 stays
  // disabled until that generation has shown its outcome, so one click is one use
  // of the day's quota.
  void start_generation();

  // Title workers that have not finished yet (a finished generation has updated
  // its list); tests wait for 0.
  static int running_workers();

 private:
  Text selected_kind() const;
  // Puts the title of `item` on the clipboard.
  void copy_title(QTreeWidgetItem* item);
  void show_titles(const std::vector<WideText>& titles);

  QTreeWidget* list_ = nullptr;
  QAbstractButton* button_ = nullptr;
  bool generating_ = false;
  std::optional<DisabledWhileRunning> button_disabled_;  // while generating, focus given back at the end
  QRadioButton* kind1_ = nullptr;
  QRadioButton* kind2_ = nullptr;
  std::array<QLineEdit*, 6> keywords_{};
};

}  // namespace rd::app
