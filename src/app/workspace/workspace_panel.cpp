// SPDX-License-Identifier: MIT
#include "app/workspace/workspace_panel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QShortcut>
#include <QStandardPaths>
#include <QTextCursor>
#include <QTextEdit>
#include <QThread>
#include <QThreadPool>
#include <thread>
#include <algorithm>
#include <atomic>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

#include "app/ui/gui_thread.h"
#include "app/session/session.h"
#include "app/workspace/document_io.h"
#include "app/workspace/history_window.h"
#include "app/workspace/protected_words_window.h"
#include "app/rewriting/piece_rewriting.h"
#include "app/rewriting/sentence_rewrite.h"
#include "app/ui/qt_text.h"
#include "app/rewriting/result_compare.h"
#include "app/session/shutdown.h"
#include "app/ui/ui_services.h"
#include "workspace/compare.h"
#include "workspace/text_file.h"

namespace rd::app {
namespace {

std::atomic<int> g_draft_delay_ms{0};
QString g_open_folder;  // where the last file was opened from (GUI thread only)
std::mutex g_chooser_mutex;
WorkspacePanel::FileChooser g_chooser;

std::atomic<int> g_draft_max_wait_ms{0};

int draft_delay_ms() {
  const int set = g_draft_delay_ms.load();
  return set > 0 ? set : 1000;
}

// The longest an unsaved change waits for its draft, however the typing goes on.
int draft_max_wait_ms() {
  const int set = g_draft_max_wait_ms.load();
  return set > 0 ? set : 5000;
}

// The panels of the main windows alive now (GUI thread only).
std::vector<WorkspacePanel*>& live_panels() {
  static std::vector<WorkspacePanel*> panels;
  return panels;
}

QString choose_file(QWidget* parent, bool save, const QString& suggested) {
  WorkspacePanel::FileChooser chooser;
  {
    std::lock_guard<std::mutex> lock(g_chooser_mutex);
    chooser = g_chooser;
  }
  if (chooser) return chooser(save, suggested);
  if (save) {
    // The format chosen in the dialog names the extension of a bare name.
    QString selected;
    const QString path =
        QFileDialog::getSaveFileName(parent, QStringLiteral("保存改写结果"), suggested, save_file_filter(), &selected);
    return path.isEmpty() ? path : with_saved_extension(path, selected);
  }
  return QFileDialog::getOpenFileName(parent, QStringLiteral("打开文本文件"), suggested, open_file_filter());
}

QString documents_folder() {
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  return documents.isEmpty() ? QDir::homePath() : documents;
}

QString text_file_message(TextFileStatus status, const std::string& error) {
  switch (status) {
    case TextFileStatus::Ok:
    case TextFileStatus::NotAFile:
      return {};  // said with the file's kind (not_a_file_message)
    case TextFileStatus::Empty:
      return QStringLiteral("这个文件是空的，没有可以改写的内容。");
    case TextFileStatus::TooLarge:
      return QStringLiteral("文件太大了：只能打开 1 MB 以内的文本文件。请把文章分开保存后再打开。");
    case TextFileStatus::Binary:
      return QStringLiteral("这不是文本文件，无法打开。请选择 .txt 等纯文本文件。");
    case TextFileStatus::UnknownEncoding:
      return QStringLiteral("无法识别这个文件的文字编码。请在编辑器里把它另存为 UTF-8 文本后再打开。");
    case TextFileStatus::Unreadable:
      return QStringLiteral("无法读取这个文件，请确认它存在并且有权限读取。（") +
             QString::fromLocal8Bit(error.c_str()) + QStringLiteral("）");
  }
  return {};
}

QString not_a_file_message(const QString& path, SpecialFile special) {
  QString what;
  switch (special) {
    case SpecialFile::Pipe:
      what = QStringLiteral("管道");
      break;
    case SpecialFile::Device:
      what = QStringLiteral("设备");
      break;
    case SpecialFile::Socket:
      what = QStringLiteral("套接字");
      break;
    case SpecialFile::None:
    case SpecialFile::Other:
      what = QStringLiteral("特殊文件");
      break;
  }
  return QStringLiteral("“") + QFileInfo(path).fileName() + QStringLiteral("”不是普通文件，而是") + what +
         QStringLiteral("，无法打开。请选择 .txt 等纯文本文件。");
}

// Characters a large text is put into the input box at a time (see fill_input).
constexpr qsizetype kFillSliceChars = 16384;

// Whether `text` holds a stretch of over 1000 characters with no place to break a
// line: no white space, nothing of the scripts that break anywhere (CJK, kana,
// hangul, full-width forms).
bool has_unbreakable_run(const QString& text) {
  qsizetype run = 0;
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    const bool breaks = u <= 0x20 || (u >= 0x2E80 && u <= 0x9FFF) || (u >= 0xAC00 && u <= 0xD7AF) ||
                        (u >= 0xF900 && u <= 0xFAFF) || (u >= 0xFF00 && u <= 0xFFEF) || c.isSpace();
    run = breaks ? 0 : run + 1;
    if (run > 1000) return true;
  }
  return false;
}

// Whether `text` holds a line longer than `limit` characters.
bool has_line_longer_than(const QString& text, qsizetype limit) {
  qsizetype start = 0;
  while (start < text.size()) {
    qsizetype end = text.indexOf(QLatin1Char('\n'), start);
    if (end < 0) end = text.size();
    if (end - start > limit) return true;
    start = end + 1;
  }
  return false;
}

// The first local file of a drag, if any.
QString dragged_file(const QMimeData* mime) {
  if (!mime || !mime->hasUrls()) return {};
  for (const QUrl& url : mime->urls()) {
    if (url.isLocalFile()) return url.toLocalFile();
  }
  return {};
}

RewriteOutcome stored_outcome(RewritingOutcome outcome) {
  switch (outcome) {
    case RewritingOutcome::Rewritten:
      return RewriteOutcome::Rewritten;
    case RewritingOutcome::Refused:
      return RewriteOutcome::Refused;
    case RewritingOutcome::NoAnswer:
    case RewritingOutcome::TooLong:
    case RewritingOutcome::Unreadable:
      break;
  }
  return RewriteOutcome::Failed;
}

QPushButton* tool_button(QWidget* parent, const char* name, const QString& text, QSize size, const QString& tip) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setProperty("secondary", true);
  button->setFixedSize(size);
  button->setToolTip(tip);
  return button;
}

}  // namespace

