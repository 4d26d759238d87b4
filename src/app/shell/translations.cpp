// SPDX-License-Identifier: MIT
#include "app/shell/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>

namespace rd::app {
namespace {

constexpr auto kTranslatorName = "rd-qt-chinese";

// The translator installed, so it is installed once; it goes with the application
// object, and a later application object gets one of its own.
QPointer<QTranslator>& installed_translator() {
  static QPointer<QTranslator> installed;
  return installed;
}

}  // namespace

QTranslator* install_qt_chinese_translation() {
  return install_qt_chinese_translation(QLibraryInfo::path(QLibraryInfo::TranslationsPath));
}

QTranslator* install_qt_chinese_translation(const QString& folder) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return nullptr;
  QPointer<QTranslator>& installed = installed_translator();
  if (installed && installed->parent() == app) return installed;
  auto* translator = new QTranslator(app);
  translator->setObjectName(QLatin1String(kTranslatorName));
  // Loaded by its full name: QTranslator::load(QLocale, ...) would follow the
  // system's languages, and the program is Chinese on every system.
  if (!translator->load(QStringLiteral("qtbase_zh_CN"), folder) || !QCoreApplication::installTranslator(translator)) {
    delete translator;
    return nullptr;
  }
  installed = translator;
  return translator;
}

}  // namespace rd::app
