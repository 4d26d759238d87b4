// SPDX-License-Identifier: MIT
#include "skin/edit_hint.h"

#include "skin/transparent.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTextDocument>
#include <QTextEdit>
#include <QVariant>

namespace rd {
namespace {

constexpr char kRootProperty[] = "Kavrel_Root_WindowProc";
constexpr char kHookProperty[] = "Kavrel_Edit_WindowProc";
constexpr char kHintProperty[] = "Kavrel_Edit_WindowText";
constexpr char kColorProperty[] = "Kavrel_Edit_TextColor";
constexpr char kShownProperty[] = "Kavrel_Edit_yesorno";

// Only these three box types get a hook; set_edit_hint refuses any other widget before it touches
// a property.
bool is_edit_box(const QWidget* w) {
  return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QTextEdit*>(w) ||
         qobject_cast<const QPlainTextEdit*>(w);
}

// The widget the box's text is painted on: the line edit itself, or the viewport of a
// multi-line box.
QWidget* paint_surface(QWidget* box) {
  // QTextEdit and QPlainTextEdit are scroll areas that paint their text on the viewport, so the
  // filter has to sit there; a QLineEdit paints on itself.
  if (auto* area = qobject_cast<QAbstractScrollArea*>(box)) return area->viewport();
  return box;
}

bool box_is_empty(const QWidget* box) {
  if (auto* line = qobject_cast<const QLineEdit*>(box)) return line->text().isEmpty();
  if (auto* text = qobject_cast<const QTextEdit*>(box)) return text->document()->isEmpty();
  if (auto* plain = qobject_cast<const QPlainTextEdit*>(box)) return plain->document()->isEmpty();
  return false;
}

// Mirrors the alignment for right-to-left layouts, then reduces it to one horizontal flag:
// AlignLeft in a right-to-left box becomes AlignRight. Centre beats right, and anything else gives
// left.
int horizontal_flags(const QWidget* box, Qt::Alignment alignment) {
  const Qt::Alignment visual = QStyle::visualAlignment(box->layoutDirection(), alignment);
  if (visual & Qt::AlignHCenter) return Qt::AlignHCenter;
  if (visual & Qt::AlignRight) return Qt::AlignRight;
  return Qt::AlignLeft;
}

// Where a line edit puts its text: the style's contents rectangle less the text
// margins and the line edit's own small margins.
QRect line_edit_text_rect(const QLineEdit* line) {
  QStyleOptionFrame option;
  option.initFrom(line);
  option.rect = line->rect();
  option.lineWidth = line->hasFrame() ? line->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, line) : 0;
  option.midLineWidth = 0;
  option.state |= QStyle::State_Sunken;
  if (line->isReadOnly()) option.state |= QStyle::State_ReadOnly;
  QRect r = line->style()->subElementRect(QStyle::SE_LineEditContents, &option, line);
  r = r.marginsRemoved(line->textMargins());
  // Trims 2 px left and right and 1 px top and bottom; a 200 x 24 contents rectangle becomes 196 x
  // 22.
  return r.adjusted(2, 1, -2, -1);
}

class EditHintHook final : public QObject {
 public:
  // The hook is a child of the box and goes with it. The filter sits on the paint surface, which
  // is not the box itself for multi-line boxes.
  explicit EditHintHook(QWidget* box) : QObject(box), box_(box), surface_(paint_surface(box)) {
    setObjectName(kHookProperty);
    surface_->installEventFilter(this);
    auto on_text_changed = [this] {
      // Emptying the box leaves the flag alone; the next paint sets it from draw_hint's result
      // either way.
      if (!box_is_empty(box_)) box_->setProperty(kShownProperty, 0);  // the repaint drops the hint
    };
    if (auto* line = qobject_cast<QLineEdit*>(box)) connect(line, &QLineEdit::textChanged, this, on_text_changed);
    if (auto* text = qobject_cast<QTextEdit*>(box)) connect(text, &QTextEdit::textChanged, this, on_text_changed);
    if (auto* plain = qobject_cast<QPlainTextEdit*>(box))
      connect(plain, &QPlainTextEdit::textChanged, this, on_text_changed);
  }

  void refresh() { surface_->update(); }

  bool eventFilter(QObject* watched, QEvent* event) override {
    // forwarding_ stops the recursion: the paint event sent again below reaches this same filter,
    // which must let it through to the surface.
    if (watched != surface_ || event->type() != QEvent::Paint || forwarding_) return false;
    // Let the box paint itself first, then put the hint over it.
    forwarding_ = true;
    // Re-sending the event runs the surface's own paint now, so the hint is drawn on top of it.
    // Returning true then keeps Qt from painting the surface a second time.
    QCoreApplication::sendEvent(surface_, event);
    forwarding_ = false;
    box_->setProperty(kShownProperty, draw_hint() ? 1 : 0);
    return true;
  }

 private:
  // Paints nothing and returns false when the box has text or no hint is set.
  bool draw_hint() {
    if (!box_is_empty(box_)) return false;
    const QString hint = box_->property(kHintProperty).toString();
    if (hint.isEmpty()) return false;

    QRect rect;
    int flags = 0;
    if (auto* line = qobject_cast<QLineEdit*>(box_)) {
      rect = line_edit_text_rect(line);
      flags = horizontal_flags(line, line->alignment()) | Qt::AlignVCenter | Qt::TextSingleLine;
    } else {
      QTextDocument* document = nullptr;
      Qt::Alignment alignment;
      if (auto* text = qobject_cast<QTextEdit*>(box_)) {
        document = text->document();
        alignment = text->alignment();
      } else {
        // Anything that is neither a line edit nor a text edit must be a plain text edit, because
        // hooks are only made for the three edit types.
        document = static_cast<QPlainTextEdit*>(box_)->document();
        alignment = document->defaultTextOption().alignment();
      }
      // Multi-line hints are inset by the document margin: a margin of 4 on a 300 x 100 viewport
      // gives the rectangle at (4, 4) sized 292 x 92.
      const int margin = qRound(document->documentMargin());
      rect = surface_->rect().adjusted(margin, margin, -margin, -margin);
      flags = horizontal_flags(box_, alignment) | Qt::AlignTop | Qt::TextWordWrap;
    }

    QPainter painter(surface_);
    painter.setFont(box_->font());
    painter.setPen(color_from_colorref(box_->property(kColorProperty).toUInt()));
    painter.drawText(rect, flags, hint);
    return true;
  }

  QWidget* box_;
  QWidget* surface_;
  bool forwarding_ = false;
};

}  // namespace

bool set_edit_hint(QWidget* root_window, QWidget* edit_box, const QString& hint_text, quint32 color) {
  if (!root_window || !edit_box || !is_edit_box(edit_box)) return false;
  // The root only gets its marker, and only once; it gets no filter.
  if (!root_window->property(kRootProperty).isValid()) root_window->setProperty(kRootProperty, true);

  // An already hooked box keeps its hook, found again through the stored QObject*. A missing
  // property casts to null.
  auto* hook = dynamic_cast<EditHintHook*>(edit_box->property(kHookProperty).value<QObject*>());
  if (!hook) {
    hook = new EditHintHook(edit_box);
    edit_box->setProperty(kHookProperty, QVariant::fromValue<QObject*>(hook));
  }
  edit_box->setProperty(kHintProperty, hint_text);
  edit_box->setProperty(kColorProperty, color);
  // Schedules a repaint of the surface, so a new hint or colour shows at once.
  hook->refresh();
  return true;
}

}  // namespace rd