WorkspacePanel::WorkspacePanel(RewritingPanel& panel, Session& session)
    : QObject(panel.window()), window_(panel.window()), panel_(&panel), session_(session) {
  setObjectName(QStringLiteral("workspace_panel"));
  input_ = panel.input();
  output_ = panel.output();
  status_ = panel.status();

  // The tools take their rows' places in the order they are made: the open and
  // history buttons lead 按钮1's row, the protected words the status row.
  open_button_ = tool_button(&panel, "open_file_button", QStringLiteral("打开文件"), QSize(62, 29),
                             QStringLiteral("打开 .txt、.docx、.odt 文件到原文框（也可以把文件拖到原文框里）"));
  panel.add_input_tool(open_button_);
  connect(open_button_, &QAbstractButton::clicked, this, &WorkspacePanel::choose_and_open);
  history_button_ = tool_button(&panel, "history_button", QStringLiteral("历史记录"), QSize(62, 29),
                                QStringLiteral("查看、搜索和恢复以前的改写"));
  panel.add_input_tool(history_button_);
  connect(history_button_, &QAbstractButton::clicked, this, [this] { show_history(); });
  words_button_ = tool_button(&panel, "protected_words_button", QStringLiteral("保留词"), QSize(70, 22),
                              QStringLiteral("改写后保持原样的词语、数字、日期和网址"));
  panel.add_result_tool(words_button_);
  connect(words_button_, &QAbstractButton::clicked, this, &WorkspacePanel::show_protected_words);
  compare_ = new ResultCompare(panel);
  pieces_ = new PieceRewriting(panel, compare_, session.account());
  copy_button_ = tool_button(&panel, "copy_result_button", QStringLiteral("复制结果"), QSize(70, 22),
                             QStringLiteral("把改写结果复制到剪贴板"));
  connect(copy_button_, &QAbstractButton::clicked, this, &WorkspacePanel::copy_result);
  save_button_ = tool_button(&panel, "save_result_button", QStringLiteral("保存结果"), QSize(70, 22),
                             QStringLiteral("把改写结果保存为 .txt、.docx 或 .odt 文件"));
  connect(save_button_, &QAbstractButton::clicked, this, &WorkspacePanel::choose_and_save);

  if (input_) {
    input_->installEventFilter(this);
    input_->viewport()->installEventFilter(this);
    connect(input_, &QTextEdit::textChanged, this, &WorkspacePanel::save_draft_later);
  }
  if (output_) connect(output_, &QTextEdit::textChanged, this, &WorkspacePanel::save_draft_later);
  draft_timer_.setSingleShot(true);
  connect(&draft_timer_, &QTimer::timeout, this, &WorkspacePanel::save_draft);
  draft_deadline_.setSingleShot(true);
  connect(&draft_deadline_, &QTimer::timeout, this, &WorkspacePanel::save_draft);

  if (RewritingRun* run = panel.run()) {
    connect(run, &RewritingRun::finished, this,
            [this](RewritingOutcome outcome, const QString& input, const QString& result) {
              if (outcome == RewritingOutcome::Rewritten) compare_->set_original(input);
              record(outcome, false, input, result);
            });
    connect(run, &RewritingRun::protected_restored, this, [this](int count) {
      if (count > 0) note(QStringLiteral("保留词恢复 %1 处").arg(count));
    });
  }
  connect(pieces_, &PieceRewriting::ended, this,
          [this](RewritingOutcome outcome, bool stopped, const QString& original, const QString& result, int done,
                 int count) {
            if (done == 0 && stopped) return;  // stopped before anything came back
            record(done == count ? RewritingOutcome::Rewritten : outcome, done > 0 && done < count, original, result);
          });

  if (output_) attach_sentence_rewrite();

  live_panels().push_back(this);
  static std::once_flag registered;
  std::call_once(registered, [] { add_exit_cleanup_step(&WorkspacePanel::save_all_drafts); });
}

