// SPDX-License-Identifier: MIT
#include "app/shell/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace rd::app {
namespace {

// Marks our translator among the application's children, so it is installed once.
constexpr auto kTranslatorName = "rd-qt-chinese";

}  // namespace

QTranslator* install_qt_chinese_translation() {
  return install_qt_chinese_translation(QLibraryInfo::path(QLibraryInfo::TranslationsPath));
}

QTranslator* install_qt_chinese_translation(const QString& folder) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return nullptr;
  if (auto* installed = app->findChild<QTranslator*>(QLatin1String(kTranslatorName), Qt::FindDirectChildrenOnly))
    return installed;
  auto* translator = new QTranslator(app);
  translator->setObjectName(QLatin1String(kTranslatorName));
  // Loaded by its full name: QTranslator::load(QLocale, ...) would follow the
  // system's languages, and the program is Chinese on every system.
  if (!translator->load(QStringLiteral("qtbase_zh_CN"), folder) || !QCoreApplication::installTranslator(translator)) {
    delete translator;
    return nullptr;
  }
  return translator;
}

}  // namespace rd::app
