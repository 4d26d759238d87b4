// SPDX-License-Identifier: MIT
// Qt's own texts in Chinese: the buttons of the program's message boxes and the
// context menus of the edit boxes. gui_main installs the translation as the program
// does at start-up; the tests run in whatever locale ctest gives them (C here).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <QTranslator>
#include <algorithm>
#include <functional>
#include <memory>

#include "app/shell/translations.h"
#include "app/ui/ui_services.h"

namespace rd::app {
namespace {

// "是(&Y)" -> "是", "撤消(&U)\tCtrl+Z" -> "撤消", "&Yes" -> "Yes".
QString plain(QString text) {
  text = text.section(QLatin1Char('\t'), 0, 0);
  text.remove(QRegularExpression(QStringLiteral("\\(&.\\)$")));
  text.remove(QLatin1Char('&'));
  return text;
}

// Shows a real box through the program's own message_box (no handler installed),
// reads its buttons as soon as it is up and answers with the button `answer_text`.
struct ShownBox {
  std::vector<QString> buttons;
  BoxAnswer answer = BoxAnswer::Ok;
};
ShownBox show_and_answer(BoxButtons kind, const QString& answer_text) {
  ShownBox shown;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    QAbstractButton* to_click = nullptr;
    for (QAbstractButton* b : box->buttons()) {
      shown.buttons.push_back(plain(b->text()));
      if (plain(b->text()) == answer_text) to_click = b;
    }
    if (to_click) {
      to_click->click();
    } else {
      box->reject();
    }
  });
  set_message_box_handler({});
  shown.answer = message_box({QStringLiteral("文字"), QStringLiteral("标题"), BoxIcon::Question, kind});
  std::sort(shown.buttons.begin(), shown.buttons.end());
  return shown;
}

std::vector<QString> menu_texts(QMenu* menu) {
  std::vector<QString> texts;
  for (QAction* a : menu->actions())
    if (!a->isSeparator()) texts.push_back(plain(a->text()));
  return texts;
}

struct EditorCase {
  const char* name;
  std::function<QMenu*(QWidget& parent)> menu;
};

std::vector<EditorCase> editor_cases() {
  return {
      {"QLineEdit",
       [](QWidget& parent) { return (new QLineEdit(QStringLiteral("文字"), &parent))->createStandardContextMenu(); }},
      {"QTextEdit",
       [](QWidget& parent) { return (new QTextEdit(QStringLiteral("文字"), &parent))->createStandardContextMenu(); }},
      {"QPlainTextEdit",
       [](QWidget& parent) {
         return (new QPlainTextEdit(QStringLiteral("文字"), &parent))->createStandardContextMenu();
       }},
  };
}

const std::vector<QString> kChineseEditMenu = {
    QStringLiteral("撤消"), QStringLiteral("重做"), QStringLiteral("剪切"), QStringLiteral("复制"),
    QStringLiteral("粘贴"), QStringLiteral("删除"), QStringLiteral("全选"),
};

TEST(QtChineseTexts, TheProgramsMessageBoxesShowChineseButtonsThatStillGiveTheirAnswers) {
  ASSERT_EQ(qApp->findChildren<QTranslator*>().size(), 1) << "gui_main installs it; qtbase_zh_CN.qm missing?";
  struct Case {
    BoxButtons kind;
    std::vector<QString> buttons;  // sorted
    QString click;
    BoxAnswer answer;
  };
  const Case cases[] = {
      {BoxButtons::Ok, {QStringLiteral("确定")}, QStringLiteral("确定"), BoxAnswer::Ok},
      {BoxButtons::YesNo, {QStringLiteral("否"), QStringLiteral("是")}, QStringLiteral("否"), BoxAnswer::No},
      {BoxButtons::YesNo, {QStringLiteral("否"), QStringLiteral("是")}, QStringLiteral("是"), BoxAnswer::Yes},
      {BoxButtons::OkCancel,
       {QStringLiteral("取消"), QStringLiteral("确定")},
       QStringLiteral("取消"),
       BoxAnswer::Cancel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.click.toStdString());
    const ShownBox shown = show_and_answer(c.kind, c.click);
    EXPECT_EQ(shown.buttons, c.buttons);
    EXPECT_EQ(shown.answer, c.answer);
  }
}

TEST(QtChineseTexts, EditBoxContextMenusAreChinese) {
  ASSERT_EQ(qApp->findChildren<QTranslator*>().size(), 1) << "gui_main installs it; qtbase_zh_CN.qm missing?";
  for (const EditorCase& c : editor_cases()) {
    SCOPED_TRACE(c.name);
    QWidget parent;
    std::unique_ptr<QMenu> menu(c.menu(parent));
    EXPECT_EQ(menu_texts(menu.get()), kChineseEditMenu);
  }
}

// Without our translator the same menus and buttons are English: the Chinese above
// comes from it, not from the environment. A missing or broken catalogue installs
// nothing, and a later call with the real one still works.
TEST(QtChineseTexts, TheChineseComesFromTheInstalledCatalogueAndAMissingOneChangesNothing) {
  QTranslator* installed = install_qt_chinese_translation();
  ASSERT_NE(installed, nullptr);
  QCoreApplication::removeTranslator(installed);
  delete installed;

  QTemporaryDir empty;
  QTemporaryDir broken;
  ASSERT_TRUE(empty.isValid() && broken.isValid());
  {
    QFile file(broken.filePath(QStringLiteral("qtbase_zh_CN.qm")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a catalogue");
  }
  for (const QTemporaryDir* dir : {&empty, &broken}) {
    EXPECT_EQ(install_qt_chinese_translation(dir->path()), nullptr);
    EXPECT_TRUE(qApp->findChildren<QTranslator*>().isEmpty());
  }
  {
    QLineEdit edit;
    std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    EXPECT_EQ(menu_texts(menu.get()).front(), QStringLiteral("Undo"));
    const ShownBox shown = show_and_answer(BoxButtons::YesNo, QStringLiteral("No"));
    EXPECT_EQ(shown.buttons, (std::vector<QString>{QStringLiteral("No"), QStringLiteral("Yes")}));
    EXPECT_EQ(shown.answer, BoxAnswer::No);
  }

  // Installed again as at start-up; a second call gives the same translator.
  QTranslator* again = install_qt_chinese_translation();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(install_qt_chinese_translation(), again);
  EXPECT_EQ(qApp->findChildren<QTranslator*>().size(), 1);
  QLineEdit edit;
  std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
  EXPECT_EQ(menu_texts(menu.get()), kChineseEditMenu);
}

}  // namespace
}  // namespace rd::app