WorkspacePanel::~WorkspacePanel() {
  auto& panels = live_panels();
  panels.erase(std::remove(panels.begin(), panels.end(), this), panels.end());
}

void WorkspacePanel::set_account(const QString& account) {
  account_ = account;
  draft_loaded_ = false;
  last_entry_id_ = 0;
  if (account.isEmpty()) return;
  // The history window is made while the user is still reading the new window: its
  // first making (styles, font sizes, layout) held the GUI thread for over a frame
  // when it came with the click on 历史记录.
  QTimer::singleShot(kPrepareHistoryAfterMs, this, &WorkspacePanel::prepare_history_window);
  const std::u16string key(wide_view(account));
  set_protected_words({});
  session_.history().call<ProtectedWordsSetting>(
      this, [key](HistoryStore* store) { return store ? store->load_protected_words(key) : ProtectedWordsSetting{}; },
      [this, account](ProtectedWordsSetting setting) {
        if (account == account_) set_protected_words(std::move(setting));
      });
  struct Loaded {
    bool read = false;  // false: the file could not be read, so nothing is known of the draft
    std::optional<Draft> draft;
  };
  session_.history().call<Loaded>(
      this,
      [key](HistoryStore* store) {
        Loaded loaded;
        if (!store) return loaded;
        loaded.draft = store->load_draft(key);
        loaded.read = loaded.draft.has_value() || store->error() == StoreError::None;
        return loaded;
      },
      [this](Loaded loaded) {
        draft_loaded_ = loaded.read;
        const std::optional<Draft>& draft = loaded.draft;
        if (!draft || (draft->input.empty() && draft->result.empty())) return;
        // Text the user has put in since the window opened wins over the draft.
        if (!input_ || !output_ || !input_->toPlainText().isEmpty() || !output_->toPlainText().isEmpty()) return;
        // Back as the pair they were: a result made of an earlier text stays marked so.
        if (draft->paired) {
          compare_->set_original(qstr_wide(draft->input));
        } else {
          compare_->set_original_unknown();
        }
        input_->setPlainText(qstr_wide(draft->input));
        output_->setPlainText(qstr_wide(draft->result));
        note(QStringLiteral("已恢复上次的草稿"),
             QStringLiteral("上次保存于 ") +
                 QDateTime::fromSecsSinceEpoch(draft->time).toString(QStringLiteral("yyyy-MM-dd HH:mm")));
        emit draft_restored();
      });
}

