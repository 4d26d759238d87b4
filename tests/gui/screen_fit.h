// SPDX-License-Identifier: MIT
#pragma once
// Checks that a window fits the screen the test process runs on: its frame inside
// the screen's available geometry, every visible control inside its window and the
// screen, no two named sibling controls on top of each other, and Tab going round
// the controls in the order given, bringing each into sight. A control in a scroll area is inside when the
// area, scrolled to it, shows it whole (inside the area's viewport and the screen).
//
// The screen comes from the offscreen platform's configuration file, one process per
// screen (tests/gui/CMakeLists.txt registers the screen-fit tests once per screen
// and names the file in QT_QPA_PLATFORM, "offscreen:configfile=FILE"). The tests
// read the file too, so they can tell that the platform gave them that screen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QScreen>
#include <QStringList>
#include <QTest>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

namespace rd::test {

struct ScreenSetup {
  QString name;      // the configuration file's base name, "1600x1000_x2"
  QSize pixels;      // the screen in device pixels
  double scale = 1;  // its scale factor: its dots per inch over 96
  QSize logical() const {
    return {static_cast<int>(std::lround(pixels.width() / scale)),
            static_cast<int>(std::lround(pixels.height() / scale))};
  }
};

// The first screen of the offscreen configuration file in QT_QPA_PLATFORM, if any.
inline std::optional<ScreenSetup> screen_setup() {
  static const QRegularExpression form(QStringLiteral("^offscreen:.*configfile=([^:]+)"));
  const QRegularExpressionMatch m = form.match(qEnvironmentVariable("QT_QPA_PLATFORM"));
  if (!m.hasMatch()) return std::nullopt;
  QFile file(m.captured(1));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QJsonObject screen = QJsonDocument::fromJson(file.readAll())[QLatin1String("screens")][0].toObject();
  if (screen.isEmpty()) return std::nullopt;
  return ScreenSetup{
      QFileInfo(file.fileName()).completeBaseName(),
      {screen[QLatin1String("width")].toInt(), screen[QLatin1String("height")].toInt()},
      screen[QLatin1String("logicalDpi")].toDouble(96) / screen[QLatin1String("logicalBaseDpi")].toDouble(96)};
}

// Whether the process has the screen its configuration file asks for: the logical
// size and the scale factor.
inline ::testing::AssertionResult on_configured_screen() {
  const std::optional<ScreenSetup> setup = screen_setup();
  if (!setup)
    return ::testing::AssertionFailure() << "QT_QPA_PLATFORM names no offscreen configuration (run through ctest)";
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return ::testing::AssertionFailure() << "no screen";
  const QSize logical = screen->geometry().size();
  if (logical != setup->logical() || screen->devicePixelRatio() != setup->scale) {
    return ::testing::AssertionFailure() << "screen is " << logical.width() << "x" << logical.height() << " at scale "
                                         << screen->devicePixelRatio() << ", not " << setup->logical().width() << "x"
                                         << setup->logical().height() << " at scale " << setup->scale;
  }
  return ::testing::AssertionSuccess();
}

struct FitRules {
  // Controls lying under their siblings by design (a window's background picture).
  QStringList backdrops;
  // Pairs of sibling controls that overlap by design.
  std::vector<std::pair<QString, QString>> may_overlap;
  // Controls whose own rectangle reaches past the window's edge by design (their
  // window cuts them); every other control must lie wholly inside.
  QStringList may_stick_out;
  // The controls Tab goes round, by object name, starting with the focus on the
  // first; empty: Tab is not tried.
  QStringList tab_order;
};

namespace detail {

inline QString name_of(const QWidget* w) {
  const QString name = w->objectName();
  return name.isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : name;
}

inline QString text_of(const QRect& r) {
  return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// The program's own controls: named, and not a piece Qt adds inside its widgets.
inline bool is_control(const QWidget* w) {
  return !w->objectName().isEmpty() && !w->objectName().startsWith(QLatin1String("qt_"));
}

// The scroll area whose scrolled widget holds `w` (the nearest), if any.
inline QScrollArea* scrolled_in(const QWidget* w) {
  for (QWidget* p = w->parentWidget(); p && !p->isWindow(); p = p->parentWidget()) {
    auto* area = qobject_cast<QScrollArea*>(p);
    if (area && area->widget() && (area->widget() == w || area->widget()->isAncestorOf(w))) return area;
  }
  return nullptr;
}

// A widget grouping named controls (a panel, the scrolled widget): in a scroll area
// it may be larger than the area, its controls are what must come into sight.
inline bool groups_controls(const QWidget* w) {
  const auto inner = w->findChildren<QWidget*>();
  return std::any_of(inner.begin(), inner.end(), [](const QWidget* c) { return c->isVisible() && is_control(c); });
}

// Scrolls `area` to `c` as the keyboard's focus does, then to its whole rectangle
// (for a text box the first brings only its cursor into view), and says what of it
// is still out of the viewport or the screen.
inline void check_scrolled_to(QScrollArea* area, QWidget* c, const QRect& available, QStringList& problems) {
  area->ensureWidgetVisible(c, 0, 0);
  const QRect in_content(c->mapTo(area->widget(), QPoint(0, 0)), c->size());
  area->ensureVisible(in_content.center().x(), in_content.center().y(), (c->width() + 1) / 2, (c->height() + 1) / 2);
  QWidget* viewport = area->viewport();
  const QRect in_viewport(c->mapTo(viewport, QPoint(0, 0)), c->size());
  if (!viewport->rect().contains(in_viewport)) {
    problems << QStringLiteral("%1 (%2) not wholly in sight in %3 (%4) when scrolled to")
                    .arg(name_of(c), text_of(in_viewport), name_of(area), text_of(viewport->rect()));
  }
  const QRect on_screen(c->mapToGlobal(QPoint(0, 0)), c->size());
  if (!available.contains(on_screen)) {
    problems << QStringLiteral("%1 (%2) outside the screen's %3 when scrolled to")
                    .arg(name_of(c), text_of(on_screen), text_of(available));
  }
}

inline void check_overlaps(const QWidget* parent, const FitRules& rules, QStringList& problems) {
  std::vector<const QWidget*> children;
  for (const QWidget* c : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (c->isVisible() && !c->isWindow()) children.push_back(c);
  }
  for (std::size_t i = 0; i < children.size(); ++i) {
    const QWidget* a = children[i];
    for (std::size_t j = i + 1; j < children.size(); ++j) {
      const QWidget* b = children[j];
      if (!is_control(a) || !is_control(b)) continue;
      if (rules.backdrops.contains(a->objectName()) || rules.backdrops.contains(b->objectName())) continue;
      const auto pair_is = [&](const std::pair<QString, QString>& p) {
        return (p.first == a->objectName() && p.second == b->objectName()) ||
               (p.first == b->objectName() && p.second == a->objectName());
      };
      if (std::any_of(rules.may_overlap.begin(), rules.may_overlap.end(), pair_is)) continue;
      if (a->geometry().intersects(b->geometry())) {
        problems << QStringLiteral("%1 (%2) overlaps %3 (%4)")
                        .arg(name_of(a), text_of(a->geometry()), name_of(b), text_of(b->geometry()));
      }
    }
    check_overlaps(a, rules, problems);
  }
}

// Whether the keyboard's focus `w` can be seen: in a scroll area, its text cursor
// (for a text box) or else its whole rectangle lies in the area's viewport.
inline bool focus_in_sight(QWidget* w) {
  QScrollArea* area = scrolled_in(w);
  if (!area) return true;
  const QRect cursor = w->inputMethodQuery(Qt::ImCursorRectangle).toRect();
  const QRect plain = w->QWidget::inputMethodQuery(Qt::ImCursorRectangle).toRect();
  const QRect shown = cursor != plain ? cursor : w->rect();
  return area->viewport()->rect().contains(QRect(w->mapTo(area->viewport(), shown.topLeft()), shown.size()));
}

// Tab pressed from the first control of the ring: the controls it reaches in turn,
// until it comes back (or has gone twice the ring's length). Each control Tab
// reaches must come into sight; those that do not are added to `hidden`.
inline QStringList tab_ring(QWidget* window, const QStringList& expected, QStringList& hidden) {
  QStringList reached;
  auto* first = window->findChild<QWidget*>(expected.first());
  if (!first) return {QStringLiteral("(no %1)").arg(expected.first())};
  first->setFocus(Qt::TabFocusReason);
  QCoreApplication::processEvents();
  for (qsizetype i = 0; i < 2 * expected.size() + 2; ++i) {
    QWidget* focus = QApplication::focusWidget();
    reached << (focus ? name_of(focus) : QStringLiteral("(nothing)"));
    if (!focus) break;
    QTest::keyClick(focus, Qt::Key_Tab);
    QCoreApplication::processEvents();
    if (QWidget* now = QApplication::focusWidget(); now && !focus_in_sight(now)) hidden << name_of(now);
    if (QApplication::focusWidget() == first) {
      reached << name_of(first);
      break;
    }
  }
  return reached;
}

}  // namespace detail

// What is wrong with `window` on its screen, one line per fault (empty: it fits).
// The window must be shown.
inline QStringList screen_fit_problems(QWidget* window, const FitRules& rules = {}) {
  QStringList problems;
  QScreen* screen = window->screen();
  if (!screen) return {QStringLiteral("the window is on no screen")};
  const QRect available = screen->availableGeometry();
  const QRect frame = window->frameGeometry();
  if (!available.contains(frame)) {
    problems << QStringLiteral("window %1 (%2) outside the screen's %3")
                    .arg(detail::name_of(window), detail::text_of(frame), detail::text_of(available));
  }
  const QRect inside = window->rect();
  std::vector<std::pair<QScrollArea*, QPoint>> scrolled;  // each area and where it was
  for (QWidget* c : window->findChildren<QWidget*>()) {
    if (!c->isVisible() || c->isWindow() || c->window() != window || c->rect().isEmpty()) continue;
    if (rules.may_stick_out.contains(c->objectName())) continue;
    if (QScrollArea* area = detail::scrolled_in(c)) {
      // Panels are checked by their controls, the pieces Qt adds inside a control by it.
      if (detail::groups_controls(c) || c->objectName().startsWith(QLatin1String("qt_"))) continue;
      const auto known = [area](const auto& s) { return s.first == area; };
      if (std::none_of(scrolled.begin(), scrolled.end(), known)) {
        scrolled.emplace_back(area, QPoint(area->horizontalScrollBar()->value(), area->verticalScrollBar()->value()));
      }
      detail::check_scrolled_to(area, c, available, problems);
      continue;
    }
    const QRect in_window(c->mapTo(window, QPoint(0, 0)), c->size());
    if (!inside.contains(in_window)) {
      problems << QStringLiteral("%1 (%2) outside its window (%3)")
                      .arg(detail::name_of(c), detail::text_of(in_window), detail::text_of(inside));
    }
    const QRect on_screen(c->mapToGlobal(QPoint(0, 0)), c->size());
    if (!available.contains(on_screen)) {
      problems << QStringLiteral("%1 (%2) outside the screen's %3")
                      .arg(detail::name_of(c), detail::text_of(on_screen), detail::text_of(available));
    }
  }
  for (const auto& [area, at] : scrolled) {
    area->horizontalScrollBar()->setValue(at.x());
    area->verticalScrollBar()->setValue(at.y());
  }
  detail::check_overlaps(window, rules, problems);
  if (!rules.tab_order.isEmpty()) {
    QStringList expected = rules.tab_order;
    expected << rules.tab_order.first();  // and round to the first again
    QStringList hidden;
    const QStringList reached = detail::tab_ring(window, rules.tab_order, hidden);
    if (reached != expected) {
      problems << QStringLiteral("Tab goes %1, not %2")
                      .arg(reached.join(QStringLiteral(" > ")), expected.join(QStringLiteral(" > ")));
    }
    for (const QString& name : hidden) problems << QStringLiteral("Tab takes the focus to %1 out of sight").arg(name);
  }
  return problems;
}

// Shows `window` if it is hidden, lets it settle and checks it: the one call a
// screen-fit test needs, as EXPECT_TRUE(fits_screen(window, rules)).
inline ::testing::AssertionResult fits_screen(QWidget* window, const FitRules& rules = {}) {
  if (!window) return ::testing::AssertionFailure() << "no window";
  if (!window->isVisible()) window->show();
  if (!QTest::qWaitForWindowExposed(window)) return ::testing::AssertionFailure() << "the window was never shown";
  window->activateWindow();
  if (!rules.tab_order.isEmpty() && !QTest::qWaitForWindowActive(window)) {
    return ::testing::AssertionFailure() << "the window never took the keyboard";
  }
  // Posted placements and layouts run before anything is measured.
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  QCoreApplication::processEvents();
  const QStringList problems = screen_fit_problems(window, rules);
  if (problems.isEmpty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << detail::name_of(window).toStdString() << " does not fit:\n  "
                                       << problems.join(QStringLiteral("\n  ")).toStdString();
}

}  // namespace rd::test
