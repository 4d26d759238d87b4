// SPDX-License-Identifier: MIT
#pragma once
// The two ways the program reaches the user outside its windows: message boxes and
// the default browser. Each goes through one seam, so tests can read and answer
// the boxes and see the addresses opened.
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <utility>

namespace rd::app {

enum class BoxIcon { None, Information, Question, Warning };
enum class BoxButtons { Ok, YesNo, OkCancel };
enum class BoxAnswer { Ok, Cancel, Yes, No };

struct BoxRequest {
  BoxRequest() = default;
  BoxRequest(QString text_, QString caption_, BoxIcon icon_ = BoxIcon::Information,
             BoxButtons buttons_ = BoxButtons::Ok, QPointer<QWidget> owner_ = nullptr)
      : text(std::move(text_)),
        caption(std::move(caption_)),
        icon(icon_),
        buttons(buttons_),
        owner(std::move(owner_)) {}

  QString text;
  QString caption;
  BoxIcon icon = BoxIcon::Information;
  BoxButtons buttons = BoxButtons::Ok;
  // The window the box belongs to: it opens centred over it. Left empty, message_box
  // takes the window of the worker's BoxOwnerScope, else the program's active window,
  // else its visible one; the handler sees the window so chosen (none when no window
  // of the program is visible).
  QPointer<QWidget> owner;
};

// Room a window manager's title bar takes besides the caption (icon and buttons): a
// box is at least this much wider than its caption, so the caption shows whole.
constexpr int kTitleBarRoomPx = 160;

// Names the window that the boxes of the current (worker) thread belong to, for the
// scope's life.
class BoxOwnerScope {
 public:
  explicit BoxOwnerScope(QPointer<QWidget> window);
  ~BoxOwnerScope();
  BoxOwnerScope(const BoxOwnerScope&) = delete;
  BoxOwnerScope& operator=(const BoxOwnerScope&) = delete;

 private:
  QPointer<QWidget> previous_;
};

using MessageBoxHandler = std::function<BoxAnswer(const BoxRequest&)>;

// Replaces the real boxes (an empty handler restores them). The handler always runs
// on the GUI thread.
void set_message_box_handler(MessageBoxHandler handler);

// The longest text a box shows, in characters; a longer one is cut there and ends
// in "…" (a box sized for a whole answer would outgrow the screen and take seconds
// to lay out).
constexpr int kBoxTextLimit = 400;

// Shows a task-modal box and returns the answer. Its text is cut to kBoxTextLimit
// before anything shows it, the test seam included. Callable from any thread: from a
// worker the box is shown by the GUI thread and the worker waits until it is closed.
BoxAnswer message_box(const BoxRequest& request);

// The information box of the program: information icon, caption "信息：" unless given.
void info_box(const QString& text, const QString& caption = QString());

using BrowserHandler = std::function<void(const QUrl&)>;
void set_browser_handler(BrowserHandler handler);
// Opens `url` in the default browser.
void open_in_browser(const QString& url);

}  // namespace rd::app