void WorkspacePanel::attach_sentence_rewrite() {
  // Through 按钮1's endpoint and under its guard: one request of the window at a time.
  auto send = [this](const QString& piece, SentenceRewrite::Answer answer) {
    RewritingRun* run = panel_ ? panel_->run() : nullptr;
    if (!run || run->running() || run->sentence_out()) {
      answer(std::nullopt, QStringLiteral("正在改写全文，请稍后再改写这句。"));
      return;
    }
    QPointer<QWidget> window = window_;
    QPointer<RewritingRun> guard = run;
    run->set_sentence_out(true);
    add_running_rewriting(+1);
    // The request blocks: on a thread of its own, the answer posted back.
    std::thread([window, guard, input = utf8_of(piece), vip = session_.account().is_vip,
                 cookies = &session_.account().session_cookies, answer] {
      BoxOwnerScope owner(window);
      const RewritingAnswer got = request_rewriting(*cookies, input, vip);
      report_rewriting_failure(got.outcome);
      post_to_gui_thread(nullptr, [guard, got, answer] {
        if (guard) guard->set_sentence_out(false);
        if (got.outcome == RewritingOutcome::Rewritten) {
          answer(qstr_wide(got.result), QString());
        } else {
          answer(std::nullopt, QStringLiteral("转换失败"));
        }
        add_running_rewriting(-1);
      });
    }).detach();
  };
  auto* sentence = new SentenceRewrite(
      output_, send, [this](const QString& text) { note(text); }, [this] { return protected_words_; });
  // The history keeps the result as it now reads, beside the text it was made of.
  connect(sentence, &SentenceRewrite::result_replaced, this, [this](const QString& result) {
    if (compare_->belongs_to_input() && !compare_->original().isEmpty())
      update_recorded_result(compare_->original(), result);
  });
}

void WorkspacePanel::set_protected_words(ProtectedWordsSetting words) {
  protected_words_ = std::move(words);
  compare_->set_protected_words(protected_words_);
  if (RewritingRun* run = panel_ ? panel_->run() : nullptr) run->set_protected_words(protected_words_);
}

void WorkspacePanel::show_protected_words() {
  if (account_.isEmpty() || !window_) return;
  if (words_window_) {
    words_window_->raise();
    words_window_->activateWindow();
    return;
  }
  const std::u16string key(wide_view(account_));
  auto load = [this, key](std::function<void(ProtectedWordsSetting)> done) {
    session_.history().call<ProtectedWordsSetting>(
        this, [key](HistoryStore* store) { return store ? store->load_protected_words(key) : ProtectedWordsSetting{}; },
        std::move(done));
  };
  auto save = [this, key](const ProtectedWordsSetting& setting, std::function<void(bool)> done) {
    session_.history().call<bool>(
        this, [key, setting](HistoryStore* store) { return store && store->save_protected_words(key, setting); },
        std::move(done));
  };
  auto* window = new ProtectedWordsWindow(load, save, window_);
  words_window_ = window;
  window->setAttribute(Qt::WA_DeleteOnClose);
  connect(window, &ProtectedWordsWindow::saved, this, [this, account = account_](const ProtectedWordsSetting& setting) {
    if (account == account_) set_protected_words(setting);
  });
  window->open();
}

void WorkspacePanel::save_draft_later() {
  if (account_.isEmpty()) return;
  draft_timer_.start(draft_delay_ms());
  // The pause restarts with each change; the deadline does not, so a kill during
  // long typing loses at most its last few seconds.
  // (Never sooner than the pause: a test build that sets a long one waits for an end.)
  if (!draft_deadline_.isActive()) draft_deadline_.start(std::max(draft_max_wait_ms(), draft_delay_ms()));
}

void WorkspacePanel::save_draft() {
  draft_timer_.stop();
  draft_deadline_.stop();
  if (account_.isEmpty() || !input_ || !output_) return;
  const QString input = input_->toPlainText();
  const QString result = output_->toPlainText();
  // Empty boxes before the stored draft has been read would only wipe it out.
  if (!draft_loaded_ && input.isEmpty() && result.isEmpty()) return;
  session_.history().call<bool>(
      this,
      [account = std::u16string(wide_view(account_)), in = std::u16string(wide_view(input)),
       out = std::u16string(wide_view(result)), paired = compare_->belongs_to_input()](HistoryStore* store) {
        if (!store) return false;
        return in.empty() && out.empty() ? store->clear_draft(account) : store->save_draft(account, in, out, paired);
      },
      [this](bool saved) {
        if (saved) emit draft_saved();
      });
}

void WorkspacePanel::save_draft_now() {
  draft_timer_.stop();
  save_draft();
  // Closed too: the program may end without another word (a lost login), and a
  // copy of the file alone must hold everything.
  session_.history().close();
}

