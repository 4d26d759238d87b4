// SPDX-License-Identifier: MIT
#pragma once
// Qt's own texts (standard dialog buttons, the edit boxes' context menus) in Chinese,
// to match the program's own texts, whatever the system's language.
#include <QString>

class QTranslator;

namespace rd::app {

// Installs Qt's Chinese catalogue (qtbase_zh_CN.qm from Qt's translations folder)
// into the running application and gives its translator, owned by the application.
// A second call gives the translator already installed. Without the catalogue
// nothing is installed and the result is null: Qt's texts then stay English.
QTranslator* install_qt_chinese_translation();
// The same with the catalogue read from `folder`.
QTranslator* install_qt_chinese_translation(const QString& folder);

}  // namespace rd::app
