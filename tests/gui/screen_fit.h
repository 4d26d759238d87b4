// SPDX-License-Identifier: MIT
#pragma once
// Checks that a window fits the screen the test process runs on: its frame inside
// the screen's available geometry, every visible control inside its window and the
// screen, no two named sibling controls on top of each other, and Tab going round
// the controls in the order given.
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

// Tab pressed from the first control of the ring: the controls it reaches in turn,
// until it comes back (or has gone twice the ring's length).
inline QStringList tab_ring(QWidget* window, const QStringList& expected) {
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
  for (const QWidget* c : window->findChildren<QWidget*>()) {
    if (!c->isVisible() || c->isWindow() || c->window() != window || c->rect().isEmpty()) continue;
    if (rules.may_stick_out.contains(c->objectName())) continue;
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
  detail::check_overlaps(window, rules, problems);
  if (!rules.tab_order.isEmpty()) {
    QStringList expected = rules.tab_order;
    expected << rules.tab_order.first();  // and round to the first again
    const QStringList reached = detail::tab_ring(window, rules.tab_order);
    if (reached != expected) {
      problems << QStringLiteral("Tab goes %1, not %2")
                      .arg(reached.join(QStringLiteral(" > ")), expected.join(QStringLiteral(" > ")));
    }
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