void WorkspacePanel::save_all_drafts() {
  // The panels are the GUI thread's: from another thread the session's own step of
  // the clean-up closes the history, and the drafts saved last stand.
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || QThread::currentThread() != app->thread()) return;
  for (WorkspacePanel* panel : live_panels()) {
    panel->draft_timer_.stop();
    panel->save_draft();
  }
  for (WorkspacePanel* panel : live_panels()) panel->session_.history().close();
}

void WorkspacePanel::record(RewritingOutcome outcome, bool partial, const QString& input, const QString& result) {
  if (account_.isEmpty()) return;
  HistoryEntry entry;
  entry.time = static_cast<std::int64_t>(std::time(nullptr));
  entry.account = std::u16string(wide_view(account_));
  entry.vip = session_.account().is_vip;
  entry.input = std::u16string(wide_view(input));
  entry.result = std::u16string(wide_view(result));
  entry.outcome = partial ? RewriteOutcome::Partial : stored_outcome(outcome);
  session_.history().call<std::int64_t>(
      this,
      [entry = std::move(entry)](HistoryStore* store) mutable -> std::int64_t {
        if (!store) return -1;
        // The diff of a long run takes a while: it is made here, off the GUI thread.
        if (!entry.result.empty() && !entry.input.empty()) entry.change_rate = change_rate(entry.input, entry.result);
        return store->add(entry);
      },
      [this](std::int64_t id) {
        if (id <= 0) return;
        last_entry_id_ = id;
        emit history_added();
      });
}

void WorkspacePanel::update_recorded_result(const QString& input, const QString& result) {
  if (account_.isEmpty()) return;
  if (last_entry_id_ <= 0) {
    record(RewritingOutcome::Rewritten, false, input, result);
    return;
  }
  session_.history().call<bool>(
      this,
      [account = std::u16string(wide_view(account_)), id = last_entry_id_, in = std::u16string(wide_view(input)),
       out = std::u16string(wide_view(result))](HistoryStore* store) {
        // Only the entry of the text now in the boxes: an older result brought back
        // from the history is not the newest entry's.
        if (!store) return false;
        const std::optional<HistoryEntry> entry = store->get(account, id);
        if (!entry || entry->input != in) return false;
        return store->update_result(account, id, out, in.empty() || out.empty() ? -1 : change_rate(in, out));
      },
      [this, input, result](bool updated) {
        // The entry may have been removed from the history window meanwhile: the new
        // wording is then kept as an entry of its own.
        if (updated) {
          emit history_added();
        } else {
          last_entry_id_ = 0;
          record(RewritingOutcome::Rewritten, false, input, result);
        }
      });
}

bool WorkspacePanel::restore(const QString& input, const QString& result) {
  if (!input_ || !output_) return false;
  const QString typed = input_->toPlainText();
  const QString shown = output_->toPlainText();
  const bool would_replace = (!typed.isEmpty() && typed != input) || (!shown.isEmpty() && shown != result);
  if (would_replace &&
      message_box({QStringLiteral("恢复这条记录会替换原文框和结果框里现在的内容，要继续吗？"), QStringLiteral("询问"),
                   BoxIcon::Question, BoxButtons::OkCancel}) != BoxAnswer::Ok) {
    return false;
  }
  compare_->set_original(input);
  input_->setPlainText(input);
  output_->setPlainText(result);
  note(QStringLiteral("已恢复历史记录"));
  return true;
}

void WorkspacePanel::open_file(const QString& path) {
  if (!input_) {
    emit file_opened(false);
    return;
  }
  if (is_document_path(path)) {
    open_document(path);
    return;
  }
  // Read and decoded on a thread of the pool: a slow disk or a network folder must
  // not hold the window, and a megabyte takes a while to decode.
  const std::uint64_t ticket = ++open_ticket_;
  QPointer<WorkspacePanel> self(this);
  // The pool's hand-off lives in Qt, which ThreadSanitizer cannot see: the work is
  // made whole first, then marked handed over, and taken over where it starts.
  static const char hand_off = 0;
  std::function<void()> work = [self, ticket, path] {
    mark_taken_over(&hand_off);
    auto content = std::make_shared<TextFileContent>(read_text_file(QFile::encodeName(path).toStdString()));
    auto text = std::make_shared<QString>(qstr_wide(content->text));
    content->text.clear();
    post_to_gui_thread(nullptr, [self, ticket, path, content, text] {
      if (self) self->finish_open(ticket, path, *content, *text);
    });
  };
  mark_handed_over(&hand_off);
  QThreadPool::globalInstance()->start(std::move(work));
}

void WorkspacePanel::finish_open(std::uint64_t ticket, const QString& path, const TextFileContent& content,
                                 const QString& text) {
  if (ticket != open_ticket_ || !input_) {  // another file was chosen meanwhile
    emit file_opened(false);
    return;
  }
  if (content.status != TextFileStatus::Ok) {
    info_box(content.status == TextFileStatus::NotAFile ? not_a_file_message(path, content.special)
                                                        : text_file_message(content.status, content.error));
    emit file_opened(false);
    return;
  }
  // Nothing fits the bytes whole: said, and the user decides.
  if (content.damaged > 0 &&
      message_box({QStringLiteral("这个文件里有 %1 处文字无法识别（文件可能已损坏，或不是 UTF-8 编码），"
                                  "打开后这些地方会显示为“\uFFFD”。要继续打开吗？")
                       .arg(content.damaged),
                   QStringLiteral("询问"), BoxIcon::Question, BoxButtons::OkCancel}) != BoxAnswer::Ok) {
    emit file_opened(false);
    return;
  }
  const QString typed = input_->toPlainText();
  if (!typed.isEmpty() && typed != text &&
      message_box({QStringLiteral("打开文件会替换原文框里现在的内容，要继续吗？"), QStringLiteral("询问"),
                   BoxIcon::Question, BoxButtons::OkCancel}) != BoxAnswer::Ok) {
    emit file_opened(false);
    return;
  }
  input_->setPlainText(QString());
  const QString detail = QFileInfo(path).fileName() + QStringLiteral("（") +
                         QString::fromLatin1(content.encoding.c_str()) + QStringLiteral("，") +
                         QString::number(text.size()) + QStringLiteral("字）");
  fill_input(text, [this, detail] {
    input_->moveCursor(QTextCursor::Start);
    input_->setFocus();
    note(QStringLiteral("已打开文件"), detail);
    emit file_opened(true);
  });
}

void WorkspacePanel::open_document(const QString& path) {
  const std::uint64_t ticket = ++open_ticket_;
  read_document_later(this, path, [this, ticket, path](const OpenedDocument& doc) {
    if (ticket != open_ticket_ || !input_) {  // another file was chosen meanwhile
      emit file_opened(false);
      return;
    }
    if (!doc.ok) {  // the boxes stay as they are
      info_box(doc.error);
      emit file_opened(false);
      return;
    }
    const QString typed = input_->toPlainText();
    if (!typed.isEmpty() && typed != doc.text &&
        message_box({QStringLiteral("打开文件会替换原文框里现在的内容，要继续吗？"), QStringLiteral("询问"),
                     BoxIcon::Question, BoxButtons::OkCancel}) != BoxAnswer::Ok) {
      emit file_opened(false);
      return;
    }
    input_->setPlainText(QString());
    const QString detail =
        QFileInfo(path).fileName() + QStringLiteral("（") + QString::number(doc.text.size()) + QStringLiteral("字）");
    fill_input(doc.text, [this, detail, skipped = doc.note] {
      input_->moveCursor(QTextCursor::Start);
      input_->setFocus();
      note(skipped.isEmpty() ? QStringLiteral("已打开文件") : QStringLiteral("已打开文件，") + skipped, detail);
      emit file_opened(true);
    });
  });
}

void WorkspacePanel::fill_input(const QString& text, std::function<void()> done) {
  // A text still going in is left where it stopped: this one takes the box.
  if (fill_ && fill_->held_scroll_bar) input_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  fill_.reset();
  input_->setReadOnly(false);
  // Qt looks for a word boundary through the whole of a word longer than the box is
  // wide, again for each line it makes of it: a 1 MB line of letters took minutes.
  // Such a text wraps anywhere.
  input_->setWordWrapMode(has_unbreakable_run(text) ? QTextOption::WrapAnywhere
                                                    : QTextOption::WrapAtWordBoundaryOrAnywhere);
  // A line is laid out whole, on this thread, however long it is; in a line of
  // hundreds of thousands of characters most of that is shaping (kerning,
  // ligatures): a 1 MB line took 170 to 310 ms with it and 70 to 80 ms without.
  // Such a text is shown unshaped where its script allows (complex scripts are
  // still shaped); the next text without such a line gets shaping back.
  QFont font = input_->font();
  const QFont::StyleStrategy strategy = font.styleStrategy();
  font.setStyleStrategy(has_line_longer_than(text, kFillSliceChars)
                            ? QFont::StyleStrategy(strategy | QFont::PreferNoShaping)
                            : QFont::StyleStrategy(strategy & ~QFont::PreferNoShaping));
  if (font.styleStrategy() != strategy) input_->setFont(font);
  QTextCursor cursor = input_->textCursor();
  cursor.removeSelectedText();
  if (text.size() <= kFillSliceChars) {
    cursor.insertText(text);
    input_->setTextCursor(cursor);
    done();
    return;
  }
  // A large text goes in whole lines at a time, a slice per pass of the event loop:
  // the box lays out each slice as it comes, and one slice never holds the window
  // for long (a single line is laid out whole, whatever its length). The box takes
  // no keys meanwhile.
  input_->setReadOnly(true);
  // A text this long needs the scroll bar. Left to appear on its own, the bar shows
  // only once the first slice is laid out, narrows the box and has that slice laid
  // out again: twice the work when the slice is one long line. Held on until the
  // text is in.
  const bool hold_scroll_bar = input_->verticalScrollBarPolicy() == Qt::ScrollBarAsNeeded;
  if (hold_scroll_bar) input_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  fill_ = std::make_unique<InputFill>(InputFill{text, 0, cursor, std::move(done), hold_scroll_bar});
  QTimer::singleShot(0, this, &WorkspacePanel::fill_step);
}

void WorkspacePanel::fill_step() {
  if (!fill_ || !input_) return;
  InputFill& fill = *fill_;
  if (fill.at == fill.text.size()) {
    finish_fill();
    return;
  }
  qsizetype end = std::min(fill.at + kFillSliceChars, fill.text.size());
  if (end < fill.text.size()) {
    // The slice ends after the last line break in it, or, in a line longer than a
    // slice, after that line.
    const qsizetype last_break = fill.text.lastIndexOf(QLatin1Char('\n'), end - 1);
    const qsizetype next_break = fill.text.indexOf(QLatin1Char('\n'), end);
    end = last_break >= fill.at ? last_break + 1 : (next_break < 0 ? fill.text.size() : next_break + 1);
  }
  fill.cursor.insertText(fill.text.mid(fill.at, end - fill.at));
  fill.at = end;
  // Once the last slice is in, what follows goes in passes of its own too: giving
  // the box back (keys, its cursor, the scroll bar) and what the caller does then
  // (the cursor to the start, the focus) each has Qt look at a long line again,
  // some 40 to 60 ms for a line of a million characters.
  QTimer::singleShot(0, this, &WorkspacePanel::fill_step);
}

void WorkspacePanel::finish_fill() {
  InputFill& fill = *fill_;
  if (!fill.given_back) {
    fill.given_back = true;
    input_->setReadOnly(false);
    input_->setTextCursor(fill.cursor);
    if (fill.held_scroll_bar) input_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QTimer::singleShot(0, this, &WorkspacePanel::fill_step);
    return;
  }
  const std::function<void()> done = std::move(fill.done);
  fill_.reset();
  done();
}

bool WorkspacePanel::save_result(const QString& path) {
  if (!output_) return false;
  const QString result = output_->toPlainText();
  if (result.isEmpty()) {
    info_box(QStringLiteral("还没有改写结果可以保存。"));
    return false;
  }
  // A .docx or .odt as a document, anything else as UTF-8 text; written whole under
  // a temporary name and then renamed, so an older file of that name stays as it was.
  const SavedResult saved = save_result_file(path, result);
  if (!saved.ok) {
    info_box(saved.error);
    return false;
  }
  const QString rest = pieces_->unrewritten_pieces();
  note(rest.isEmpty() ? QStringLiteral("已保存结果") : QStringLiteral("已保存结果，") + rest + QStringLiteral("未改写"),
       path);
  return true;
}

void WorkspacePanel::copy_result() {
  if (!output_) return;
  const QString result = output_->toPlainText();
  if (result.isEmpty()) {
    info_box(QStringLiteral("还没有改写结果可以复制。"));
    return;
  }
  QGuiApplication::clipboard()->setText(result);
  // A stopped or failed run in pieces: part of what was copied is still the original.
  const QString rest = pieces_->unrewritten_pieces();
  note(rest.isEmpty() ? QStringLiteral("已复制到剪贴板")
                      : QStringLiteral("已复制到剪贴板，") + rest + QStringLiteral("未改写（仍是原文）"));
}

void WorkspacePanel::prepare_history_window() {
  if (history_window_ || !window_) return;
  QPointer<WorkspacePanel> self(this);
  HistoryLinks links;
  links.account = [self]() -> std::optional<QString> {
    if (!self) return std::nullopt;
    return self->account();
  };
  links.restore = [self](const QString& input, const QString& result) { return self && self->restore(input, result); };
  history_window_ = new HistoryWindow(std::move(links), session_.history(), window_);
  // Esc closes it, as it does a dialog.
  auto* close = new QShortcut(QKeySequence(Qt::Key_Escape), history_window_.data());
  connect(close, &QShortcut::activated, history_window_.data(), &QWidget::close);
  connect(this, &WorkspacePanel::history_added, history_window_.data(), &HistoryWindow::refresh);
  // Each step in a pass of the event loop of its own, none holding it for long: by
  // a timer, as Qt runs calls posted meanwhile in the same pass, timers only once
  // nothing else waits.
  QTimer::singleShot(1, history_window_.data(), &HistoryWindow::prepare);
}

HistoryWindow* WorkspacePanel::show_history() {
  prepare_history_window();
  const bool opening = !history_window_->isVisible();
  history_window_->show();
  // Over the main window, where the user is looking (its size is known once shown).
  if (opening && window_)
    history_window_->move(window_->frameGeometry().center() - history_window_->frameGeometry().center() +
                          history_window_->pos());
  history_window_->raise();
  history_window_->activateWindow();
  return history_window_;
}

void WorkspacePanel::set_draft_delay_ms(int ms) { g_draft_delay_ms = ms; }
void WorkspacePanel::set_draft_max_wait_ms(int ms) { g_draft_max_wait_ms = ms; }

void WorkspacePanel::set_file_chooser(FileChooser chooser) {
  std::lock_guard<std::mutex> lock(g_chooser_mutex);
  g_chooser = std::move(chooser);
}

void WorkspacePanel::note(const QString& text, const QString& detail) {
  if (!status_) return;
  RewritingRun* run = panel_ ? panel_->run() : nullptr;
  if (run && run->running()) return;  // the running rewriting's seconds have the label
  set_rewriting_status(status_, text);
  status_->setToolTip(detail);
}

void WorkspacePanel::choose_and_open() {
  const QString path = choose_file(window_, false, g_open_folder.isEmpty() ? documents_folder() : g_open_folder);
  if (!path.isEmpty()) g_open_folder = QFileInfo(path).absolutePath();  // the next dialog starts there
  if (!path.isEmpty()) open_file(path);
}

void WorkspacePanel::choose_and_save() {
  if (!output_ || output_->toPlainText().isEmpty()) {
    info_box(QStringLiteral("还没有改写结果可以保存。"));
    return;
  }
  if (const QString rest = pieces_->unrewritten_pieces(); !rest.isEmpty()) {
    const QString question = rest + QStringLiteral("还没有改写，保存的结果里这部分仍是原文。仍要保存吗？");
    if (message_box({question, QStringLiteral("询问"), BoxIcon::Question, BoxButtons::OkCancel, window_}) !=
        BoxAnswer::Ok)
      return;
  }
  QString path = choose_file(window_, true, documents_folder() + QStringLiteral("/改写结果.txt"));
  if (path.isEmpty()) return;
  if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".txt");
  save_result(path);
}

bool WorkspacePanel::eventFilter(QObject* watched, QEvent* event) {
  // A large paste goes in as an opened file does (see fill_input); a small one the
  // box's own way.
  if (input_ && watched == input_ && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->matches(QKeySequence::Paste) && !input_->isReadOnly()) {
    const QString pasted = QGuiApplication::clipboard()->text();
    if (pasted.size() > kFillSliceChars || has_unbreakable_run(pasted)) {
      fill_input(pasted, [] {});
      return true;
    }
  }
  // A file dropped on the input box is opened; dropped text goes in as usual.
  if (input_ && watched == input_->viewport()) {
    switch (event->type()) {
      case QEvent::DragEnter:
      case QEvent::DragMove: {
        auto* drag = static_cast<QDragMoveEvent*>(event);
        if (dragged_file(drag->mimeData()).isEmpty()) break;
        drag->acceptProposedAction();
        return true;
      }
      case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        const QString path = dragged_file(drop->mimeData());
        if (path.isEmpty()) break;
        drop->acceptProposedAction();
        // Opened once the drag is over: the boxes it may show must not run inside it.
        QTimer::singleShot(0, this, [this, path] { open_file(path); });
        return true;
      }
      default:
        break;
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace rd::app
